#pragma once

// Turns the agent's keyframe requests (RTCP picture loss indication and full intra request)
// into KeyframeFlag.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/channel.h"
#include "common/session_types.h"

namespace helper::rtc {

// One received RTCP datagram (a compound packet), already decrypted.
using RtcpDatagram = std::vector<std::uint8_t>;
using RtcpSender = Sender<RtcpDatagram>;
using RtcpReceiver = Receiver<RtcpDatagram>;

enum class RtcpKind : std::uint8_t { KeyframeRequest, Other };

// The kinds of the packets of one compound datagram, in order. Walking stops at the first
// packet whose header is not valid RTCP.
std::vector<RtcpKind> classify_rtcp(std::span<const std::uint8_t> datagram);

// Reads datagrams until the stack closes the channel (the sender is gone). Every keyframe
// request sets `keyframe`; the 1st and every 20th is reported on `diag`.
boost::asio::awaitable<void> rtcp_reader_task(RtcpReceiver rtcp, KeyframeFlag keyframe,
                                              DiagSender diag);

}  // namespace helper::rtc
