#include "update/update_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/read_file.h"
#include "update/sibling_exe.h"
#include "update/update_lock.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

using testing::UpdateTest;
namespace fs = std::filesystem;

using UpdateState = UpdateTest;

TEST_F(UpdateState, WithoutAFileLoadsEmptyAndTheFirstSaveMakesFolderAndFile) {
    EXPECT_EQ(load_update_state(app), State{});
    EXPECT_FALSE(fs::exists(dir.path() / "config"));

    State state;
    state.last_check = parse_rfc3339("2024-05-01T00:00:00.5Z").value();
    state.pending = "v0.4.0 ";
    state.attempts = 2;
    ASSERT_TRUE(save_update_state(app, state));
    EXPECT_EQ(state_text(),
              "{\n"
              "  \"last_check\": \"2024-05-01T00:00:00.500Z\",\n"
              "  \"pending\": \"v0.4.0 \",\n"
              "  \"attempts\": 2,\n"
              "  \"skip\": null,\n"
              "  \"refused\": [],\n"
              "  \"unplaceable\": null,\n"
              "  \"refused_files\": [],\n"
              "  \"handed_over\": null\n"
              "}");
    EXPECT_EQ(load_update_state(app), state);
}

TEST_F(UpdateState, FileContentsLoadAsFarAsTheyRead) {
    State full;
    full.last_check = parse_rfc3339("2024-05-01T00:00:00Z").value();
    full.pending = "0.4.0";
    full.attempts = 1;
    full.skip = "0.3.9";
    auto but = [&](auto change) {
        State state = full;
        change(state);
        return state;
    };
    const State without_skip = but([](State& s) { s.skip.reset(); });
    const State without_attempts = but([](State& s) { s.attempts = 0; });
    State only_pending;
    only_pending.pending = "0.4.0";
    State only_attempts;
    only_attempts.attempts = 1;
    State refusing;
    refusing.skip = "0.4.0";
    refusing.refused = {"0.3.9", "0.4.0"};
    const State with_refused_file = but([](State& s) {
        s.refused_files = {"00ff"};
        s.handed_over = "0.4.0";
    });
    const State empty;

    const std::pair<const char*, State> cases[] = {
        {R"({"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","attempts":1,"skip":"0.3.9"})",
         full},
        // Another offset is converted to UTC.
        {R"({"last_check":"2024-05-01T09:00:00+09:00","pending":"0.4.0","attempts":1,"skip":"0.3.9"})",
         full},
        {R"(["2024-05-01T00:00:00Z","0.4.0",1,"0.3.9"])", full},
        {R"({"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","attempts":1})", without_skip},
        {R"({"extra":[1,2],"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","attempts":1,"skip":"0.3.9"})",
         full},
        {R"({"attempts":0})", empty},
        {R"({"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","attempts":1,"skip":"0.3.9",)"
         R"("refused":[],"unplaceable":null,"refused_files":["00ff"],"handed_over":"0.4.0"})",
         with_refused_file},
        // A field that does not read takes its default; the others are kept.
        {R"({"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","skip":"0.3.9"})",
         without_attempts},
        {R"({"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","attempts":"1","skip":"0.3.9"})",
         without_attempts},
        {R"({"pending":"0.4.0","attempts":300})", only_pending},
        {R"({"pending":"0.4.0","attempts":-1})", only_pending},
        {R"({"pending":"0.4.0","attempts":1.5})", only_pending},
        {R"({"pending":4,"attempts":1})", only_attempts},
        {R"({"last_check":"2024-05-01T00:00:00","attempts":1})", only_attempts},
        {R"({"last_check":5,"pending":[],"attempts":{},"skip":true,"unplaceable":1})", empty},
        // A number beyond a double's range is as wrong as any, wherever it stands; the same text
        // in a string is a text.
        {R"({"pending":"0.4.0","attempts":1e400})", only_pending},
        {R"({"pending":"0.4.0","attempts":-1E+400})", only_pending},
        {R"({"last_check":"2024-05-01T00:00:00Z","pending":"0.4.0","attempts":1,"skip":"0.3.9",)"
         R"("note":[2e308,{"deeper":-1.5e999}]})",
         full},
        {R"({"pending":"0.4.0","attempts":1e-400,"note":"1e400"})", only_pending},
        {R"({"pending":"1e400\"2e400","attempts":1})", but([](State& s) {
             s = {};
             s.pending = R"(1e400"2e400)";
             s.attempts = 1;
         })},
        // The refusals survive every other field, and the texts among them survive the rest.
        {R"({"attempts":"0","skip":"0.4.0","refused":["0.3.9",7,null,"0.4.0"]})", refusing},
        {R"({"attempts":0,"skip":"0.4.0","refused":"0.3.9"})", but([](State& s) {
             s = {};
             s.skip = "0.4.0";
         })},
        // A key given twice keeps its last value.
        {R"({"pending":"0.4.0","pending":"0.5.0","attempts":1})", but([](State& s) {
             s = {};
             s.pending = "0.5.0";
             s.attempts = 1;
         })},
        // Text that holds no record is the empty state.
        {R"(["2024-05-01T00:00:00Z","0.4.0",1])", empty},
        {R"("0.4.0")", empty},
        {"", empty},
        {"not json", empty},
        {R"({"attempts":1} x)", empty},
        {R"({"attempts":1e400} x)", empty},
        {R"({"attempts":1e400x})", empty},
        {R"({"attempts":1e400)", empty},
        {"\xEF\xBB\xBF{\"pending\":\"0.4.0\",\"attempts\":1e400}", empty},
    };
    for (const auto& [text, expected] : cases) {
        write_state_text(text);
        EXPECT_EQ(load_update_state(app), expected) << text;
    }
}

// update.json is read only as a small regular file: anything else is the empty state, at once.
TEST_F(UpdateState, AFileThatIsNoSmallRegularFileIsTheEmptyState) {
    const fs::path file = dir.path() / "config" / "update.json";
    const std::string record = R"({"attempts":2})";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::uint8_t attempts;
    };
    const Case cases[] = {
        {"a link to a record",
         [&] {
             write_state_text(record);
             fs::rename(file, dir.path() / "record.json");
             fs::create_symlink(dir.path() / "record.json", file);
         },
         2},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, 0},
        {"a device", [&] { fs::create_symlink("/dev/zero", file); }, 0},
        {"a folder", [&] { fs::create_directory(file); }, 0},
        {"beyond the limit",
         [&] {
             std::string text = R"({"attempts":2,"note":")";
             text.append(STATE_FILE_LIMIT, 'x');
             write_state_text(text + "\"}");
         },
         0},
    };
    for (const Case& c : cases) {
        fs::remove_all(file);
        fs::create_directories(file.parent_path());
        c.make();
        EXPECT_EQ(load_update_state(app).attempts, c.attempts) << c.name;
    }
}

TEST_F(UpdateState, AnUndeclaredKeyIsGoneAfterTheNextSaveAndTimesAreWrittenInUtc) {
    write_state_text(R"({"note":"x","last_check":"2024-05-01T09:00:00+09:00","attempts":3})");
    ASSERT_TRUE(save_update_state(app, load_update_state(app)));
    EXPECT_EQ(state_text(),
              "{\n"
              "  \"last_check\": \"2024-05-01T00:00:00Z\",\n"
              "  \"pending\": null,\n"
              "  \"attempts\": 3,\n"
              "  \"skip\": null,\n"
              "  \"refused\": [],\n"
              "  \"unplaceable\": null,\n"
              "  \"refused_files\": [],\n"
              "  \"handed_over\": null\n"
              "}");
}

// Versions already in users' hands read the first four keys and skip the rest; what they wrote (a
// lone `skip`, the array form) is read back, and a skip of theirs stays refused.
TEST_F(UpdateState, RefusedVersionsStayRefusedAndAreComparedAsVersions) {
    State state;
    state.refuse("0.3.1");
    state.refuse("0.3.2");
    EXPECT_EQ(state.skip, "0.3.2") << "what older versions read";
    for (const char* version : {"0.3.1", "0.3.01", "v0.3.1", "+0.3.2", "0.3.2"})
        EXPECT_TRUE(state.refuses(version)) << version;
    for (const char* version : {"0.3.3", "0.3.10", "0.4.1"})
        EXPECT_FALSE(state.refuses(version)) << version;
    ASSERT_TRUE(save_update_state(app, state));
    EXPECT_EQ(load_update_state(app), state);

    write_state_text(R"({"last_check":null,"pending":null,"attempts":0,"skip":"0.3.1"})");
    State older = load_update_state(app);
    EXPECT_TRUE(older.refuses("0.3.1"));
    older.refuse("0.3.2");
    EXPECT_TRUE(older.refuses("0.3.1")) << "a skip of an older version is kept";
    EXPECT_TRUE(older.refuses("0.3.2"));

    write_state_text(R"([null, "0.3.1", 2, "0.2.9"])");
    EXPECT_EQ(load_update_state(app).skip, "0.2.9");
    EXPECT_EQ(load_update_state(app).attempts, 2);
    // Text that is no version is refused byte for byte.
    state = {};
    state.refuse("beta");
    EXPECT_TRUE(state.refuses("beta"));
    EXPECT_FALSE(state.refuses("Beta"));
}

// A last check that loads is saved as a file that loads the same, also when its offset carries
// it past either end of the years 0000..9999.
// A file that is no program for this system is refused by its digest, in either case, and its
// version stays open for this system's file.
TEST_F(UpdateState, RefusedFilesAreKnownByTheirDigestAndLeaveTheVersionOpen) {
    State state;
    state.refuse_file("AB12");
    state.refuse_file("ab12");
    EXPECT_EQ(state.refused_files, std::vector<std::string>{"AB12"});
    for (const char* digest : {"ab12", "AB12", "aB12"}) EXPECT_TRUE(state.refuses_file(digest));
    for (const char* digest : {"ab13", "ab1", "ab12 ", ""})
        EXPECT_FALSE(state.refuses_file(digest));
    EXPECT_FALSE(state.refuses("0.3.1"));
    EXPECT_EQ(state.skip, std::nullopt) << "older versions, which read only `skip`, skip nothing";
    ASSERT_TRUE(save_update_state(app, state));
    EXPECT_EQ(load_update_state(app), state);
}

TEST_F(UpdateState, EveryLastCheckThatLoadsIsSavedLoadable) {
    const char* times[] = {
        "9999-12-31T23:59:59-09:00",
        "0000-01-01T00:00:00+09:00",
        "9999-12-31T23:59:59.999999999-23:59",
        "0000-01-01T00:00:00.000000001+23:59",
        "+10000-01-01T00:00:00Z",
        "-0001-12-31T23:59:59.5Z",
    };
    for (const char* time : times) {
        write_state_text(fmt::format(R"({{"last_check":"{}","attempts":1}})", time));
        const State first = load_update_state(app);
        ASSERT_TRUE(first.last_check) << time;
        ASSERT_TRUE(save_update_state(app, first));
        const auto saved = state_text();
        ASSERT_TRUE(saved);
        EXPECT_EQ(load_update_state(app), first) << *saved;
        ASSERT_TRUE(save_update_state(app, load_update_state(app)));
        EXPECT_EQ(state_text(), saved);
    }
}

TEST_F(UpdateState, WithoutARoamingFolderLoadingIsEmptyAndSavingFailsWithTheShellsText) {
    write_state_text(R"({"attempts":3})");
    app.failures["roaming_data_dir"] = "no roaming folder";
    EXPECT_EQ(load_update_state(app), State{});
    auto saved = save_update_state(app, State{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "no roaming folder");
}

// What `sudo` with a kept HOME leaves: a record owned by root, mode 0600, in the user's own
// folder. The user may replace it, but it holds refusals that the user cannot read, so it stays.
// The unit tests run as root, who reads every file: the change runs in a child that is another
// user, as the folder's owner.
TEST_F(UpdateState, ARecordThisUserCannotReadIsNeverWrittenOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
    const std::string record =
        R"({"last_check":null,"pending":null,"attempts":0,"skip":"0.3.1","refused":["0.3.1"]})";
    write_state_text(record);
    const fs::path file = dir.path() / "config" / "update.json";
    fs::permissions(file, fs::perms(0600));
    ASSERT_EQ(::chown(file.parent_path().c_str(), 65534, 65534), 0);
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto lock = UpdateLock::try_acquire(app, std::nullopt);
        auto changed = change_state(app, lock, [](State& s) { s.last_check = DateTime::now(); });
        const std::string text = changed ? std::string("saved") : changed.error().text();
        if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(text, "update.json を読めないため、書き換えずに残します: " + file.string() +
                        ": Permission denied");
    EXPECT_EQ(state_text(), record);
    EXPECT_TRUE(load_update_state(app).refuses("0.3.1"));
}

// What the program writes is within what it reads: a record whose pretty-printed text would go
// beyond the read limit is written compact, and one whose compact text would too loses just as
// many of its oldest refusals as the excess takes, from the list that takes more bytes first,
// and keeps the newest of each list and the rest.
TEST_F(UpdateState, WhatIsSavedReadsBackAtTheLimit) {
    const auto versions = [](std::size_t count, std::size_t width) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < count; ++i)
            texts.push_back(fmt::format("1.{}.{:0{}}", i, 0, width));
        return texts;
    };
    const auto digests = [](std::size_t count) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < count; ++i) texts.push_back(fmt::format("{:064x}", i));
        return texts;
    };
    struct Case {
        const char* name;
        std::vector<std::string> refused;
        std::vector<std::string> refused_files;
        bool compact;  // written in the compact form
        bool all_kept;
    };
    const Case cases[] = {
        {"well within", versions(1000, 1), digests(1000), false, true},
        // 3.46 MB compact, as a hand-made record holds them; 4.83 MB pretty-printed.
        {"the hand-made record of 274,719 refusals", versions(274'719, 1), {}, true, true},
        {"refused files beyond", versions(10, 1), digests(70'000), true, false},
        {"the two lists beyond together", versions(150'000, 8), digests(30'000), true, false},
        // The list of more bytes, all in its newest entry, gives nothing.
        {"a huge newest file",
         versions(200'000, 1),
         {"00", std::string(2 << 20, 'f')},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        state.last_check = parse_rfc3339("2024-05-01T00:00:00Z").value();
        state.pending = "2.0.0";
        state.attempts = 1;
        state.refused = c.refused;
        state.refused_files = c.refused_files;
        state.skip = state.refused.back();
        ASSERT_TRUE(save_update_state(app, state));
        const auto text = state_text();
        ASSERT_TRUE(text);
        EXPECT_LE(text->size(), STATE_FILE_LIMIT);
        EXPECT_EQ(text->starts_with("{\n"), !c.compact);

        auto lock = UpdateLock::try_acquire(app, program_dir);
        auto saved = change_state(app, lock, [](State& s) { s.attempts = 2; });
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(state_text()->starts_with("{\n"), !c.compact);
        auto read = read_update_state(app);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, *saved);
        EXPECT_EQ(read->attempts, 2);
        EXPECT_EQ(read->pending, "2.0.0");
        EXPECT_EQ(read->skip, c.refused.back());
        // The newest of each list, and an unbroken run of the newest.
        for (const auto& [kept, all] : {std::pair(&read->refused, &c.refused),
                                        std::pair(&read->refused_files, &c.refused_files)}) {
            if (all->empty()) continue;
            ASSERT_FALSE(kept->empty());
            EXPECT_EQ(kept->back(), all->back());
            EXPECT_TRUE(std::equal(kept->rbegin(), kept->rend(), all->rbegin()));
        }
        EXPECT_EQ(read->refused.size() == c.refused.size() &&
                      read->refused_files.size() == c.refused_files.size(),
                  c.all_kept);
        if (!c.all_kept) {
            // No entry dropped takes more than a digest's 67 bytes.
            EXPECT_GE(state_text()->size(), STATE_FILE_LIMIT - 67) << "no more dropped than needed";
        }
    }

    // Texts of megabytes outside the lists cannot be made to fit: nothing is written.
    State huge;
    huge.pending = std::string(3 << 20, 'p');
    huge.skip = std::string(2 << 20, 's');
    const auto before = state_text();
    auto saved = save_update_state(app, huge);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "update.json が読める大きさに収まりません");
    EXPECT_EQ(state_text(), before);
}

TEST(SiblingExePath, NamesTheThreeFilesBesideTheProgram) {
    struct Case {
        const char* exe;
        const char* new_path;
        const char* old_path;
        const char* bad_path;
    };
    const Case cases[] = {
        {"/tools/Widget.exe", "/tools/Widget.new.exe", "/tools/Widget.old.exe",
         "/tools/Widget.bad.exe"},
        {"/tools/widget.beta.exe", "/tools/widget.beta.new.exe", "/tools/widget.beta.old.exe",
         "/tools/widget.beta.bad.exe"},
        {"/opt/corvanta/corvanta", "/opt/corvanta/corvanta.new.exe",
         "/opt/corvanta/corvanta.old.exe", "/opt/corvanta/corvanta.bad.exe"},
        {"/tools/.exe", "/tools/.exe.new.exe", "/tools/.exe.old.exe", "/tools/.exe.bad.exe"},
        {"/tools/\xff\xfe.exe", "/tools/Corvanta.new.exe", "/tools/Corvanta.old.exe",
         "/tools/Corvanta.bad.exe"},
        {"/tools/\xed\xa0\x80.exe", "/tools/Corvanta.new.exe", "/tools/Corvanta.old.exe",
         "/tools/Corvanta.bad.exe"},  // a UTF-16 surrogate spelt in UTF-8
        {"/tools/ウィジェット.exe", "/tools/ウィジェット.new.exe", "/tools/ウィジェット.old.exe",
         "/tools/ウィジェット.bad.exe"},
        {"/", "/Corvanta.new.exe", "/Corvanta.old.exe", "/Corvanta.bad.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sibling_exe_path(c.exe, NEW_TAG), fs::path(c.new_path)) << c.exe;
        EXPECT_EQ(sibling_exe_path(c.exe, OLD_TAG), fs::path(c.old_path)) << c.exe;
        EXPECT_EQ(sibling_exe_path(c.exe, BAD_TAG), fs::path(c.bad_path)) << c.exe;
    }
}

TEST(RunningExePath, IsThisProcesssFileAndStaysTheSame) {
    auto path = running_exe_path();
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
    EXPECT_EQ(running_exe_path(), path);
}

}  // namespace
}  // namespace corvanta::update
