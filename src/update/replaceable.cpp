/*
 * Decides, before any download, whether the system would let this process replace the executable
 * in its folder. check_replaceable reads the folder's sticky bit and owner, the file's owner, the
 * effective user and CAP_FOWNER into Owners, then may_replace applies the sticky-folder rule to
 * them.
 */
#include "update/replaceable.h"

#include <fmt/format.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

namespace corvanta::update {
namespace {

bool has_fowner() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // A failed capget counts as not holding CAP_FOWNER.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

// With a sticky folder owned by 0, a file owned by 1000 and process 1001 without CAP_FOWNER, every
// term is false, so this gives false.
bool may_replace(const Owners& owners) {
    return !owners.folder_sticky || owners.file == owners.process ||
           owners.folder == owners.process || owners.overrides_owners;
}

Status check_replaceable(const std::filesystem::path& exe) {
    struct stat folder {};
    struct stat file {};
    if (::stat(exe.parent_path().c_str(), &folder) != 0 || ::lstat(exe.c_str(), &file) != 0)
        return {};
    const Owners owners{(folder.st_mode & S_ISVTX) != 0, folder.st_uid, file.st_uid, ::geteuid(),
                        has_fowner()};
    if (!may_replace(owners))
        return fail(fmt::format("exe を入れ替えられません: {}", system_text(EPERM)));
    return {};
}

}  // namespace corvanta::update
