/*
 * Keeps the embedded files sorted by path so that lookups are binary searches. On request it joins
 * the shared script hashes with a page's own. embedded_assets builds the program's table from the
 * generated file list and the hashes of the injected scripts.
 */
#include "context/asset_table.h"

#include <algorithm>

#include "context/page_scripts.h"

namespace corvanta::context {

namespace generated {
std::vector<EmbeddedFile> ui_files();
}

AssetTable::AssetTable(
    std::vector<EmbeddedFile> files, std::vector<std::string> shared_script_hashes,
    std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes)
    : m_files(std::move(files)),
      m_shared_hashes(std::move(shared_script_hashes)),
      m_page_hashes(std::move(page_script_hashes)) {
    // This sort is what lets find use lower_bound; if two files share one path, whichever the sort
    // puts first answers.
    std::ranges::sort(m_files, {}, &EmbeddedFile::path);
}

const EmbeddedFile* AssetTable::find(std::string_view path) const {
    auto it = std::ranges::lower_bound(m_files, path, {}, &EmbeddedFile::path);
    // lower_bound lands on the first path not below the one asked for, so an exact comparison is
    // still needed.
    return it != m_files.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    const EmbeddedFile* file = find(path);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(file->bytes.begin(), file->bytes.end());
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page) const {
    std::vector<std::string> hashes = m_shared_hashes;
    // A page with no entry of its own gets the shared hashes alone.
    if (auto it = m_page_hashes.find(page); it != m_page_hashes.end()) {
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    }
    return hashes;
}

AssetTable embedded_assets() {
    std::vector<std::string> shared = page_script_hashes();
    // Neither page holds an inline script of its own.
    return AssetTable(generated::ui_files(), std::move(shared),
                      {{"/index.html", {}}, {"/quality.html", {}}});
}

}  // namespace corvanta::context
