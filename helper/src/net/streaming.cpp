#include "net/streaming.h"

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "capture/capture_thread.h"
#include "screen/screen_grabber.h"

namespace helper::net {
namespace {

// Opens the screen once and grabs one picture, so that a locked or missing desktop fails
// here with a clear message. The grabber and the picture are released before returning.
Result<void> probe_screen() {
    auto grabber = screen::ScreenGrabber::open();
    if (!grabber) {
        return fail(std::move(grabber.error()).context("화면을 캡처할 수 없습니다"));
    }
    std::vector<std::uint8_t> picture;
    auto grabbed = (*grabber)->grab(picture);
    // Closed before the result is looked at, so the trial grabber is gone on both paths before the
    // capture thread starts.
    grabber->reset();
    if (!grabbed) {
        return fail(std::move(grabbed.error())
                        .context("화면을 가져오지 못했습니다. 화면이 잠겨 있지 않은지 확인하고 "
                                 "다시 실행해 주세요"));
    }
    return {};
}

void name_this_thread() {
#if defined(_WIN32)
    // kernel32 exports SetThreadDescription from Windows 10 1607 on, but mingw-w64's headers
    // do not declare it: it is looked up, and an older Windows leaves the thread unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
        if (FARPROC found = GetProcAddress(kernel, "SetThreadDescription"); found != nullptr) {
            reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found))(GetCurrentThread(),
                                                                             L"capture");
        }
    }
#else
    pthread_setname_np(pthread_self(), "capture");
#endif
}

// Starts the thread "capture" (default stack size), detached.
Result<void> start_capture_thread(FrameSender frames, StreamContext stream) {
    try {
        std::thread([frames = std::move(frames), stream = std::move(stream)]() mutable {
            name_this_thread();
            capture::capture_thread(std::move(frames), std::move(stream),
                                    capture::default_capture_deps());
        }).detach();
    } catch (const std::system_error& error) {
        return fail(Error(error.code().message()).context("캡처 스레드를 만들지 못했습니다"));
    }
    return {};
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>> start_streaming(
    StreamingInputs inputs) {
    auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);

    Result<void> capture = probe_screen();
    if (capture) {
        capture = start_capture_thread(std::move(frames_tx), inputs.stream);
    }
    if (!capture) {
        send_diag(inputs.stream.diag,
                  fmt::format("화면 캡처 시작 실패: {}", capture.error().full_text()));
        co_return fail(std::move(capture.error()));
    }

    // Named, not a braced temporary in the co_await: GCC 12 destroys such a temporary twice.
    rtc::PeerInputs peer_inputs{std::move(inputs.ice_servers), inputs.signals, std::move(frames_rx),
                                inputs.stream, inputs.workers};
    auto peer = co_await rtc::create_peer(std::move(peer_inputs));
    if (!peer) {
        send_diag(inputs.stream.diag,
                  fmt::format("화면 연결 시작 실패: {}", peer.error().full_text()));
        co_return fail(std::move(peer.error()));
    }
    co_return std::move(*peer);
}

}  // namespace helper::net
