#pragma once

// One update check: the manifest, its signature, the download and its checks, then the swap,
// the record of the pending version and the relaunch.

#include <filesystem>
#include <string>

#include "core/result.h"
#include "update/manifest.h"
#include "update/relaunch.h"
#include "update/update_environment.h"
#include "update/update_lock.h"
#include "update/update_state.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

// Success means there was nothing to install, or a new executable was installed and a relaunch
// attempted; the error text is the first failed step's. Runs on the update-check thread.
Status run_update_check(shell::Application& app, const UpdateEnvironment& env);

// Decodes the key and the manifest's signature and verifies the signed message, with the texts
// "公開鍵の長さが違います", "署名の長さが違います", "署名が一致しません" or the decoders' own.
Status verify_manifest(const Latest& latest, std::string_view public_key);

// The second half of a check, after the download is verified: write the new file and keep the
// running one, record `pending`, put the new file under the program's name, log and hand over to
// the new version, then end this process. A new version that does not come up is put back at once:
// refused for good when what it did says something about the file, or when it already failed
// once ("v{} を起動できないため、前の版に戻しました"), and otherwise tried again at a later start.
// `held` is the check's update lock. A failed save leaves the program's file as it was.
Status install_update(shell::Application& app, const UpdateLock& held,
                      const std::filesystem::path& exe, std::string_view bytes,
                      const Latest& latest,
                      std::chrono::milliseconds handover_bound = HANDOVER_BOUND);

}  // namespace corvanta::update
