/*
 * Drives dispatch_command against a FakeApplication with one window named "main". Each test checks
 * whether a name is claimed, that it is answered exactly once through the request's reply
 * callback, and with which text. The Dispatch fixture's call sends one request and records whether
 * it was handled, the last reply and the number of replies. Some tests swap in FakeApplication
 * subclasses whose spawn and spawn_blocking keep jobs instead of running them, so each step can be
 * run by hand and its pool seen. Others set refusal texts or failing results on the fake to reach
 * the error paths.
 */
#include "main/dispatch_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_shell.h"
#include "window/shared_settings.h"

namespace corvanta {
namespace {

using testing::FakeApplication;
using testing::TempDir;

// One dispatcher call against an in-memory application whose pool runs jobs inline.
class Dispatch : public ::testing::Test {
protected:
    // The reply count tells a missing answer (0) from a double answer (2); `reply` keeps only the
    // last one.
    struct Answer {
        bool handled = false;
        std::optional<Result<shell::JsonText>> reply;
        int replies = 0;
    };

    // The reply lambda holds `answer` by reference, so every reply must arrive before call
    // returns. Tests that hold jobs build their own request instead.
    Answer call(std::string name, json::Value args = json::Value::object()) {
        Answer answer;
        shell::CommandRequest request;
        request.name = std::move(name);
        request.args = std::move(args);
        // Every request made through call comes from the fixture's main window.
        request.window = main;
        request.reply = [&answer](Result<shell::JsonText> r) {
            answer.reply = std::move(r);
            ++answer.replies;
        };
        answer.handled = dispatch_command(request);
        return answer;
    }

    // Members start in declaration order: dir exists before app is rooted in it, and app exists
    // before main is added to it.
    TempDir dir;
    FakeApplication app{dir.path()};
    std::shared_ptr<testing::FakeWindow> main = app.add_window("main");
};

// A command's name matches byte for byte; any other name is left unanswered for the shell. A
// request without its window shows that the name was taken without running the command.
TEST_F(Dispatch, OnlyTheNineNamesAreCommandsAndAnyOtherIsLeftForTheShell) {
    // Each of the nine names is sent with a null window. Each must be claimed and answered with
    // the missing-window error, which shows the name was recognised without the command running.
    for (const char* name :
         {"settings", "set_quality", "check_update", "close_quality", "cached_schedule",
          "copy_image", "context_menu", "gear_image", "refresh_schedule"}) {
        std::optional<Result<shell::JsonText>> reply;
        // Fields in order: name, args, window (none), reply.
        shell::CommandRequest request{
            name, json::Value::object(), nullptr,
            [&reply](Result<shell::JsonText> r) { reply = std::move(r); }};
        EXPECT_TRUE(dispatch_command(request)) << name;
        ASSERT_TRUE(reply) << name;
        ASSERT_FALSE(*reply) << name;
        EXPECT_EQ(reply->error().text(),
                  std::string(name) + " の呼び出し元のウィンドウがありません");
    }

    using namespace std::string_literals;
    // Near misses in case, spacing, a trailing newline, prefix, suffix or punctuation. The "s
    // literals keep the NUL inside "settings\0", so that name is nine bytes long.
    for (const std::string& name :
         {""s, "no_such_command"s, "Settings"s, "settings "s, " settings"s, "set"s, "SETTINGS"s,
          "gear_imagE"s, "gear_imag"s, "refresh_schedules"s, "copy-image"s, "close_quality\n"s,
          "cached_schedule_"s, "context"s, "set_quality2"s, "settings\0"s}) {
        Answer a = call(name);
        EXPECT_FALSE(a.handled) << name;
        // No reply: these names are left for the shell to answer.
        EXPECT_EQ(a.replies, 0) << name;
    }
}

TEST_F(Dispatch, SetQualityTakesOnlyAWholeNumberFrom0To255) {
    // 255 stored as 100 and 0 stored as 60 show that any byte passes argument reading and
    // set_quality then clamps it. 90.0 and 9e1 are refused although their values are whole.
    struct Case {
        const char* args;
        std::optional<const char*> stored;  // the answer, or none for an argument error
    } cases[] = {
        {R"({"value": 255})", "100"},  // reaches set_quality, which keeps 60..100
        {R"({"value": 0})", "60"},
        {R"({"value": 75})", "75"},
        {R"({"value": -0})", "60"},
        {R"({"value": 256})", std::nullopt},
        {R"({"value": -1})", std::nullopt},
        {R"({"value": 90.5})", std::nullopt},
        {R"({"value": 90.0})", std::nullopt},
        {R"({"value": 9e1})", std::nullopt},
        {R"({"value": "90"})", std::nullopt},
        {R"({"value": true})", std::nullopt},
        {R"({"value": null})", std::nullopt},
        {R"({"value": [90]})", std::nullopt},
        {R"({"value": {}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"Value": 90})", std::nullopt},
        {R"({"value": 300, "value": 70})", "70"},  // a key given twice counts with its last value
    };
    for (const Case& c : cases) {
        // Resets the settings so that `before` is the default quality, and so a refused case can
        // be shown to leave it unchanged.
        store_settings(app, Settings{});
        const std::uint8_t before = current_settings(app).quality;
        // The shell reads the page's argument text the same way.
        Answer a = call("set_quality", json::Value::parse(c.args));
        ASSERT_TRUE(a.handled);
        ASSERT_EQ(a.replies, 1) << c.args;
        if (c.stored) {
            ASSERT_TRUE(*a.reply) << c.args << ": " << a.reply->error().text();
            EXPECT_EQ(**a.reply, *c.stored) << c.args;
        } else {
            ASSERT_FALSE(*a.reply) << c.args;
            EXPECT_NE(a.reply->error().text().find("set_quality"), std::string::npos)
                << a.reply->error().text();
            EXPECT_NE(a.reply->error().text().find("value"), std::string::npos)
                << a.reply->error().text();
            EXPECT_EQ(current_settings(app).quality, before) << c.args;
        }
    }
}

// Missing, number, null and array values for a text argument are each refused. A null area passes
// for copy_image, so those errors name `name`.
TEST_F(Dispatch, TextArgumentsAreRequiredAndMustBeTexts) {
    struct Case {
        const char* command;
        const char* args;
        const char* argument;
    } cases[] = {
        {"gear_image", R"({})", "url"},
        {"gear_image", R"({"url": 12})", "url"},
        {"gear_image", R"({"url": null})", "url"},
        {"copy_image", R"({})", "name"},
        {"copy_image", R"({"area": null})", "name"},
        {"copy_image", R"({"area": null, "name": ["x"]})", "name"},
    };
    for (const Case& c : cases) {
        Answer a = call(c.command, json::Value::parse(c.args));
        ASSERT_TRUE(a.handled);
        ASSERT_EQ(a.replies, 1);
        ASSERT_FALSE(*a.reply) << c.command << c.args;
        EXPECT_NE(a.reply->error().text().find(c.command), std::string::npos)
            << a.reply->error().text();
        EXPECT_NE(a.reply->error().text().find(c.argument), std::string::npos)
            << a.reply->error().text();
    }
}

TEST_F(Dispatch, GearImageRefusesAUrlOfAnotherHostBeforeAnyDownload) {
    // The host is checked before any download, so the inline pool answers with this error at once.
    Answer a = call("gear_image", {{"url", "https://example.com/a.png"}});
    ASSERT_EQ(a.replies, 1);
    ASSERT_FALSE(*a.reply);
    EXPECT_EQ(a.reply->error().text(), "取得できない画像URLです");
}

TEST_F(Dispatch, SynchronousCommandsAnswerAtOnce) {
    Answer settings = call("settings");
    ASSERT_EQ(settings.replies, 1);
    ASSERT_TRUE(*settings.reply);
    EXPECT_EQ(json::Value::parse(**settings.reply)["count"], 1);

    Answer cached = call("cached_schedule");
    ASSERT_EQ(cached.replies, 1);
    ASSERT_TRUE(*cached.reply);
    EXPECT_EQ(**cached.reply, "null");  // nothing stored yet

    Answer close = call("close_quality");
    ASSERT_EQ(close.replies, 1);
    EXPECT_EQ(**close.reply, "null");
}

TEST_F(Dispatch, ContextMenuPopsUpOverTheCallingWindow) {
    Answer a = call("context_menu");
    ASSERT_EQ(a.replies, 1);
    ASSERT_TRUE(*a.reply) << a.reply->error().text();
    EXPECT_EQ(**a.reply, "null");
    // The fake records each popup with the window's name first. A failure set under "popup_menu"
    // makes the next popup fail, and its text becomes the answer unchanged.
    ASSERT_EQ(app.popups.size(), 1u);
    EXPECT_EQ(app.popups[0].first, "main");

    app.failures["popup_menu"] = "no pointer";
    Answer failed = call("context_menu");
    ASSERT_FALSE(*failed.reply);
    EXPECT_EQ(failed.reply->error().text(), "no pointer");
}

TEST_F(Dispatch, AnAsynchronousCommandIsAnsweredByItsTask) {
    // A pool that keeps its jobs: the dispatcher returns before the answer.
    class HeldPool : public FakeApplication {
    public:
        using FakeApplication::FakeApplication;
        Status spawn(std::function<void()> job) override {
            jobs.push_back(std::move(job));
            return {};
        }
        std::vector<std::function<void()>> jobs;
    } held{dir.path()};
    auto window = held.add_window("main");

    int replies = 0;
    shell::CommandRequest request;
    request.name = "gear_image";
    request.args = json::Value::object();
    request.window = window;
    request.reply = [&](Result<shell::JsonText>) { ++replies; };
    EXPECT_TRUE(dispatch_command(request));
    // No reply yet shows that the answer comes from the task and not from dispatch_command.
    // Running the kept job, which refuses the missing url, gives exactly one.
    EXPECT_EQ(replies, 0);
    ASSERT_EQ(held.jobs.size(), 1u);
    held.jobs[0]();
    EXPECT_EQ(replies, 1);
}

TEST_F(Dispatch, ATaskLeavesOnlyItsBlockingRestToTheBlockingPool) {
    // Both pools keep their jobs, so each step's pool is seen.
    class TwoPools : public FakeApplication {
    public:
        using FakeApplication::FakeApplication;
        Status spawn(std::function<void()> job) override {
            tasks.push_back(std::move(job));
            return {};
        }
        Status spawn_blocking(std::function<void()> job) override {
            blocking.push_back(std::move(job));
            return {};
        }
        std::vector<std::function<void()>> tasks, blocking;
    } pools{dir.path()};
    auto window = pools.add_window("main");
    // A 4×4 RGB picture (4 * 4 * 3 = 48 bytes) so that copy_image's capture succeeds.
    window->capture_result = RgbPicture{4, 4, std::vector<std::uint8_t>(4 * 4 * 3, 9)};

    struct Case {
        const char* command;
        const char* args;
        bool blocks;         // whether the task hands a rest to the blocking pool
        const char* answer;  // a part of the answer or its error text; null: the rest is not run
    };
    // Arguments are read inside the task, so a refused argument still makes one task and no
    // blocking job.
    const Case cases[] = {
        {"gear_image", R"({"url": "https://elsewhere.example/a.png"})", true,
         "取得できない画像URLです"},
        // Its rest would go to the network.
        {"refresh_schedule", "{}", true, nullptr},
        {"copy_image", R"({"name": "x"})", true, "null"},
        {"context_menu", "{}", false, "null"},
        // A refused argument is answered by the task itself.
        {"gear_image", "{}", false, "url"},
        {"copy_image", R"({"area": true})", false, "area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args);
        pools.tasks.clear();
        pools.blocking.clear();
        auto reply = std::make_shared<std::optional<Result<shell::JsonText>>>();
        shell::CommandRequest request;
        request.name = c.command;
        request.args = json::Value::parse(c.args);
        request.window = window;
        request.reply = [reply](Result<shell::JsonText> r) { *reply = std::move(r); };
        ASSERT_TRUE(dispatch_command(request));
        ASSERT_EQ(pools.tasks.size(), 1u);
        // Whatever the command, dispatch_command itself queues exactly one job on the task pool
        // and none on the blocking pool.
        EXPECT_TRUE(pools.blocking.empty());
        pools.tasks[0]();
        ASSERT_EQ(pools.blocking.size(), c.blocks ? 1u : 0u);
        // A command with a blocking rest has not answered once its task ends; one without it has
        // answered inside the task.
        EXPECT_EQ(reply->has_value(), !c.blocks);
        // Cases with no expected answer stop here, so refresh_schedule's network rest never runs.
        if (!c.answer) continue;
        if (c.blocks) pools.blocking[0]();
        ASSERT_TRUE(reply->has_value());
        const Result<shell::JsonText>& r = **reply;
        const std::string text = r ? *r : r.error().text();
        EXPECT_NE(text.find(c.answer), std::string::npos) << text;
    }
}

TEST_F(Dispatch, ACommandWhoseThreadIsRefusedIsAnsweredWithTheSystemsText) {
    // Refused on the UI thread (the task's thread) or on the task's own thread (its blocking
    // rest): either way one answer with the system's text, and the next call runs once threads
    // are back.
    constexpr const char* REFUSAL = "Resource temporarily unavailable";
    struct Case {
        const char* command;
        const char* args;
        const char* next_answer;  // a part of the next call's answer; null: its rest is not run
    };
    const Case cases[] = {
        // Its rest would go to the network.
        {"refresh_schedule", "{}", nullptr},
        {"gear_image", R"({"url": "https://elsewhere.example/a.png"})", "取得できない画像URLです"},
        {"copy_image", R"({"name": "x"})", "null"},
    };
    main->capture_result = RgbPicture{4, 4, std::vector<std::uint8_t>(4 * 4 * 3, 9)};
    // Member pointers choose which refusal field to set, so each case runs once with the task
    // spawn refused and once with the blocking spawn refused.
    for (auto refused : {&FakeApplication::refused_tasks, &FakeApplication::refused_blocking}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) +
                         (refused == &FakeApplication::refused_tasks ? " task" : " blocking"));
            app.*refused = REFUSAL;
            Answer a = call(c.command, json::Value::parse(c.args));
            EXPECT_TRUE(a.handled);
            ASSERT_EQ(a.replies, 1);
            ASSERT_FALSE(*a.reply);
            EXPECT_EQ(a.reply->error().text(), REFUSAL);
            (app.*refused).reset();
            if (!c.next_answer) continue;
            Answer next = call(c.command, json::Value::parse(c.args));
            ASSERT_EQ(next.replies, 1);
            const std::string text = *next.reply ? **next.reply : next.reply->error().text();
            EXPECT_NE(text.find(c.next_answer), std::string::npos) << text;
        }
    }
}

TEST_F(Dispatch, CopyImageRefusesAnAreaOfAnotherShapeBeforeAnyCapture) {
    // An array area must hold exactly four elements. The object cases show {} reported as missing
    // `x` and {x, y, width} as missing `height`.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"area": true, "name": "x"})", "invalid type: boolean, expected struct Area"},
        {R"({"area": [10, 20, 100], "name": "x"})",
         "invalid length 3, expected struct Area with 4 elements"},
        {R"({"area": [10, 20, 100, 50, 1], "name": "x"})",
         "invalid length 5, expected fewer elements in array"},
        {R"({"area": {"x": 1, "y": 2, "width": 3}, "name": "x"})", "missing field `height`"},
        {R"({"area": {}, "name": "x"})", "missing field `x`"},
        {R"({"area": {"x": "1", "y": 2, "width": 3, "height": 4}, "name": "x"})",
         "field `x`: expected a number, found string"},
        // `area` is read before `name`.
        {R"({"area": "all"})", "invalid type: string, expected struct Area"},
    };
    // Any case that reached the capture would fail with a different text, so matching errors show
    // the area was checked first.
    main->capture_result = fail("must not be captured");
    for (const auto& [args, reason] : cases) {
        Answer a = call("copy_image", json::Value::parse(args));
        ASSERT_EQ(a.replies, 1) << args;
        ASSERT_FALSE(*a.reply) << args;
        EXPECT_EQ(a.reply->error().text(),
                  std::string("コマンド copy_image の引数 area が不正です: ") + reason);
    }
    // A refused argument is answered without a log line.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "logs"));
}

TEST_F(Dispatch, CopyImageWithoutAnAreaCopiesTheWholeWidget) {
    // 30×20, so [0, 0, 30, 20] covers the whole widget, the same as no area. An empty name is
    // accepted.
    main->capture_result = RgbPicture{30, 20, std::vector<std::uint8_t>(30 * 20 * 3, 200)};
    for (const char* args : {R"({"name": "a"})", R"({"area": null, "name": "b"})",
                             R"({"area": [0, 0, 30, 20], "name": ""})"}) {
        // Cleared before each call so the check sees this call's copy and not an earlier one.
        app.clipboard.reset();
        Answer a = call("copy_image", json::Value::parse(args));
        ASSERT_EQ(a.replies, 1);
        ASSERT_TRUE(*a.reply) << args << ": " << a.reply->error().text();
        EXPECT_EQ(**a.reply, "null");
        EXPECT_TRUE(app.clipboard) << args;
    }
    // The copy failed after its arguments were read: answered and logged.
    main->capture_result = fail("no view");
    Answer a = call("copy_image", json::Value::parse(R"({"name": "c"})"));
    ASSERT_FALSE(*a.reply);
    // The answer carries the capture error behind 画面の取り込み; the log line puts 画像のコピーに失敗しました before
    // that same text.
    EXPECT_EQ(a.reply->error().text(), "画面の取り込み: no view");
    EXPECT_NE(testing::read_file(dir.path() / "data" / "logs" / "corvanta.log")
                  .value_or("")
                  .find("画像のコピーに失敗しました: 画面の取り込み: no view"),
              std::string::npos);
}

}  // namespace
}  // namespace corvanta
