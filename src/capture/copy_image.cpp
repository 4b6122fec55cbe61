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

void capture_preview(shell::PageWindow& window, CaptureSender sender) {
    window.capture_png([second = CaptureSender(sender)](CaptureResult png) {
        png = with_context(std::move(png), "画面の取り込み");
        // The wait may have ended already; the result is then dropped.
        second.send(std::move(png));
    });
}

Status export_capture(shell::Application& app, std::span<const std::uint8_t> png,
                      const std::optional<Area>& area, std::string_view name,
                      std::uint8_t quality) {
    auto encoded = TRY(encode_capture(png, area, quality));

    auto temp = TRY(with_context(app.temp_dir(), "一時フォルダ"));
    auto path = TRY(save_capture(temp, name, encoded.jpeg));
    return with_context(copy_to_clipboard(app, path, encoded.bitmap, encoded.png),
                        "クリップボード");
}

CopyRest copy_image(std::shared_ptr<shell::PageWindow> window, std::optional<Area> area,
                    std::string name) {
    shell::Application& app = window->app();
    const std::uint8_t quality = current_settings(app).quality;

    auto [sender, receiver] = make_capture_channel();
    app.post_to_ui([window, to_wait = std::move(sender)]() mutable {
        capture_preview(*window, std::move(to_wait));
    });

    return [window = std::move(window), area, name = std::move(name), quality,
            waiting = std::make_shared<CaptureReceiver>(std::move(receiver))]() -> Status {
        Status done = [&]() -> Status {
            auto png = TRY(guarded([&] { return wait_for_capture(std::move(*waiting)); }));
            return guarded([&] { return export_capture(window->app(), png, area, name, quality); });
        }();
        if (!done)
            write_log(window->app(), fmt::format("画像のコピーに失敗しました: {}", done.error()));
        return done;
    };
}

}  // namespace corvanta::capture
