#include "update/update_check.h"

#include <fmt/format.h>

#include <mutex>
#include <span>

#include "core/base64.h"
#include "shell/write_log.h"
#include "update/download.h"
#include "update/exe_swap.h"
#include "update/fault_point.h"
#include "update/relaunch.h"
#include "update/sibling_exe.h"
#include "update/signature.h"
#include "update/startable.h"
#include "update/update_lock.h"
#include "update/version.h"

namespace corvanta::update {
namespace {

// Records the time of this check; the loaded record goes on to the install.
Result<State> record_check_time(const shell::Application& app) {
    std::lock_guard lock(update_state_lock());
    State state = load_update_state(app);
    state.last_check = DateTime::now();
    if (auto saved = save_update_state(app, state); !saved) return fail(saved.error());
    return state;
}

bool offers_newer(const Latest& latest, const State& state, std::string_view running_version) {
    auto offered = parse_version(latest.version);
    auto running = parse_version(running_version);
    if (!offered || !running || !(*offered > *running)) return false;
    return !(state.skip && *state.skip == latest.version);
}

// Another process has put a new file under the program's name since this one started: that
// process owns the update, and a second swap here would keep its new file as the roll-back copy
// and lose the version that ran before.
bool replaced_by_another_process(const std::filesystem::path& exe, const UpdateEnvironment& env) {
    if (!env.started_exe_id) return false;
    const auto started = env.started_exe_id();
    return started && file_id(exe) != started;  // a missing file counts as replaced
}

// The relaunch could not start the new version: the previous one goes back under the program's
// name at once and the new one is never installed again, so the next start runs what runs now.
void put_back_previous(shell::Application& app, const std::filesystem::path& exe,
                       const std::string& version) {
    if (auto rolled = roll_back_exe(exe, sibling_exe_path(exe, OLD_TAG)); !rolled) {
        write_log(app, fmt::format("前の版に戻せません: {}", rolled.error()));
        return;
    }
    {
        std::lock_guard lock(update_state_lock());
        State state = load_update_state(app);
        state.roll_back(version);
        (void)save_update_state(app, state);
    }
    write_log(app, fmt::format("v{} を起動できないため、前の版に戻しました", version));
}

// A signed file that cannot start here stays out of the program's place and is not fetched again.
Status refuse_unstartable(const shell::Application& app, const Latest& latest, State state) {
    {
        std::lock_guard lock(update_state_lock());
        state.skip = latest.version;
        (void)save_update_state(app, state);
    }
    return fail(fmt::format("v{} はこのシステムで起動できる形式ではありません", latest.version));
}

}  // namespace

Status verify_manifest(const Latest& latest, std::string_view public_key) {
    auto key = base64_decode_strict(public_key);
    if (!key) return fail(key.error());
    if (key->size() != ED25519_KEY_SIZE) return fail("公開鍵の長さが違います");
    std::span<const std::uint8_t, ED25519_KEY_SIZE> key_bytes(key->data(), ED25519_KEY_SIZE);
    if (auto point = check_ed25519_public_key(key_bytes); !point) return point;

    auto signature = base64_decode_strict(latest.signature);
    if (!signature) return fail(signature.error());
    if (signature->size() != ED25519_SIGNATURE_SIZE) return fail("署名の長さが違います");
    std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature_bytes(signature->data(),
                                                                          ED25519_SIGNATURE_SIZE);

    // A signature that cannot be checked is that failure, not a mismatch.
    if (!TRY(verify_ed25519(key_bytes, signature_bytes,
                            signed_message(latest.version, latest.sha256))))
        return fail("署名が一致しません");
    return {};
}

Status run_update_check(shell::Application& app, const UpdateEnvironment& env) {
    // Held through the swap, the state save and the relaunch. Another updater at work on the same
    // files makes this check needless; without a lock file no state can be saved either, and the
    // check fails there with that text.
    auto lock = UpdateLock::acquire(app, std::chrono::milliseconds(0));
    if (lock && !*lock) return {};

    auto manifest = download_bytes(fmt::format("{}{}", env.base_url, MANIFEST_NAME), MANIFEST_LIMIT,
                                   MANIFEST_TIMEOUT);
    if (!manifest) return fail(manifest.error());
    auto latest = latest_from_json(*manifest);
    if (!latest) return fail(fmt::format("{}: {}", MANIFEST_NAME, latest.error()));

    auto state = record_check_time(app);
    if (!state) return fail(state.error());
    if (!offers_newer(*latest, *state, env.running_version)) return {};

    if (auto path = check_download_path(latest->path); !path) return path;
    if (auto size = check_exe_size(latest->size); !size) return size;
    // Verified before the download, so a forged or damaged manifest costs no large transfer.
    if (auto verified = verify_manifest(*latest, env.public_key); !verified) return verified;

    auto exe = env.exe_path();
    if (!exe) return fail(exe.error());
    if (replaced_by_another_process(*exe, env)) return {};
    // Reserved from the manifest's size, so that the body never grows by doubling past it.
    auto bytes = download_bytes(fmt::format("{}{}", env.base_url, latest->path), EXE_LIMIT,
                                EXE_TIMEOUT, latest->size);
    if (!bytes) return fail(bytes.error());
    if (auto checked = verify_download(*latest, *bytes); !checked) return checked;
    if (!is_startable_here(*bytes)) return refuse_unstartable(app, *latest, std::move(*state));

    return install_update(app, *exe, *bytes, *latest, std::move(*state));
}

Status install_update(shell::Application& app, const std::filesystem::path& exe,
                      std::string_view bytes, const Latest& latest, State state) {
    if (auto prepared = prepare_swap(exe, bytes); !prepared) return prepared;
    // Recorded before the new file takes the program's name, so that a crash right after the
    // rename still leaves the new version counted at its starts and rolled back should it never
    // confirm itself. A crash before the rename leaves it recorded but not installed, which
    // changes nothing: a pending version that is not the running one is left alone.
    const State before = state;
    {
        std::lock_guard lock(update_state_lock());
        state.pending = latest.version;
        state.attempts = 0;
        if (auto saved = save_update_state(app, state); !saved) {
            abandon_swap(exe);
            return saved;
        }
    }
    fault_point("install.state-saved");
    if (auto swapped = finish_swap(exe); !swapped) {
        std::lock_guard lock(update_state_lock());
        (void)save_update_state(app, before);
        return swapped;
    }
    write_log(app, fmt::format("v{} を取得しました。再起動します", latest.version));
    if (!relaunch_app(app, exe)) put_back_previous(app, exe, latest.version);
    return {};
}

}  // namespace corvanta::update
