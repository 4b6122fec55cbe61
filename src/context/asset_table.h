#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_file.h"

namespace corvanta::context {

// The files that the pages load, by request path (exact, letter case included), with the script
// hashes that the shell adds to each page's content security policy.
class AssetTable {
public:
    AssetTable(std::vector<EmbeddedFile> files, std::vector<std::string> shared_script_hashes,
               std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes);

    // A new buffer holding the file, or nothing when `path` is not a key.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }

    // The shared hashes followed by the page's own ("'sha256-…'" sources without the quotes).
    std::vector<std::string> script_hashes(std::string_view page) const;

    // Every entry, in table order (sorted by path).
    std::span<const EmbeddedFile> entries() const { return m_files; }

private:
    const EmbeddedFile* find(std::string_view path) const;

    std::vector<EmbeddedFile> m_files;
    std::vector<std::string> m_shared_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> m_page_hashes;
};

// The table of every file under ui/, as the build embedded it.
AssetTable embedded_assets();

}  // namespace corvanta::context
