/*
 * Brings the process up in a fixed order and then gives this thread to the window. Logging is
 * installed first, so that the start line and later events have a destination. Two channels join
 * the window to the detached network thread, commands going one way and states the other. Fonts
 * are prepared on another thread, and the window's callbacks collect them through references to
 * locals here, which must therefore last until run_native returns.
 */
#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "common/log.h"
#include "main/app.h"
#include "main/gui.h"
#include "main/logging_setup.h"
#include "main/logo.h"
#include "main/platform.h"
#include "main/texts.h"

namespace helper {
namespace {

constexpr int EXIT_FATAL = 101;
constexpr int WINDOW_WIDTH = 420;
constexpr int WINDOW_HEIGHT = 340;

int fatal(const Error& error) {
    std::fputs(fmt::format("tavik-remote: 시작하지 못했습니다: {}\n", error.full_text()).c_str(),
               stderr);
    return EXIT_FATAL;
}

}  // namespace

int run_program(NetworkLoop loop) {
    const auto dir = with_context(platform::temp_directory(), "임시 폴더를 알 수 없습니다");
    if (!dir) {
        return fatal(dir.error());
    }
    auto file = logging::open_log_file(*dir);
    if (!file) {
        return fatal(file.error());
    }
    // Held for the life of the process and never used to stop the writer.
    const auto writer = logging::LogWriter::start(std::move(*file));
    if (!writer) {
        return fatal(writer.error());
    }
    logging::install_pipeline(
        logging::LogFilter::from_variable(std::getenv(logging::LOG_FILTER_VARIABLE)), *writer);
    gui::route_toolkit_errors();
    platform::set_dpi_awareness();
    logging::info(logging::TARGET_APP, texts::START_LINE);

    auto [commands_tx, commands_rx] = make_channel<UiCommand>();
    auto [status_tx, status_rx] = make_channel<UiState>();
    try {
        std::thread(
            [loop = std::move(loop)](CommandReceiver commands, StatusSender status) {
                network_thread(std::move(commands), std::move(status), loop);
            },
            std::move(commands_rx), std::move(status_tx))
            .detach();
    } catch (const std::system_error& e) {
        return fatal(Error(e.what()).context("네트워크 스레드를 시작하지 못했습니다"));
    }

    // Reading the font file and baking its glyphs overlaps with making the window; ImGui's
    // context is made only once the atlas is ready.
    const auto atlas = std::make_unique<ImFontAtlas>();
    // Declared after the atlas on purpose: the future from std::async waits for its task when
    // destroyed, so on an early exit the atlas is not freed while glyphs are still being baked
    // into it.
    auto fonts = std::async(std::launch::async, FontBook::prepare, std::ref(*atlas), 1.0f);

    gui::WindowOptions options{WINDOW_WIDTH, WINDOW_HEIGHT, false, window_icon(logo_png()),
                               [&fonts, &atlas] {
                                   // wait() leaves the result in the future for the creator below,
                                   // whose get() can take it only once.
                                   fonts.wait();
                                   return atlas.get();
                               }};
    // Mutable because the call moves both channel ends out, so it can serve a single window only.
    auto creator = [&fonts, commands = std::move(commands_tx),
                    status = std::move(status_rx)](gui::CreationContext& context) mutable {
        return create_app(context, std::move(commands), std::move(status), fonts.get());
    };
    const auto result =
        gui::run_native(std::string(texts::APP_TITLE), std::move(options), std::move(creator));
    if (!result) {
        std::fputs(fmt::format("Error: {}\n", result.error().full_text()).c_str(), stderr);
        return 1;
    }
    return 0;
}

}  // namespace helper
