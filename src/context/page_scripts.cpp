#include "context/page_scripts.h"

#include "context/embedded_file.h"

namespace corvanta::context {

namespace generated {
std::vector<EmbeddedFile> shell_scripts();
std::vector<std::string> script_hashes();
}

std::vector<std::string_view> page_scripts() {
    std::vector<std::string_view> scripts;
    for (const EmbeddedFile& file : generated::shell_scripts()) {
        scripts.emplace_back(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    return scripts;
}

std::vector<std::string> page_script_hashes() {
    return generated::script_hashes();
}

}  // namespace corvanta::context
