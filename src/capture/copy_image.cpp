/*
 * Copies a captured page picture to the clipboard in two phases. copy_image posts capture_preview
 * to the UI thread, which sets a shared promise. It then returns a closure that waits on the
 * matching future and runs export_capture: crop and encode, save the file, then fill the
 * clipboard. The future is taken before the promise is posted, so the closure still gets the
 * answer if the capture finishes first. Every failure in the closure, whether returned or thrown,
 * is logged and returned.
 */
#include "capture/copy_image.h"

#include <fmt/format.h>

#include "capture/copy_to_clipboard.h"
#include "capture/encode_capture.h"
#include "capture/export_folder.h"
#include "shell/application.h"
#include "shell/page_window.h"
#include "shell/write_log.h"
#include "window/shared_settings.h"

namespace corvanta::capture {

namespace {

// A blocking step that throws ends the copy with the exception's text, like any other failure.
template <typename Step>
auto guarded(Step step) -> decltype(step()) {
    return failing_on_throw(step, "画像のコピーが異常終了しました");
}

}  // namespace

void capture_preview(shell::PageWindow& window,
                     std::shared_ptr<std::promise<CaptureResult>> result) {
    window.capture_picture([result = std::move(result)](CaptureResult picture) {
        // The context label is added to the failed capture's error. A successful picture passes
        // through unchanged.
        result->set_value(with_context(std::move(picture), "画面の取り込み"));
    });
}

CaptureResult wait_for_capture(std::future<CaptureResult> capture,
                               std::chrono::milliseconds limit) {
    constexpr const char* TIMED_OUT = "画面の取り込みが時間内に終わりませんでした";
    // With the default 5000 ms limit, a capture that answers after 6 s gives the time-out text.
    // Its late value is lost with this future.
    if (capture.wait_for(limit) != std::future_status::ready) return fail(TIMED_OUT);
    try {
        // get throws future_error when the promise was destroyed without a value.
        return capture.get();
    } catch (const std::future_error&) {
        // Broken: the capture was dropped without an answer and never will give one.
        return fail(TIMED_OUT);
    }
}

Status export_capture(shell::Application& app, RgbPicture picture, const std::optional<Area>& area,
                      std::string_view name, std::uint8_t quality) {
    auto encoded = TRY(encode_capture(std::move(picture), area, quality));

    auto temp = TRY(with_context(app.temp_dir(), "一時フォルダ"));
    auto path = TRY(save_capture(temp, name, encoded.jpeg));
    return with_context(copy_to_clipboard(app, path, encoded.bitmap, encoded.png),
                        "クリップボード");
}

CopyRest copy_image(std::shared_ptr<shell::PageWindow> window, std::optional<Area> area,
                    std::string name) {
    shell::Application& app = window->app();
    // The quality is read once, when the command runs, so a settings change during the wait does
    // not affect this copy.
    const std::uint8_t quality = current_settings(app).quality;

    auto result = std::make_shared<std::promise<CaptureResult>>();
    // get_future may be called only once, so the future is taken here, before the promise moves
    // into the UI task.
    auto capture = std::make_shared<std::future<CaptureResult>>(result->get_future());
    app.post_to_ui([window, result = std::move(result)]() mutable {
        capture_preview(*window, std::move(result));
    });

    return [window = std::move(window), area, name = std::move(name), quality,
            capture = std::move(capture)]() -> Status {
        // An immediately called lambda lets each early return from TRY land in done, so the log
        // below sees every failure.
        Status done = [&]() -> Status {
            // The future is moved into the wait, so the first run of the closure uses it up.
            auto picture = TRY(guarded([&] { return wait_for_capture(std::move(*capture)); }));
            return guarded([&] {
                return export_capture(window->app(), std::move(picture), area, name, quality);
            });
        }();
        if (!done)
            write_log(window->app(),
                      fmt::format("画像のコピーに失敗しました: {}", done.error().text()));
        return done;
    };
}

}  // namespace corvanta::capture
