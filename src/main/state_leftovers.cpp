/*
 * Collects the roaming data folder, the local data folder and its image cache folder, each only
 * when the application reports it, and runs remove_save_leftovers on each; a failure in one folder
 * is logged and the others are still cleaned.
 */
#include "main/state_leftovers.h"

#include <filesystem>
#include <vector>

#include "core/save_file_atomic.h"
#include "schedule/gear_image.h"
#include "shell/write_log.h"

namespace corvanta {

void remove_state_leftovers(shell::Application& app) {
    std::vector<std::filesystem::path> folders;
    if (auto roaming = app.roaming_data_dir()) folders.push_back(*roaming);
    if (auto local = app.local_data_dir()) {
        folders.push_back(*local);
        folders.push_back(*local / schedule::IMAGE_CACHE_FOLDER);
    }
    for (const auto& folder : folders)
        if (auto removed = remove_save_leftovers(folder); !removed)
            write_log(app, removed.error().text());
}

}  // namespace corvanta
