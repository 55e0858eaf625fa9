#include "net/streaming.h"

#include <fmt/format.h>

namespace helper::net {

// This build has no screen capture wired into the session yet: fail the start of streaming
// the way a failed capture probe does, so the session ends with an honest error.
boost::asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>> start_streaming(
    StreamingInputs inputs) {
    Error error =
        Error("이 빌드에는 화면 캡처 기능이 없습니다").context("화면을 캡처할 수 없습니다");
    send_diag(inputs.diag, fmt::format("화면 캡처 시작 실패: {}", error.full_text()));
    co_return fail(std::move(error));
}

}  // namespace helper::net
