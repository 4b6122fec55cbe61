/*
 * Checks `copy_image`. It returns a job that captures a window, optionally crops the capture,
 * encodes a JPEG at the quality in the shared settings, and saves it into the per-user temporary
 * export folder. It then offers the file and the picture on the clipboard, and answers and logs
 * any failure. The `Copier` fixture registers settings on a fake application, adds a window whose
 * capture gives a fixed picture, and reads back the log, the folder and the clipboard. Further
 * fakes drop the capture job, never answer it, or throw from the clipboard call, to show that each
 * path still ends with an answer. The last tests drive `wait_for_capture` directly on a future.
 */
#include "capture/copy_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "capture/bitmap.h"
#include "capture/clipboard_payloads.h"
#include "capture/image_codec.h"
#include "support/fake_shell.h"
#include "window/shared_settings.h"

namespace corvanta::capture {
namespace {

namespace fs = std::filesystem;
using testing::FakeApplication;
using testing::FakeWindow;
using testing::read_file;
using testing::TempDir;

constexpr const char* LOG_PREFIX = "画像のコピーに失敗しました: ";

// A 244 × 84 capture with some detail, so that the JPEG's size follows its quality.
RgbPicture capture_picture() {
    // Each channel is a different function of x and y, so neighbouring pixels differ. The
    // arithmetic wraps modulo 256 when it is cast to a byte.
    RgbPicture picture{244, 84, {}};
    for (std::uint32_t y = 0; y < 84; ++y)
        for (std::uint32_t x = 0; x < 244; ++x)
            picture.pixels.insert(picture.pixels.end(), {std::uint8_t(x * 7 ^ y * 13),
                                                         std::uint8_t(x * y), std::uint8_t(x + y)});
    return picture;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// An application with window `main` whose capture gives `capture_picture()`.
class Copier {
public:
    Copier() {
        register_settings(app, Settings{});
        main->capture_result = capture_picture();
    }

    // Builds the per-user folder name under the fake application's temporary directory, the same
    // way the export names it, so the tests can find the saved JPEG.
    fs::path folder() const { return dir.path() / "tmp" / fmt::format("Corvanta-{}", ::geteuid()); }

    std::string log() const {
        return read_file(dir.path() / "data" / "logs" / "corvanta.log").value_or("");
    }

    std::vector<std::string> exported() const {
        std::vector<std::string> names;
        std::error_code ignored;
        // The error_code overload is used, so a missing folder gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(folder(), ignored))
            names.push_back(e.path().filename());
        return names;
    }

    // Returns the bytes of the first clipboard format with the given MIME type. When there is
    // none, it records a test failure and returns a static empty vector, so the returned reference
    // stays valid.
    const std::vector<std::uint8_t>& offered(std::string_view type) const {
        for (const auto& format : *app.clipboard)
            if (format.mime_type == type) return format.bytes;
        static const std::vector<std::uint8_t> none;
        ADD_FAILURE() << "no " << type << " on the clipboard";
        return none;
    }

    // The failure answered, after checking that it went to the log once and nothing was offered.
    std::string failure(Status copied) {
        EXPECT_FALSE(copied);
        if (copied) return {};
        // The expected log line is the fixed prefix, then the error text, then a newline.
        EXPECT_NE(log().find(LOG_PREFIX + copied.error().text() + "\n"), std::string::npos)
            << log();
        EXPECT_FALSE(app.clipboard);
        return copied.error().text();
    }

    TempDir dir;
    FakeApplication app{dir.path()};
    std::shared_ptr<FakeWindow> main = app.add_window("main");
};

class CopyImage : public ::testing::Test, public Copier {};

TEST_F(CopyImage, SavesTheWholeCaptureAndOffersFileAndPicture) {
    // `copy_image` only builds the job; the trailing call runs it and yields the Status.
    ASSERT_TRUE(copy_image(main, std::nullopt, "Corvanta_0315-0100_3件")());

    const fs::path file = folder() / "Corvanta_0315-0100_3件.jpg";
    auto jpeg = read_file(file);
    ASSERT_TRUE(jpeg);
    auto picture = decode_jpeg_rgb(bytes_of(*jpeg));
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(picture->width, 244u);
    EXPECT_EQ(picture->height, 84u);

    ASSERT_TRUE(app.clipboard);
    std::vector<std::string> types;
    for (const auto& format : *app.clipboard) types.push_back(format.mime_type);
    // The two file forms come first, then the two pictures, in exactly this order.
    EXPECT_EQ(types, (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files",
                                               "image/png", "image/bmp"}));
    EXPECT_EQ(offered("text/uri-list"), bytes_of(uri_list(file.native())));
    EXPECT_EQ(offered("x-special/gnome-copied-files"), bytes_of(gnome_copied_files(file.native())));
    // Both pictures hold the pixels of the saved JPEG.
    auto png = decode_png_rgb(offered("image/png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixels, picture->pixels);
    EXPECT_EQ(offered("image/bmp"), bitmap_file(device_independent_bitmap(*picture)));
    EXPECT_EQ(app.clipboard_attempts, 1);
    EXPECT_EQ(log(), "");
}

TEST_F(CopyImage, CropsToTheArea) {
    // The edges round to columns 11 through 111 (round(10.5) = 11, round(110.5) = 111) and rows 0
    // through 50, which gives a 100 × 50 picture.
    ASSERT_TRUE(copy_image(main, Area{10.5, 0.4, 100, 50}, "card")());
    auto picture = decode_jpeg_rgb(bytes_of(*read_file(folder() / "card.jpg")));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 100u);
    EXPECT_EQ(picture->height, 50u);
}

TEST_F(CopyImage, EncodesAtTheQualityOfTheSharedSettings) {
    store_settings(app, Settings{.quality = 60});
    ASSERT_TRUE(copy_image(main, std::nullopt, "low")());
    store_settings(app, Settings{.quality = 100});
    ASSERT_TRUE(copy_image(main, std::nullopt, "high")());
    // The settings are stored again between the two runs, so each run reads the quality that is
    // current when it runs. The detailed picture makes quality 60 give a smaller file than quality
    // 100.
    EXPECT_LT(read_file(folder() / "low.jpg")->size(), read_file(folder() / "high.jpg")->size());
}

TEST_F(CopyImage, RetriesTheClipboardWhileAnotherProgramHoldsIt) {
    // The fake refuses the first three attempts, so the fourth attempt succeeds.
    app.clipboard_refusals = 3;
    ASSERT_TRUE(copy_image(main, std::nullopt, "x")());
    EXPECT_EQ(app.clipboard_attempts, 4);
    EXPECT_TRUE(app.clipboard);
}

TEST_F(CopyImage, GivesUpOnTheClipboardAfterElevenAttemptsAndKeepsTheFile) {
    app.clipboard_refusals = 100;
    // After eleven refused attempts the job answers with the error, but the JPEG saved before the
    // clipboard step stays in the folder.
    EXPECT_EQ(failure(copy_image(main, std::nullopt, "x")()),
              "クリップボード: the clipboard is held by another program");
    EXPECT_EQ(app.clipboard_attempts, 11);
    EXPECT_EQ(exported(), std::vector<std::string>{"x.jpg"});
}

TEST(CopyImageFailure, BeforeTheClipboardLeavesNoFile) {
    struct Case {
        const char* what;
        std::function<void(Copier&)> arrange;
        std::optional<Area> area;
        std::string expected;  // the whole text, or its beginning when it ends with ": "
    };
    // Every case fails before the clipboard step, so no JPEG may be left behind. The area case
    // starts at x = 244, just right of the 244-pixel-wide picture.
    const Case cases[] = {
        {"a failed capture", [](Copier& c) { c.main->capture_result = fail("the view is gone"); },
         std::nullopt, "画面の取り込み: the view is gone"},
        {"an area outside the picture", [](Copier&) {}, Area{244, 0, 10, 10},
         "コピーする範囲が画面の外にあります"},
        {"no temporary folder", [](Copier& c) { c.app.failures["temp_dir"] = "no such folder"; },
         std::nullopt, "一時フォルダ: no such folder"},
        {"an export folder that is a file",
         [](Copier& c) {
             // A plain file takes the folder's place. Only the start of the message is checked,
             // because the rest of it names the path.
             fs::create_directories(c.folder().parent_path());
             std::ofstream(c.folder()) << "x";
         },
         std::nullopt, "一時フォルダ: "},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh Copier with its own temporary directory, so one case's leftovers
        // cannot affect the next.
        Copier copier;
        c.arrange(copier);
        std::string text = copier.failure(copy_image(copier.main, c.area, "x")());
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(text.starts_with(c.expected)) << c.what << ": " << text;
        else
            EXPECT_EQ(text, c.expected) << c.what;
        EXPECT_FALSE(fs::exists(copier.folder() / "x.jpg")) << c.what;
    }
}

// The UI thread drops the capture closure without running it (its loop has ended).
class DroppingApplication : public FakeApplication {
public:
    using FakeApplication::FakeApplication;
    // Assigning null destroys the job without running it, so whatever the job holds for the
    // waiting side goes away without a result.
    void post_to_ui(std::function<void()> job) override { job = nullptr; }
};

// The web view releases the completion without calling it.
class SilentWindow : public FakeWindow {
public:
    using FakeWindow::FakeWindow;
    void capture_picture(CaptureDone done) override { done = nullptr; }
};

// A clipboard whose owner call ends abnormally.
class ThrowingApplication : public FakeApplication {
public:
    using FakeApplication::FakeApplication;
    Status set_clipboard(shell::ClipboardContent) override {
        throw std::runtime_error("the clipboard service broke down");
    }
};

TEST(CopyImageFailure, ACaptureThatCanNeverAnswerEndsTheWaitWithTheTimeOutText) {
    constexpr const char* TIME_OUT = "画面の取り込みが時間内に終わりませんでした";
    {
        // The UI thread never runs the capture job here. The wait still ends with the time-out
        // text, and that text is logged once.
        TempDir dir;
        DroppingApplication app(dir.path());
        auto window = app.add_window("main");
        window->capture_result = capture_picture();
        EXPECT_EQ(copy_image(window, std::nullopt, "x")().error().text(), TIME_OUT);
        // The first 20 characters of the log line come before the prefix and are not checked.
        EXPECT_EQ(read_file(dir.path() / "data" / "logs" / "corvanta.log").value_or("").substr(20),
                  fmt::format("{}{}\n", LOG_PREFIX, TIME_OUT));
    }
    {
        // Here the capture is started, but its completion is destroyed without being called.
        TempDir dir;
        FakeApplication app(dir.path());
        auto window = std::make_shared<SilentWindow>(app, "main");
        EXPECT_EQ(copy_image(window, std::nullopt, "x")().error().text(), TIME_OUT);
    }
}

TEST(CopyImageFailure, AnAbnormalEndOfTheExportIsAnsweredAndLogged) {
    TempDir dir;
    ThrowingApplication app(dir.path());
    auto window = app.add_window("main");
    window->capture_result = capture_picture();
    // The exception thrown from the clipboard call becomes the error text and is logged with the
    // same prefix.
    auto copied = copy_image(window, std::nullopt, "x")();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text(), "the clipboard service broke down");
    EXPECT_NE(read_file(dir.path() / "data" / "logs" / "corvanta.log")
                  .value_or("")
                  .find("画像のコピーに失敗しました: the clipboard service broke down"),
              std::string::npos);
}

// The wait on its own. A wait that should end early is given an hour, so that ending for its own
// reason is told apart from the limit.
constexpr auto AN_HOUR = std::chrono::hours(1);
constexpr const char* TIME_OUT = "画面の取り込みが時間内に終わりませんでした";

TEST(WaitForCapture, TakesTheResultSetOnAnotherThreadAndPassesAnErrorOnUnchanged) {
    const CaptureResult results[] = {RgbPicture{1, 1, {1, 2, 3}}, fail("画面の取り込み: no view")};
    for (const CaptureResult& sent : results) {
        std::promise<CaptureResult> result;
        std::future<CaptureResult> capture = result.get_future();
        // The value is set from another thread while the wait blocks. The hour-long limit cannot
        // run out first.
        std::thread ui([&] { result.set_value(sent); });
        auto got = wait_for_capture(std::move(capture), AN_HOUR);
        ui.join();
        ASSERT_EQ(got.has_value(), sent.has_value());
        if (got)
            EXPECT_EQ(got->pixels, sent->pixels);
        else
            EXPECT_EQ(got.error().text(), sent.error().text());
    }
}

TEST(WaitForCapture, EndsAtOnceWithTheTimeOutTextWhenThePromiseGoesWithoutAResult) {
    auto result = std::make_shared<std::promise<CaptureResult>>();
    std::future<CaptureResult> capture = result->get_future();
    // The promise is shared and released on another thread after 20 ms. Destroying it without a
    // value breaks the promise, and the wait reports that with the time-out text.
    std::thread dropper([r = std::move(result)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.reset();
    });
    auto got = wait_for_capture(std::move(capture), AN_HOUR);
    dropper.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), TIME_OUT);
}

// The web view answers only when the test says so.
class LateWindow : public FakeWindow {
public:
    using FakeWindow::FakeWindow;
    // Keeps the completion instead of calling it, so the test can answer after the wait has given
    // up.
    void capture_picture(CaptureDone done) override { pending = std::move(done); }
    CaptureDone pending;
};

TEST(WaitForCapture, GivesTheTimeOutTextWhenNothingArrivesInTimeAndDropsALateResult) {
    TempDir dir;
    FakeApplication app(dir.path());
    LateWindow window(app, "main");
    auto result = std::make_shared<std::promise<CaptureResult>>();
    std::future<CaptureResult> capture = result->get_future();
    // The window keeps a completion that sets the shared promise. Because the promise outlives the
    // future, setting a value after the wait has gone does not throw.
    capture_preview(window, std::move(result));

    auto got = wait_for_capture(std::move(capture), std::chrono::milliseconds(30));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), TIME_OUT);
    // Nobody waits any more: the picture goes nowhere, without an error on the UI thread.
    ASSERT_TRUE(window.pending);
    EXPECT_NO_THROW(window.pending(capture_picture()));
}

}  // namespace
}  // namespace corvanta::capture
