#include "net/tasks.h"

#include <utility>

#include "common/log.h"
#include "protocol/messages.h"

namespace helper::net {

boost::asio::awaitable<void> ws_writer_task(WsHalf sending, OutgoingReceiver queue) {
    while (auto message = co_await queue.recv()) {
        std::string text = protocol::write_client_message(*message);
        // After a failed write the messages still queued are given up.
        if (!co_await sending->write_text(std::move(text))) {
            break;
        }
    }
    // Closing the queue first makes every later send fail instead of piling up.
    queue.reset();
    sending.reset();
}

boost::asio::awaitable<void> ws_reader_task(std::shared_ptr<WsStream> stream, Sender<WsItem> items,
                                            Receiver<ReadCredit> credits) {
    // The session ends at the close frame, not when the server gets round to closing the
    // connection after it.
    stream->on_close_frame([&items] { items.send(WsItem{WsItem::Kind::End, {}}); });
    while (co_await credits.recv()) {
        auto frame = co_await stream->read();
        if (!frame) {
            items.send(WsItem{WsItem::Kind::Failed, frame.error().full_text()});
            break;
        }
        if (frame->closed) {
            items.send(WsItem{WsItem::Kind::End, {}});
            break;
        }
        const auto kind = frame->text ? WsItem::Kind::Text : WsItem::Kind::Binary;
        if (!items.send(WsItem{kind, std::move(frame->data)})) {
            break;
        }
    }
    stream->on_close_frame({});
}

boost::asio::awaitable<void> diag_forward_task(DiagReceiver lines, OutgoingSender outgoing) {
    while (auto line = co_await lines.recv()) {
        // Logged first, because the next statement moves the text away.
        logging::info(logging::TARGET_NET, *line);
        outgoing.send(protocol::client::Diag{std::move(*line)});
    }
    lines.reset();
    outgoing.reset();
}

boost::asio::awaitable<void> signal_forward_task(SignalReceiver signals, OutgoingSender outgoing) {
    while (auto payload = co_await signals.recv()) {
        outgoing.send(protocol::client::Signal{std::move(*payload)});
    }
    signals.reset();
    outgoing.reset();
}

}  // namespace helper::net
