#include "net/injector_thread.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "common/log.h"
#include "injector/injector.h"

namespace helper::net {
namespace {

Result<std::unique_ptr<injector::Injector>> start_injector() {
    auto facility = injector::open_input_facility();
    if (!facility) {
        return fail(injector::input_open_error(std::move(facility.error())));
    }
    auto size = (*facility)->main_display_size();
    if (!size) {
        // The facility closes as it goes out of scope here.
        return fail(std::move(size.error()).context("화면 크기를 읽지 못했습니다"));
    }
    logging::info(logging::TARGET_INJECTOR,
                  fmt::format("화면 크기 {}x{}", size->width, size->height));
    return std::make_unique<injector::Injector>(std::move(*facility), *size,
                                                injector::take_clipboard());
}

}  // namespace

void injector_thread(InputReceiver events) {
    auto started = start_injector();
    if (!started) {
        logging::error(logging::TARGET_NET,
                       fmt::format("입력 장치 열기 실패: {}", started.error().full_text()));
        return;
    }
    injector::Injector& injector = **started;
    while (auto event = events.recv_blocking()) {
        // A failure concerns this one event; the next one is applied as usual.
        (void)injector.apply(*event);
    }
    // Leaving releases the keys still held, then the facility and the clipboard close.
}

}  // namespace helper::net
