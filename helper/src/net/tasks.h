#pragma once

// The session's detached tasks: the WebSocket writer and reader and the two forwarders.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/channel.h"
#include "common/session_types.h"
#include "net/ws_client.h"

namespace helper::net {

// Writes each queued client message as one text message, flushed before the next is
// taken. Ends silently when the queue is closed and drained, or at the first failed write.
// Runs on the stream's strand.
boost::asio::awaitable<void> ws_writer_task(WsHalf sending, OutgoingReceiver queue);

// What the reader hands to the session: one message; the server's end of the connection
// (its close frame or the end of the stream); or a failure of the connection, whose text
// is in `data`.
struct WsItem {
    enum class Kind { Text, Binary, End, Failed } kind = Kind::End;
    std::string data;
};
struct ReadCredit {};

// Reads one message per credit and hands it over on `items`, so that reads are never
// cancelled (a cancelled read would break the stream the writer still uses). Ends when the
// credits are closed, `items` is closed or the stream ends. Runs on the stream's strand.
boost::asio::awaitable<void> ws_reader_task(std::shared_ptr<WsStream> stream, Sender<WsItem> items,
                                            Receiver<ReadCredit> credits);

// Logs each line at INFO under helper::net, then queues it as a diag message. Ends when every
// sender of the channel is gone and it is drained.
boost::asio::awaitable<void> diag_forward_task(DiagReceiver lines, OutgoingSender outgoing);

// Queues each JSON value as a signal message.
boost::asio::awaitable<void> signal_forward_task(SignalReceiver signals, OutgoingSender outgoing);

}  // namespace helper::net
