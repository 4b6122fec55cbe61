#pragma once

// Whether this process may put another file under the program's name. Where it may not, a
// download would only be thrown away after the swap fails, at every check.

#include <sys/types.h>

#include <filesystem>

#include "core/result.h"

namespace corvanta::update {

struct Owners {
    bool folder_sticky = false;  // only the owner of a file or of the folder may move the file
    uid_t folder = 0;
    uid_t file = 0;
    uid_t process = 0;              // the effective user, who owns the names this process makes
    bool overrides_owners = false;  // CAP_FOWNER
};

// The system's rule for moving or replacing a file in a folder with the sticky bit.
bool may_replace(const Owners& owners);

// Fails as the swap would, "exe を入れ替えられません: {}" with the system's text, when the
// program's folder keeps this process from replacing `exe`. A folder or file that cannot be
// looked at is left to the swap to find out.
Status check_replaceable(const std::filesystem::path& exe);

}  // namespace corvanta::update
