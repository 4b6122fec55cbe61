#include "update/update_check.h"

#include <fmt/format.h>

#include <atomic>
#include <span>

#include "core/base64.h"
#include "shell/application.h"
#include "shell/write_log.h"
#include "update/download.h"
#include "update/exe_swap.h"
#include "update/fault_point.h"
#include "update/replaceable.h"
#include "update/sibling_exe.h"
#include "update/signature.h"
#include "update/startable.h"
#include "update/update_lock.h"
#include "update/version.h"

namespace corvanta::update {
namespace {

// Records the time of this check; the record goes on to the install.
Result<State> record_check_time(const shell::Application& app, const UpdateLock& held) {
    return change_state(app, held, [](State& state) { state.last_check = DateTime::now(); });
}

bool offers_newer(const Latest& latest, const State& state, std::string_view running_version) {
    auto offered = parse_version(latest.version);
    auto running = parse_version(running_version);
    if (!offered || !running || !(*offered > *running)) return false;
    return !state.refuses(latest.version);
}

// A program's path that is not this program (the dynamic loader it was started through, say) is
// reported at the first check of the process only; later checks end quietly.
Status not_this_program(const Status& proven) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return {};
    return fail(fmt::format("更新しません: {}", proven.error().text()));
}

// The program's folder cannot take the new file: said once per version, and tried again, before
// any download, at later checks.
Status unplaceable(const shell::Application& app, const UpdateLock& held,
                   const std::string& version, const std::string& error) {
    std::optional<std::string> said;
    TRY(change_state(app, held, [&](State& state) {
        said = state.unplaceable;
        state.unplaceable = version;
    }));
    if (said == version) return {};
    return fail(error);
}

// A signed file that cannot start here stays out of the program's place and is not fetched again.
// The file is refused, not its version: the manifest's format is shared with other systems'
// builds, and this system's file of the same version may be offered next.
Status refuse_unstartable(const shell::Application& app, const UpdateLock& held,
                          const Latest& latest) {
    TRY(change_state(app, held, [&](State& state) { state.refuse_file(latest.sha256); }));
    return fail(fmt::format("v{} はこのシステムで起動できる形式ではありません", latest.version));
}

enum class PutBack {
    Refused,        // the new version cannot run here: never installed again
    TryAgainLater,  // nothing said so: installed again at a later start
};

// The new version did not come up: the previous one goes back under the program's name first,
// since the new one may be unable to start at all and the name is what every later start runs;
// only then is the outcome recorded. A process cut off between the two leaves the previous
// version running with the record of the install, which tries the new one again and refuses it
// should it fail a second time.
Status put_back_previous(shell::Application& app, const UpdateLock& held,
                         const std::filesystem::path& exe, std::string_view bytes,
                         const std::string& version, PutBack put_back) {
    const Status restored = put_back_exe(exe, sibling_exe_path(exe, OLD_TAG), bytes);
    if (restored) {
        write_log(app, put_back == PutBack::Refused
                           ? fmt::format("v{} を起動できないため、前の版に戻しました", version)
                           : fmt::format("v{} を今は起動できないため、前の版に戻しました。"
                                         "次の起動で試し直します",
                                         version));
    }
    auto saved = change_state(app, held, [&](State& state) {
        if (put_back == PutBack::Refused) state.refuse(version);
        // Still under the name, a refused version that starts rolls back at once.
        if (restored) state.clear_pending();
    });
    fault_point("putback.recorded");
    if (!restored) return fail(fmt::format("前の版に戻せません: {}", restored.error().text()));
    TRY(saved);
    return {};
}

// Removes the reserved new file when the check ends without the swap having taken it.
class NewExeReservation {
public:
    explicit NewExeReservation(std::filesystem::path exe) : m_exe(std::move(exe)) {}
    ~NewExeReservation() { remove_new_exe(m_exe); }
    NewExeReservation(const NewExeReservation&) = delete;
    NewExeReservation& operator=(const NewExeReservation&) = delete;

private:
    std::filesystem::path m_exe;
};

}  // namespace

Status verify_manifest(const Latest& latest, std::string_view public_key) {
    auto key = TRY(base64_decode_strict(public_key));
    if (key.size() != ED25519_KEY_SIZE) return fail("公開鍵の長さが違います");
    std::span<const std::uint8_t, ED25519_KEY_SIZE> key_bytes(key.data(), ED25519_KEY_SIZE);
    TRY(check_ed25519_public_key(key_bytes));

    auto signature = TRY(base64_decode_strict(latest.signature));
    if (signature.size() != ED25519_SIGNATURE_SIZE) return fail("署名の長さが違います");
    std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature_bytes(signature.data(),
                                                                          ED25519_SIGNATURE_SIZE);

    // A signature that cannot be checked is that failure, not a mismatch.
    if (!TRY(verify_ed25519(key_bytes, signature_bytes,
                            signed_message(latest.version, latest.sha256))))
        return fail("署名が一致しません");
    return {};
}

Status run_update_check(shell::Application& app, const UpdateEnvironment& env) {
    const auto exe = env.exe_path();
    // Held through the swap, the state save and the hand-over. Another updater at work on the same
    // program or update.json makes this check needless.
    auto lock = UpdateLock::try_acquire(
        app, exe ? std::optional(exe->parent_path()) : std::optional<std::filesystem::path>());
    if (lock.outcome() == UpdateLock::Outcome::Busy) return {};
    if (lock.outcome() == UpdateLock::Outcome::Failed) return fail(lock.error());

    auto manifest = TRY(download_bytes(fmt::format("{}{}", env.base_url, MANIFEST_NAME),
                                       MANIFEST_LIMIT, MANIFEST_TIMEOUT));
    auto latest = latest_from_json(manifest);
    if (!latest) return fail(fmt::format("{}: {}", MANIFEST_NAME, latest.error().text()));

    auto state = TRY(record_check_time(app, lock));
    // Nothing goes over a running version that has not confirmed itself, or whose roll-back a
    // later start is still to make: the kept copy beside it is the only way back.
    if (state.pending == env.running_version) return {};
    if (!offers_newer(*latest, state, env.running_version)) return {};

    TRY(check_download_path(latest->path));
    TRY(check_exe_size(latest->size));
    // Verified before the download, so a forged or damaged manifest costs no large transfer.
    TRY(verify_manifest(*latest, env.public_key));
    if (state.refuses_file(latest->sha256)) return {};

    const auto program = TRY(exe);
    if (program_replaced(program, env)) return {};
    if (auto proven = env.prove_program(program); !proven) return not_this_program(proven);
    // The folder must take the new file before it is downloaded: a read-only folder, a full
    // disk or a shared folder that keeps the program's name from this user costs no download.
    if (auto replaceable = check_replaceable(program); !replaceable)
        return unplaceable(app, lock, latest->version, replaceable.error().text());
    if (auto reserved = reserve_new_exe(program, latest->size); !reserved)
        return unplaceable(app, lock, latest->version, reserved.error().text());
    NewExeReservation reservation(program);
    auto bytes =
        TRY(download_exe(fmt::format("{}{}", env.base_url, latest->path), *latest, EXE_TIMEOUT));
    if (!is_startable_here(bytes)) return refuse_unstartable(app, lock, *latest);
    // The download can take minutes: a file put under the name meanwhile is kept.
    if (program_replaced(program, env)) return {};

    return install_update(app, lock, program, bytes, *latest, env.handover_bound);
}

Status install_update(shell::Application& app, const UpdateLock& held,
                      const std::filesystem::path& exe, std::string_view bytes,
                      const Latest& latest, std::chrono::milliseconds handover_bound) {
    TRY(prepare_swap(exe, bytes));
    // Recorded before the new file takes the program's name, so that a crash right after the
    // rename still leaves the new version counted at its starts and rolled back should it never
    // confirm itself. A crash before the rename leaves it recorded but not installed, which
    // changes nothing: a pending version that is not the running one is left alone.
    State before;
    bool second_try = false;
    auto recorded = change_state(app, held, [&](State& state) {
        before = state;
        // An install of the version handed over to last time: that hand-over did not last.
        second_try = state.handed_over == latest.version;
        state.pending = latest.version;
        state.attempts = 0;
        state.unplaceable.reset();
        state.handed_over = latest.version;
    });
    if (!recorded) {
        abandon_swap(exe);
        return fail(recorded.error());
    }
    fault_point("install.state-saved");
    if (auto swapped = finish_swap(exe); !swapped) {
        auto restored = change_state(app, held, [&](State& state) { state = before; });
        if (!restored)
            write_log(app, fmt::format("更新の記録を戻せません: {}", restored.error().text()));
        return swapped;
    }
    write_log(app, fmt::format("v{} を取得しました。再起動します", latest.version));
    const Handover handover = hand_over(app, exe, handover_bound);
    if (handover.outcome == Handover::Outcome::CameUp) {
        app.exit(0);
        return {};
    }
    write_log(app, fmt::format("新しい版を起動できません: {}", handover.reason));
    return put_back_previous(app, held, exe, bytes, latest.version,
                             handover.outcome == Handover::Outcome::CannotRun || second_try
                                 ? PutBack::Refused
                                 : PutBack::TryAgainLater);
}

}  // namespace corvanta::update
