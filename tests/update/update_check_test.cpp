/*
 * Tests the update check end to end against a local test server: `serve` publishes a signed
 * manifest and an executable, `run_update_check` (or its thread and scheduling wrappers) runs with
 * the fixture's app and environment, and each test then inspects the program file, its sibling
 * copies, the state file, the log and the list of paths the server saw. `UpdateCheck` builds on
 * `testing::UpdateTest` and writes the running program in its constructor. It keeps the server's
 * routes replaceable between calls, so one test can run several checks in a row against changing
 * manifests. The lower-level steps `install_update`, `download_exe`, `download_bytes`,
 * `verify_download` and `is_startable_here` are also called directly.
 */
#include "update/update_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "context/product.h"
#include "core/read_file.h"
#include "support/test_server.h"
#include "update/download.h"
#include "update/signature.h"
#include "update/startable.h"
#include "update/update_lock.h"
#include "update/update_scheduling.h"
#include "update/version.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::TestServer;
using testing::latest_to_json;
using testing::marker_script;
using testing::signed_latest;
using testing::wait_for_marker;
using testing::write_executable;

// Content of the currently installed program; comparing the program file against it shows that a
// check left the program in place.
constexpr std::string_view RUNNING = "#!/bin/sh\necho running program\n";

// The unit tests run as root, whose CAP_FOWNER passes over a sticky folder's rule. This thread
// gives it up while the object lives; it stays permitted, so the destructor takes it back.
class WithoutOwnerOverride {
public:
    WithoutOwnerOverride() {
        // Fills m_saved with all of this thread's capability sets; lowering works on a copy so the
        // exact original sets stay available for the destructor.
        EXPECT_EQ(::syscall(SYS_capget, &m_header, m_saved), 0);
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(lowered));
        // CAP_TO_INDEX picks the 32-bit word of the array that holds the bit and CAP_TO_MASK the
        // bit inside it; only the effective set changes, so permitted still holds CAP_FOWNER.
        lowered[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
        EXPECT_EQ(::syscall(SYS_capset, &m_header, lowered), 0);
    }
    // Applies the saved sets again, so CAP_FOWNER is effective once more for later tests on this
    // thread.
    ~WithoutOwnerOverride() { ::syscall(SYS_capset, &m_header, m_saved); }
    WithoutOwnerOverride(const WithoutOwnerOverride&) = delete;
    WithoutOwnerOverride& operator=(const WithoutOwnerOverride&) = delete;

private:
    // Version 3 of the header with pid 0, which names the calling thread for both capget and
    // capset.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
};

// Fixture shared by the check tests: one test server per test, the program file written fresh, and
// helpers to publish a manifest and read back the request log.
class UpdateCheck : public testing::UpdateTest {
protected:
    UpdateCheck() {
        // Trailing slash so tests can append a route without its leading slash when building
        // expected URLs.
        base_url = server.base() + "/";
        write_executable(exe, RUNNING);
    }

    // Each call sets the whole route table from two entries: the manifest body at /latest.json and
    // the executable, read from a file, at `path`, so a later call fully replaces the previous
    // manifest.
    void serve(std::string_view manifest, std::string_view exe_bytes,
               std::string_view path = "/download/Widget-new.exe") {
        corvanta::testing::write_file(server.file("exe.bin"), exe_bytes);
        json::Value routes = json::Value::object();
        routes["/latest.json"] = {{"body", std::string(manifest)}};
        routes[std::string(path)] = {{"body_file", server.file("exe.bin").string()}};
        server.set_routes(routes);
    }

    // Paths of every request the server recorded, in arrival order; tests compare it to prove
    // which downloads did or did not happen.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        for (const auto& r : server.requests()) paths.push_back(r["path"].get<std::string>());
        return paths;
    }

    // Where the new program's script records that it started; wait_for_marker reads it back.
    fs::path marker = dir.path() / "started";
    std::string new_program = marker_script(marker);
    // Starts with an empty route table; routes come from serve or set_routes.
    TestServer server{json::Value::object()};
};

TEST_F(UpdateCheck, InstallsAVerifiedNewerVersionAndRelaunchesIt) {
    // The manifest's signature and digest cover exactly the bytes served, so every verification
    // step passes.
    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    const DateTime before = DateTime::now();

    auto checked = run_update_check(app, environment());
    ASSERT_TRUE(checked) << checked.error().text();

    EXPECT_EQ(read_file(exe), new_program);
    // The previous program is kept under the "old" sibling name as the way back.
    EXPECT_EQ(read_file(sibling("old")), RUNNING);
    EXPECT_FALSE(fs::exists(sibling("new")));
    // The installed file ends up with mode 0755 whatever the download gave it.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    State state = load_update_state(app);
    // The new version is pending with no start attempts counted yet, awaiting its own
    // confirmation.
    EXPECT_EQ(state.pending, "0.3.1");
    EXPECT_EQ(state.attempts, 0);
    ASSERT_TRUE(state.last_check);
    EXPECT_GE(*state.last_check, before);

    EXPECT_EQ(log_lines(), std::vector<std::string>{"v0.3.1 を取得しました。再起動します"});
    // Installing also saved the window's settings before the relaunch.
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "window.json"));
    EXPECT_EQ(wait_for_marker(marker), "1\n") << "started with the came-up argument alone";
    EXPECT_EQ(app.exit_code, 0);

    // Exactly one manifest fetch followed by one executable download, in that order.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/latest.json", "/download/Widget-new.exe"}));
    for (const auto& request : server.requests())
        EXPECT_EQ(request["headers"]["user-agent"], USER_AGENT);
}

TEST_F(UpdateCheck, AManifestWithNothingNewerEndsSilentlyWithTheTimeRecorded) {
    // Each version either names the running version, is older, or does not read as a newer
    // version, so none may trigger a download.
    for (const char* version :
         {"0.3.0", "0.2.9", "v0.3.0", "V0.4.0", "0.4", "0.4.0.1", "0.4.0.", "0.4.0-beta"}) {
        // Removing the state file each round makes the last_check assertion prove this round
        // recorded it.
        fs::remove(dir.path() / "config" / "update.json");
        serve(latest_to_json(signed_latest(version, new_program)), new_program);
        auto checked = run_update_check(app, environment());
        EXPECT_TRUE(checked) << version << ": " << checked.error().text();
        EXPECT_TRUE(load_update_state(app).last_check) << version;
    }
    EXPECT_EQ(read_file(exe), RUNNING);
    // Only manifests were fetched; no executable download happened for any of the versions.
    for (const auto& path : requested()) EXPECT_EQ(path, "/latest.json");
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(app.exit_code);
}

TEST_F(UpdateCheck, ARefusedVersionIsComparedAsAVersionAndStaysRefused) {
    State state;
    state.refuse("0.4.0");
    // Refusals accumulate in a list rather than one slot.
    state.refuse("0.4.1");  // the later refusal does not free the earlier one
    write_state(state);
    // "v0.4.0" and "0.04.0" differ from "0.4.0" as strings, so staying refused shows the
    // comparison parses versions.
    for (const char* version : {"0.4.0", "v0.4.0", "0.04.0", "0.4.1"}) {
        serve(latest_to_json(signed_latest(version, new_program)), new_program);
        ASSERT_TRUE(run_update_check(app, environment()));
        EXPECT_EQ(read_file(exe), RUNNING) << version;
    }
    // Four manifest fetches and no executable download.
    EXPECT_EQ(requested(), std::vector<std::string>(4, "/latest.json"));

    // A version not on the list installs normally while the earlier refusals remain.
    serve(latest_to_json(signed_latest("0.4.2", new_program)), new_program);
    ASSERT_TRUE(run_update_check(app, environment()));
    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(load_update_state(app).pending, "0.4.2");
    EXPECT_EQ(load_update_state(app).refused, (std::vector<std::string>{"0.4.0", "0.4.1"}));
}

// The running version's kept copy is the only way back while that version awaits its
// confirmation, or a roll-back that a later start is to make: nothing newer is installed over it.
TEST_F(UpdateCheck, NothingIsInstalledOverARunningVersionThatHasNotConfirmedItself) {
    // Distinct content lets the test see that the kept copy is not overwritten by a new install.
    write_executable(sibling("old"), "the way back");
    State awaiting;
    // The running version itself is pending with one start counted: it has not confirmed itself
    // yet.
    awaiting.pending = std::string(RUNNING_VERSION);
    awaiting.attempts = 1;
    // Same record but with the running version also refused, the case where a later start is to
    // roll back.
    State refused = awaiting;
    refused.refuse(std::string(RUNNING_VERSION));
    for (const State& record : {awaiting, refused}) {
        write_state(record);
        serve(latest_to_json(signed_latest("9.0.0", new_program)), new_program);
        ASSERT_TRUE(run_update_check(app, environment()));
        EXPECT_EQ(read_file(exe), RUNNING);
        EXPECT_EQ(read_file(sibling("old")), "the way back");
        // The pending record is not replaced by the newer version.
        EXPECT_EQ(load_update_state(app).pending, std::string(RUNNING_VERSION));
    }
    // One manifest fetch per record and no download.
    EXPECT_EQ(requested(), std::vector<std::string>(2, "/latest.json"));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(UpdateCheck, AManifestOfExactlyTheLimitIsRead) {
    std::string manifest = latest_to_json(signed_latest("0.3.0", new_program));
    // Padding with spaces keeps the JSON valid while making the body exactly MANIFEST_LIMIT bytes;
    // one byte more fails in the failure table below.
    manifest.resize(MANIFEST_LIMIT, ' ');
    serve(manifest, new_program);
    auto checked = run_update_check(app, environment());
    EXPECT_TRUE(checked) << checked.error().text();
    EXPECT_TRUE(load_update_state(app).last_check);
}

TEST_F(UpdateCheck, EachFailureEndsTheCheckWithItsTextAndLeavesTheProgramAlone) {
    const Latest good = signed_latest("0.3.1", new_program);
    // Copies the good manifest, applies one change and serializes it, so each case differs from a
    // valid manifest in one field only.
    auto manifest_with = [&](auto change) {
        Latest latest = good;
        change(latest);
        return latest_to_json(latest);
    };
    const std::string exe_url = base_url + "download/Widget-new.exe";
    const std::string manifest_url = base_url + "latest.json";
    // One byte longer than signed, to hit the size check.
    std::string longer = new_program + "#";
    std::string same_size = new_program;
    // Same length as signed but different content, so only the digest check can catch it.
    same_size.back() = '#';

    struct Case {
        std::string name;
        // Without a manifest, the route table is set to the executable route alone.
        std::optional<std::string> manifest;  // none: no route, so a 404
        std::string exe_bytes;
        std::string error;  // the whole text, or its start when `prefix`
        bool prefix;
        // Whether last_check is set: only cases that got past reading the manifest record the
        // time.
        bool records_time;
        // Whether a second request for the executable is expected after the manifest.
        bool downloads_exe;
    };
    const Case cases[] = {
        {"manifest missing", std::nullopt, new_program, manifest_url + ": ", true, false, false},
        {"manifest not JSON", "{\"version\":", new_program, "latest.json: ", true, false, false},
        {"manifest not a Latest", R"({"version":"0.3.1"})", new_program,
         "latest.json: missing field `path`", false, false, false},
        {"manifest too long", std::string(MANIFEST_LIMIT + 1, ' '), new_program,
         "受信サイズが上限を超えました", false, false, false},
        {"path refused", manifest_with([](Latest& l) { l.path = "files/Widget-new.exe"; }),
         new_program, fmt::format("{}: files/Widget-new.exe", REFUSED_PATH_TEXT), false, true,
         false},
        {"size too large", manifest_with([](Latest& l) { l.size = EXE_LIMIT + 1; }), new_program,
         "exe が大きすぎます", false, true, false},
        {"signature over another version",
         manifest_with([](Latest& l) { l.signature = signed_latest("0.3.2", "x").signature; }),
         new_program, "署名が一致しません", false, true, false},
        {"signature not Base64", manifest_with([](Latest& l) { l.signature.pop_back(); }),
         new_program, "base64: length is not a multiple of 4", false, true, false},
        {"executable missing", manifest_with([](Latest& l) {
             l.path = "download/Widget-gone.exe";
         }) /* signed path is free */,
         new_program, base_url + "download/Widget-gone.exe: ", true, true, true},
        // Read only up to the signed size and one byte more.
        {"executable longer", latest_to_json(good), longer,
         fmt::format("サイズが違います（{} バイト）", longer.size()), false, true, true},
        {"executable shorter", latest_to_json(good), new_program.substr(1),
         fmt::format("サイズが違います（{} バイト）", new_program.size() - 1), false, true, true},
        {"executable altered", latest_to_json(good), same_size, "SHA-256 が一致しません", false,
         true, true},
    };
    // Every case must fail without touching the program, its siblings or the pending record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the state file makes the records_time assertion specific to this case.
        fs::remove(dir.path() / "config" / "update.json");
        serve(c.manifest.value_or(""), c.exe_bytes);
        // Replaces the table that serve just set, leaving /latest.json without a route.
        if (!c.manifest) server.set_routes({{"/download/Widget-new.exe", {{"body", c.exe_bytes}}}});
        // Request count before the check, so the assertion below counts only this case's requests.
        const std::size_t requests_before = server.requests().size();

        auto checked = run_update_check(app, environment());
        ASSERT_FALSE(checked);
        if (c.prefix) {
            EXPECT_TRUE(checked.error().text().starts_with(c.error)) << checked.error().text();
            // In prefix cases something must follow the prefix, such as the server's reason after
            // the URL.
            EXPECT_GT(checked.error().text().size(), c.error.size());
        } else {
            EXPECT_EQ(checked.error().text(), c.error);
        }
        EXPECT_EQ(static_cast<bool>(load_update_state(app).last_check), c.records_time);
        // Two requests when the executable was fetched, otherwise only the manifest.
        EXPECT_EQ(server.requests().size() - requests_before, c.downloads_exe ? 2u : 1u);
        EXPECT_EQ(read_file(exe), RUNNING);
        EXPECT_FALSE(fs::exists(sibling("old")));
        EXPECT_FALSE(fs::exists(sibling("new")));
        EXPECT_FALSE(load_update_state(app).pending);
    }
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(app.exit_code);
}

// The manifest's path is logged before its signature is checked: a line feed in it must not
// write a line of its own into the log.
TEST_F(UpdateCheck, AManifestCannotForgeALogLine) {
    Latest latest = signed_latest("0.3.1", new_program);
    // A line feed followed by text shaped like a dated log entry.
    latest.path = "download/a.exe\n2026-01-01 00:00:00 v9.9.9 に更新しました";
    serve(latest_to_json(latest), new_program);
    // The thread wrapper logs the failure instead of returning it.
    update_check_thread(app, environment());
    // One line only: the line feed appears escaped as a backslash and an n.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{fmt::format("更新を確かめられません: {}: download/a.exe\\n"
                                                   "2026-01-01 00:00:00 v9.9.9 に更新しました",
                                                   REFUSED_PATH_TEXT)});
}

TEST_F(UpdateCheck, WithoutTheProgramsPathOrAStateFileTheCheckStopsBeforeTheDownload) {
    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    UpdateEnvironment env = environment();
    // The error from exe_path is passed through unchanged as the check's error.
    env.exe_path = []() -> Result<fs::path> { return fail("No such file or directory"); };
    auto checked = run_update_check(app, env);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "No such file or directory");

    // Without update.json's folder there is no lock to hold either: nothing is fetched.
    app.failures["roaming_data_dir"] = "no roaming folder";
    checked = run_update_check(app, environment());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "no roaming folder");
    // One manifest fetch over both checks: the first stopped after the manifest, the second before
    // fetching anything.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/latest.json"}));
    EXPECT_EQ(read_file(exe), RUNNING);
}

// A signed file that cannot start: the previous version goes back under the program's name at
// once, so the next start runs it, and the file is never installed again.
TEST_F(UpdateCheck, AnUnstartableNewVersionIsPutBackAtOnceAndSkipped) {
    // A script whose interpreter is missing passes for a program until it is started.
    const std::string garbage = "#!/nonexistent/interpreter\n";
    // The file is signed and served correctly, so it passes every verification step and fails only
    // when started.
    serve(latest_to_json(signed_latest("0.3.1", garbage)), garbage);
    auto checked = run_update_check(app, environment());
    ASSERT_TRUE(checked) << checked.error().text();

    EXPECT_EQ(read_file(exe), RUNNING);
    // The rejected file is kept under the "bad" sibling name rather than "old".
    EXPECT_EQ(read_file(sibling("bad")), garbage);
    EXPECT_FALSE(fs::exists(sibling("old")));
    EXPECT_FALSE(fs::exists(sibling("new")));
    State state = load_update_state(app);
    EXPECT_EQ(state.pending, std::nullopt);
    EXPECT_EQ(state.attempts, 0);
    // The version is both skipped and refused, so later checks leave it alone.
    EXPECT_EQ(state.skip, "0.3.1");
    EXPECT_EQ(state.refused, std::vector<std::string>{"0.3.1"});
    // Three lines in order: the fetch announcement, the start error, and the roll-back notice.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"v0.3.1 を取得しました。再起動します",
                                        "新しい版を起動できません: No such file or directory",
                                        "v0.3.1 を起動できないため、前の版に戻しました"}));
    EXPECT_FALSE(app.exit_code);

    // The next check reads the same manifest and leaves it alone.
    ASSERT_TRUE(run_update_check(app, environment()));
    EXPECT_EQ(read_file(exe), RUNNING);
    // The second check fetched only the manifest and did not download the executable again.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/latest.json", "/download/Widget-new.exe",
                                                     "/latest.json"}));
}

// A failure that says nothing about the file (here: no room for a process, a process killed from
// outside): the previous version is back, nothing is refused, and the next check installs the
// version again; should that hand-over fail as well, whatever the reason, the version is refused.
TEST_F(UpdateCheck, ANewVersionThatCouldNotStartForNowIsTriedOnceMore) {
    struct Case {
        const char* name;
        // Fault setting for the second try; null lets it run with no injected failure.
        const char*
            second_failure;  // CORVANTA_TEST_UPDATE_FAIL_AT of the second try; none: it runs
        std::string second_program;  // served for the second try
    };
    // A script that kills itself once started, a failure that comes from outside the file.
    const std::string killed = "#!/bin/sh\nkill -KILL $$\n";
    const Case cases[] = {
        {"comes up at the second try", nullptr, new_program},
        {"no room again", "relaunch.start=11", new_program},
        {"killed at the second try", nullptr, killed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears every trace of the previous case so each starts from the running program alone.
        fs::remove(dir.path() / "config" / "update.json");
        fs::remove(sibling("bad"));
        fs::remove(marker);
        app.exit_code.reset();
        write_executable(exe, RUNNING);
        // Log length before this case; later assertions look only at the lines it added.
        const std::size_t lines_before = log_lines().size();
        serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
        ::setenv("CORVANTA_TEST_UPDATE_FAIL_AT", "relaunch.start=11", 1);
        auto checked = run_update_check(app, environment());
        ::unsetenv("CORVANTA_TEST_UPDATE_FAIL_AT");
        ASSERT_TRUE(checked) << checked.error().text();
        EXPECT_EQ(read_file(exe), RUNNING);
        EXPECT_FALSE(fs::exists(sibling("old")));
        EXPECT_FALSE(fs::exists(sibling("new")));
        State state = load_update_state(app);
        EXPECT_EQ(state.pending, std::nullopt);
        EXPECT_FALSE(state.refuses("0.3.1"));
        // The version is remembered as handed over once, so a second failed hand-over refuses it.
        EXPECT_EQ(state.handed_over, "0.3.1");
        const auto lines = log_lines();
        EXPECT_EQ(
            std::vector(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end()),
            (std::vector<std::string>{
                "v0.3.1 を取得しました。再起動します",
                "新しい版を起動できません: Resource temporarily unavailable",
                "v0.3.1 を今は起動できないため、前の版に戻しました。次の起動で試し直します"}));
        EXPECT_FALSE(app.exit_code);

        // Same version and manifest shape, with the case's program for the second try.
        serve(latest_to_json(signed_latest("0.3.1", c.second_program)), c.second_program);
        if (c.second_failure) ::setenv("CORVANTA_TEST_UPDATE_FAIL_AT", c.second_failure, 1);
        ASSERT_TRUE(run_update_check(app, environment()));
        ::unsetenv("CORVANTA_TEST_UPDATE_FAIL_AT");
        // Only the case with no injected failure and the working program comes up; it then exits
        // the app with 0.
        if (!c.second_failure && c.second_program == new_program) {
            EXPECT_EQ(read_file(exe), new_program);
            EXPECT_EQ(wait_for_marker(marker), "1\n");
            EXPECT_EQ(app.exit_code, 0);
            continue;
        }
        EXPECT_EQ(read_file(exe), RUNNING);
        // A second failure, injected or from the killed process, puts the file at "bad" and
        // refuses the version.
        EXPECT_EQ(read_file(sibling("bad")), c.second_program);
        EXPECT_TRUE(load_update_state(app).refuses("0.3.1"));
        EXPECT_EQ(log_lines().back(), "v0.3.1 を起動できないため、前の版に戻しました");
        EXPECT_FALSE(app.exit_code);
    }
}

// An update.json that the program cannot read holds refusals that it cannot see: it is left as
// it is, and no check records anything or installs anything while it is there. The timed checks
// leave it alone; the forced check of a start says why.
TEST_F(UpdateCheck, AnUpdateJsonThatDoesNotReadIsNeverWrittenOverAndInstallsNothing) {
    const Latest refused = signed_latest("0.3.1", new_program);
    // A valid record still missing its closing brace; fmt's doubled braces write literal braces,
    // and refused_files holds the manifest's digest.
    const std::string record = fmt::format(
        R"({{"last_check":null,"pending":null,"attempts":0,"skip":"0.3.1","refused":["0.3.1"],)"
        R"("unplaceable":null,"refused_files":["{}"],"handed_over":null)",
        refused.sha256);
    std::string beyond_the_limit = record + R"(,"note":")";
    // Pads the note so the text is STATE_FILE_LIMIT + 1 bytes: the 2 reserved here are the closing
    // quote and brace added next.
    beyond_the_limit.append(STATE_FILE_LIMIT + 1 - beyond_the_limit.size() - 2, 'x');
    beyond_the_limit += "\"}";
    // Each text is unreadable in a different way; the check must leave every one byte for byte as
    // written.
    const std::pair<const char*, std::string> cases[] = {
        {"a byte-order mark in front", "\xEF\xBB\xBF" + record + "}"},
        {"a character after the record", record + "}x"},
        {"invalid UTF-8 in an unknown key", record + ",\"note\":\"\xff\"}"},
        {"nesting too deep in an unknown key",
         record + ",\"note\":" + std::string(200, '[') + std::string(200, ']') + "}"},
        {"one byte beyond the read limit", beyond_the_limit},
    };
    ASSERT_EQ(cases[4].second.size(), STATE_FILE_LIMIT + 1);
    const fs::path file = dir.path() / "config" / "update.json";
    serve(latest_to_json(refused), new_program);
    std::size_t manifests = 0;
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        write_state_text(text);
        auto checked = run_update_check(app, environment());
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().text().starts_with(
            "update.json を読めないため、書き換えずに残します: " + file.string() + ": "))
            << checked.error().text();
        EXPECT_EQ(state_text(), text);
        // Each direct check still fetched the manifest once before failing on the state file.
        EXPECT_EQ(requested(), std::vector<std::string>(++manifests, "/latest.json"));
        EXPECT_EQ(read_file(exe), RUNNING);
        EXPECT_FALSE(fs::exists(sibling("new")));

        // A timed check fetches nothing while the state file is unreadable.
        start_update_check(app, CheckKind::IfDue, environment());
        threads.run_all();
        EXPECT_EQ(requested().size(), manifests) << "a timed check";
        // The forced check fetches the manifest and logs why it stops.
        start_update_check(app, CheckKind::Forced, environment());
        threads.run_all();
        EXPECT_EQ(requested().size(), ++manifests) << "the forced check";
        // The log writes the bytes that are no UTF-8 as escapes.
        EXPECT_TRUE(log_lines().back().starts_with(
            "更新を確かめられません: update.json を読めないため、書き換えずに残します: " +
            file.string() + ": "))
            << log_lines().back();
        EXPECT_EQ(state_text(), text);
    }
    // Once the file reads, its refusals hold.
    write_state_text(record + "}");
    ASSERT_TRUE(run_update_check(app, environment()));
    EXPECT_EQ(read_file(exe), RUNNING);
    EXPECT_TRUE(load_update_state(app).refuses("0.3.1"));
    EXPECT_TRUE(load_update_state(app).last_check);
}

// Logged once per version, then tried again before any download at every check, quietly.
TEST_F(UpdateCheck, AFolderThatCannotTakeTheNewFileCostsNoDownload) {
    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    // A non-empty folder at the "new" path, so nothing can be written there.
    fs::create_directories(sibling("new") / "inside");
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        auto checked = run_update_check(app, environment());
        // The first check fails with the path and error; the second succeeds quietly because
        // unplaceable already names this version.
        if (check == 1) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), sibling("new").string() + ": Is a directory");
        } else {
            EXPECT_TRUE(checked) << "said once for this version";
        }
        EXPECT_EQ(load_update_state(app).unplaceable, "0.3.1");
        EXPECT_EQ(read_file(exe), RUNNING);
    }
    // Both checks stopped after the manifest, before any download.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/latest.json", "/latest.json"}));

    // Once the folder is gone the install proceeds and unplaceable is cleared.
    fs::remove_all(sibling("new"));
    ASSERT_TRUE(run_update_check(app, environment()));
    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(load_update_state(app).unplaceable, std::nullopt);
    (void)wait_for_marker(marker);
}

// A shared folder like /tmp: everyone may write, but only the owner of a file or of the folder may
// move that file. The check runs as a user who owns neither, through the test's environment.
TEST_F(UpdateCheck, AStickyFolderOfOtherUsersCostsNoDownloadAndIsSaidOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    // Program and folder get two different owners, neither of them the check's user.
    ASSERT_EQ(::chown(exe.c_str(), 4001, 4001), 0);
    ASSERT_EQ(::chown(program_dir.c_str(), 4002, 4002), 0);
    // World-writable with the sticky bit.
    fs::permissions(program_dir, fs::perms(01777));
    // Without CAP_FOWNER, root faces the sticky folder's rule like another user.
    const WithoutOwnerOverride another_user;
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        auto checked = run_update_check(app, environment());
        if (check == 1) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), "exe を入れ替えられません: Operation not permitted");
        } else {
            EXPECT_TRUE(checked) << "said once for this version";
        }
        EXPECT_EQ(load_update_state(app).unplaceable, "0.3.1");
        EXPECT_EQ(read_file(exe), RUNNING);
        // The folder still holds only the program file: no partial copy was left.
        EXPECT_EQ(std::distance(fs::directory_iterator(program_dir), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(requested(), (std::vector<std::string>{"/latest.json", "/latest.json"}));
}

// The manifest's format is shared with other systems' builds: a signed file for another system is
// refused by its digest and never fetched again, while this system's file of the same version,
// offered next, is installed.
TEST_F(UpdateCheck, ASignedFileOfAnotherKindNeverTakesTheProgramsPlace) {
    // Bytes of a program built for another system, per the test's comment.
    const std::string windows_build = std::string("MZ\x90\0\3\0\0\0", 8) + " for another system";
    Latest latest = signed_latest("0.3.1", windows_build);
    serve(latest_to_json(latest), windows_build);
    auto checked = run_update_check(app, environment());
    ASSERT_FALSE(checked);
    // Rejected by format after the download, before anything is installed.
    EXPECT_EQ(checked.error().text(), "v0.3.1 はこのシステムで起動できる形式ではありません");
    EXPECT_EQ(read_file(exe), RUNNING);
    for (const char* tag : {"new", "old", "bad"}) EXPECT_FALSE(fs::exists(sibling(tag))) << tag;
    State state = load_update_state(app);
    // The digest is refused, not the version, so a proper file of 0.3.1 can still install.
    EXPECT_EQ(state.refused_files, std::vector<std::string>{latest.sha256});
    EXPECT_FALSE(state.refuses("0.3.1"));
    EXPECT_EQ(state.skip, std::nullopt);
    EXPECT_FALSE(state.pending);

    // The same file, its digest written in upper case, is not fetched again.
    for (char& c : latest.sha256) c = static_cast<char>(std::toupper(c));
    latest.signature = testing::sign_message(signed_message("0.3.1", latest.sha256));
    serve(latest_to_json(latest), windows_build);
    ASSERT_TRUE(run_update_check(app, environment()));
    // Recognized as the refused file without a second download.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/latest.json", "/download/Widget-new.exe",
                                                     "/latest.json"}));

    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    ASSERT_TRUE(run_update_check(app, environment()));
    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(wait_for_marker(marker), "1\n");
    EXPECT_EQ(app.exit_code, 0);
}

TEST(IsStartableHere, ScriptsAndElfFilesOfTheRunningMachine) {
    using namespace std::string_literals;
    // Builds a minimal ELF-shaped header from the class, data and machine fields given;
    // is_startable_here compares it with `own`, the header it is given for the running machine.
    const auto elf = [](char elf_class, char data, char machine_low, char machine_high) {
        std::string header = "\x7f"s + "ELF" + elf_class + data + "\x01" + std::string(9, '\0');
        header += "\x02\0"s;  // e_type: an executable
        header += machine_low;
        header += machine_high;
        return header + std::string(40, '\0');
    };
    const std::string own = elf(2, 1, 0x3e, 0);  // x86-64, little-endian, 64-bit
    const std::pair<std::string, bool> cases[] = {
        {"#!/bin/sh\necho\n", true},
        {own, true},
        {elf(2, 1, static_cast<char>(0xb7), 0), false},  // aarch64
        {elf(1, 1, 0x03, 0), false},                     // 32-bit x86
        {elf(2, 2, 0x3e, 0), false},                     // big-endian
        {"MZ\x90\0"s + std::string(60, '\0'), false},    // a Windows program
        {own.substr(0, 19), false},                      // cut inside the header
        {"", false},
        {"not a program", false},
    };
    for (const auto& [bytes, startable] : cases)
        EXPECT_EQ(is_startable_here(bytes, own), startable) << ::testing::PrintToString(bytes);
    // The one-argument form compares against the real running program.
    EXPECT_TRUE(is_startable_here(own)) << "the test runs on x86-64";
}

TEST_F(UpdateCheck, WhileAnotherUpdaterHoldsTheLockTheCheckDoesNothingQuietly) {
    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    {
        // A second open of the lock file stands for another process: flock excludes it alike.
        auto other = UpdateLock::try_acquire(app, program_dir);
        ASSERT_TRUE(other.held());
        ASSERT_TRUE(run_update_check(app, environment()));
        // Neither the manifest nor the executable is fetched, and no state file is written.
        EXPECT_TRUE(requested().empty());
        EXPECT_FALSE(state_text());
    }
    // Leaving the scope released the lock, so this check installs normally.
    ASSERT_TRUE(run_update_check(app, environment()));
    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"v0.3.1 を取得しました。再起動します"});
    EXPECT_EQ(wait_for_marker(marker), "1\n");
}

TEST_F(UpdateCheck, AProgramFileSwappedByAnotherProcessIsNotSwappedAgain) {
    serve(latest_to_json(signed_latest("0.3.1", new_program)), new_program);
    UpdateEnvironment env = environment();
    // Identity of the program file as started; the environment reports it below as the started
    // file.
    const auto started = file_id(exe);
    ASSERT_TRUE(started);
    env.started_exe_id = [started] { return started; };
    // Another process installed 0.3.1 meanwhile: a new file under the name, the original kept.
    fs::rename(exe, sibling("old"));
    write_executable(exe, new_program);

    // The check sees a different file under the program's name and neither downloads nor swaps
    // again.
    ASSERT_TRUE(run_update_check(app, env));
    EXPECT_EQ(read_file(sibling("old")), RUNNING) << "the roll-back copy is the original";
    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(requested(), std::vector<std::string>{"/latest.json"});
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(app.exit_code);
}

TEST_F(UpdateCheck, AFailedWindowSaveIsLoggedAndTheRelaunchGoesOn) {
    // Makes asking the main window fail, so saving the window's settings fails.
    main->failures["is_minimized"] = "cannot ask the window";
    const Latest latest = signed_latest("0.3.1", new_program);
    auto held = UpdateLock::try_acquire(app, program_dir);
    // Calls install_update directly with the lock held, skipping manifest and download.
    ASSERT_TRUE(install_update(app, held, exe, new_program, latest));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"v0.3.1 を取得しました。再起動します",
                                                     "cannot ask the window"}));
    EXPECT_EQ(wait_for_marker(marker), "1\n");
    EXPECT_EQ(app.exit_code, 0);
}

// The new version is recorded before it takes the program's name: when that fails, the program's
// file stays as it was, so no version runs unrecorded (and so without a roll-back).
TEST_F(UpdateCheck, AFailedStateSaveStopsBeforeTheSwapAndTheRelaunch) {
    auto held = UpdateLock::try_acquire(app, program_dir);
    // The state save fails before the swap, so nothing else happens.
    app.failures["roaming_data_dir"] = "no roaming folder";
    const Latest latest = signed_latest("0.3.1", new_program);
    auto installed = install_update(app, held, exe, new_program, latest);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "no roaming folder");
    EXPECT_EQ(read_file(exe), RUNNING);
    EXPECT_FALSE(fs::exists(sibling("old")));
    EXPECT_FALSE(fs::exists(sibling("new")));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(app.exit_code);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateCheck, AnExecutableLongerThanSignedIsToldByTheLengthTheServerAnnounced) {
    const Latest latest = signed_latest("0.3.1", new_program);
    // Far longer than signed: 300000 bytes beyond the program.
    const std::string offered = new_program + std::string(300'000, '#');
    server.set_routes({{"/announced", {{"body", offered}}},
                       {"/unannounced", {{"body", offered}, {"length", false}}}});

    // The server announces the length, so the error names the full offered size.
    auto announced = download_exe(server.url("/announced"), latest, EXE_TIMEOUT);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().text(),
              fmt::format("サイズが違います（{} バイト）", offered.size()));

    // Without a length, the bytes that had arrived when reading stopped, as a lower bound.
    auto unannounced = download_exe(server.url("/unannounced"), latest, EXE_TIMEOUT);
    ASSERT_FALSE(unannounced);
    const std::string& text = unannounced.error().text();
    std::uint64_t received = 0;
    // Parses the lower bound out of the error text; the next line checks the whole text matches
    // that format.
    ASSERT_EQ(std::sscanf(text.c_str(), "サイズが違います（%" SCNu64 " バイト以上）", &received), 1)
        << text;
    EXPECT_EQ(text, fmt::format("サイズが違います（{} バイト以上）", received));
    // Reading stopped past the signed size but never beyond what the server sent.
    EXPECT_GT(received, latest.size);
    EXPECT_LE(received, offered.size());
}

TEST_F(UpdateCheck, DownloadsTakeBodiesOfExactlyTheLimitAndNameTheUrlOnlyForRequestFailures) {
    // One body exactly at EXE_LIMIT and one a single byte over.
    server.set_routes({{"/exact", {{"repeat", {{"byte", "a"}, {"count", EXE_LIMIT}}}}},
                       {"/over", {{"repeat", {{"byte", "a"}, {"count", EXE_LIMIT + 1}}}}}});
    auto exact = download_bytes(server.url("/exact"), EXE_LIMIT, EXE_TIMEOUT);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->size(), EXE_LIMIT);

    auto over = download_bytes(server.url("/over"), EXE_LIMIT, EXE_TIMEOUT);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "受信サイズが上限を超えました");

    // No route exists, so the server answers with 404; the error then starts with the URL.
    auto missing = download_bytes(server.url("/missing"), EXE_LIMIT, EXE_TIMEOUT);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with(server.url("/missing") + ": "))
        << missing.error().text();
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
}

TEST(VerifyDownload, ChecksTheLengthThenTheDigestInEitherCase) {
    const std::string bytes = "program";
    Latest latest;
    latest.size = bytes.size();
    // Size and digest describe `bytes` exactly, so the first verification passes.
    latest.sha256 = sha256_hex(bytes).value();
    EXPECT_TRUE(verify_download(latest, bytes));
    // The digest is compared without regard to letter case.
    for (char& c : latest.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_download(latest, bytes));

    // "program" is 7 bytes; one more makes the reported length 8.
    auto longer = verify_download(latest, bytes + "!");
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().text(), "サイズが違います（8 バイト）");

    // A wrong digest, one with a leading space, one with a prefix and one a character short: each
    // must fail as a mismatch, not a format error.
    for (std::string digest :
         {sha256_hex("other").value(), " " + sha256_hex(bytes).value(),
          "sha256:" + sha256_hex(bytes).value(), sha256_hex(bytes)->substr(1)}) {
        latest.sha256 = digest;
        auto checked = verify_download(latest, bytes);
        ASSERT_FALSE(checked) << digest;
        EXPECT_EQ(checked.error().text(), "SHA-256 が一致しません");
    }
}

}  // namespace
}  // namespace corvanta::update
