// The CLIPBOARD selection on X: a small owner on a connection and thread of its own that
// answers other programs' requests until its text is replaced or the handle is dropped.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/sequence_checker.h"
#include "injector/injector.h"
#include "x11/error_trap.h"

namespace helper::injector {
namespace {

using Clock = std::chrono::steady_clock;

// A requestor that stops reading an incremental transfer is given up after this long.
constexpr auto kTransferIdleLimit = std::chrono::seconds(10);
// set_text waits this long for the owner thread to report on its text before it returns a failure.
constexpr auto kOwnerAnswerLimit = std::chrono::seconds(5);

// Owns one file descriptor, with -1 for none. Declaring the moves removes the copies, so two
// objects cannot close the same descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the old descriptor to the source, whose destructor closes it.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Walks the text one character at a time and writes one byte for each, with '?' where Latin-1 has
// no equivalent. C3 A9 gives (3 << 6) | 0x29 = 0xE9, while the three bytes E2 82 AC become a
// single '?'. The input is expected to be valid UTF-8.
std::string to_latin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 1) {
            out += static_cast<char>(lead);
        } else if (length == 2 && i + 1 < utf8.size()) {
            const unsigned value =
                ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            // Two bytes reach up to U+07FF, but Latin-1 ends at 0xFF: C4 80 gives 0x100 and so
            // becomes '?'.
            out += value <= 0xFF ? static_cast<char>(value) : '?';
        } else {
            out += '?';
        }
        i += length;
    }
    return out;
}

class X11Clipboard final : public Clipboard {
  public:
    X11Clipboard(x11::DisplayPtr display, Fd wake_read, Fd wake_write)
        : display_(std::move(display)),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        // take_ownership waits for a PropertyNotify on this window; without this mask the server
        // would not send it and the wait would not end.
        XSelectInput(d, window_, PropertyChangeMask);
        const std::array<const char*, 7> names{"CLIPBOARD",
                                               "TARGETS",
                                               "TIMESTAMP",
                                               "UTF8_STRING",
                                               "TEXT",
                                               "INCR",
                                               "_HELPER_CLIPBOARD_TIME"};
        std::array<Atom, 7> atoms{};
        XInternAtoms(d, const_cast<char**>(names.data()), names.size(), False, atoms.data());
        clipboard_ = atoms[0], targets_ = atoms[1], timestamp_ = atoms[2];
        utf8_string_ = atoms[3], text_ = atoms[4], incr_ = atoms[5], stamp_ = atoms[6];
        // The largest property one request carries; larger texts go incrementally.
        chunk_ = static_cast<std::size_t>(XMaxRequestSize(d)) * 4 - 1024;
        XSync(d, False);
        // Started last, because run() uses the window, the atoms and chunk_ without a lock.
        thread_ = std::thread([this] { run(); });
    }

    ~X11Clipboard() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        // The owner thread may be in a poll without a timeout, so setting stop_ alone would leave
        // the join below waiting.
        wake();
        thread_.join();
        XDestroyWindow(display_.get(), window_);
        XSync(display_.get(), False);
    }

    // Leaves the text in pending_ and waits for the owner thread to reach its ticket. If tickets 1
    // and 2 are issued before the thread looks, it takes only the second text and sets done_ to 2;
    // the first caller then sees 2 > 1 and reports success.
    Result<> set_text(std::string_view utf8) override {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++requested_;
        pending_ = std::string(utf8);
        lock.unlock();
        wake();
        lock.lock();
        // The owner may have answered before the lock was taken again; the predicate is tested
        // before waiting, so that notification is not missed.
        if (!answered_.wait_for(lock, kOwnerAnswerLimit, [&] { return done_ >= ticket; })) {
            return fail("the clipboard owner did not answer");
        }
        if (done_ > ticket) {
            return {};  // a later text replaced this one
        }
        return result_;
    }

  private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        // Shared with text_data_ or held alone, so a transfer finishes with the text it began with
        // even if the clipboard changes meanwhile.
        std::shared_ptr<const std::string> data;
        std::size_t offset = 0;
        bool finished = false;  // every byte written; the empty closing chunk is next
        Clock::time_point last_activity;
    };

    Display* dpy() const { return display_.get(); }

    void wake() {
        // The result can be ignored when the pipe is full: the bytes already in it will wake the
        // poll.
        const char byte = 1;
        (void)!write(wake_write_.get(), &byte, 1);
    }

    void run() {
        NORV_DCHECK_ON_SEQUENCE(owner_thread_);
        for (;;) {
            while (XPending(dpy()) > 0) {
                XEvent event;
                XNextEvent(dpy(), &event);
                handle(event);
            }
            drop_idle_transfers();
            std::array<pollfd, 2> fds{
                {{ConnectionNumber(dpy()), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
            const int timeout_ms = transfers_.empty() ? -1 : 1000;
            if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (read(wake_read_.get(), buffer, sizeof buffer) > 0) {
                }
            }
            std::unique_lock lock(mutex_);
            if (stop_) {
                return;
            }
            if (pending_) {
                std::string text = std::move(*pending_);
                pending_.reset();
                const std::uint64_t ticket = requested_;
                lock.unlock();
                Result<> taken = take_ownership(std::move(text));
                lock.lock();
                result_ = std::move(taken);
                done_ = ticket;
                answered_.notify_all();
            }
        }
    }

    Result<> take_ownership(std::string text) {
        NORV_DCHECK_ON_SEQUENCE(owner_thread_);
        // Ownership needs a real server time: a zero-length append to our own property makes
        // the server send a PropertyNotify that carries one.
        XChangeProperty(dpy(), window_, stamp_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XEvent event;
        struct Match {
            Window window;
            Atom atom;
        } match{window_, stamp_};
        XIfEvent(
            dpy(), &event,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                const auto* m = reinterpret_cast<const Match*>(arg);
                return e->type == PropertyNotify && e->xproperty.window == m->window &&
                       e->xproperty.atom == m->atom;
            },
            reinterpret_cast<XPointer>(&match));
        const Time time = event.xproperty.time;
        XSetSelectionOwner(dpy(), clipboard_, window_, time);
        if (XGetSelectionOwner(dpy(), clipboard_) != window_) {
            (void)x11::take_error(dpy());
            return fail("another program holds the clipboard");
        }
        text_data_ = std::make_shared<const std::string>(std::move(text));
        owner_time_ = time;
        return {};
    }

    void handle(const XEvent& event) {
        NORV_DCHECK_ON_SEQUENCE(owner_thread_);
        switch (event.type) {
            case SelectionRequest:
                answer(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard_) {
                    text_data_.reset();  // another program owns the clipboard now
                }
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete) {
                    continue_transfer(event.xproperty.window, event.xproperty.atom);
                }
                break;
            default:
                break;
        }
    }

    // The reply starts as a refusal, with property None, and becomes a success only in a branch
    // that wrote the data. It is sent in both cases, since the requestor is waiting for it.
    void answer(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Obsolete requestors name no property: the target then serves as one.
        const Atom property = request.property == None ? request.target : request.property;
        // A request dated before we became owner was meant for an earlier one: with owner_time_
        // 5000, time 4900 is refused and 5000 is served.
        const bool valid = text_data_ && request.selection == clipboard_ &&
                           (request.time == CurrentTime || request.time >= owner_time_);
        if (valid) {
            const Atom target = request.target;
            if (target == targets_) {
                // Keep this list in step with the branches below, which serve exactly these
                // targets.
                const std::array<Atom, 5> offered{targets_, timestamp_, utf8_string_, XA_STRING,
                                                  text_};
                XChangeProperty(dpy(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                offered.size());
                reply.xselection.property = property;
            } else if (target == timestamp_) {
                // Xlib reads format 32 data as an array of C longs, even where a long has 64 bits.
                const long time = static_cast<long>(owner_time_);
                XChangeProperty(dpy(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&time), 1);
                reply.xselection.property = property;
            } else if (target == utf8_string_ || target == text_) {
                send_data(request.requestor, property, utf8_string_, text_data_);
                reply.xselection.property = property;
            } else if (target == XA_STRING) {
                send_data(request.requestor, property, XA_STRING,
                          std::make_shared<const std::string>(to_latin1(*text_data_)));
                reply.xselection.property = property;
            }
        }
        // Sent after the property is written, because the requestor reads it on receiving this
        // event.
        XSendEvent(dpy(), request.requestor, False, NoEventMask, &reply);
        XSync(dpy(), False);
        (void)x11::take_error(dpy());  // a requestor that vanished meanwhile
    }

    void send_data(Window requestor, Atom property, Atom type,
                   std::shared_ptr<const std::string> data) {
        if (data->size() <= chunk_) {
            XChangeProperty(dpy(), requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data->data()),
                            static_cast<int>(data->size()));
            return;
        }
        // Incremental: announce the size, then write one chunk each time the requestor
        // deletes the property, and an empty one at the end.
        XSelectInput(dpy(), requestor, PropertyChangeMask);
        const long size = static_cast<long>(data->size());
        XChangeProperty(dpy(), requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back({requestor, property, type, std::move(data), 0, false, Clock::now()});
    }

    void continue_transfer(Window window, Atom property) {
        NORV_DCHECK_ON_SEQUENCE(owner_thread_);
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == window && t.property == property;
        });
        if (it == transfers_.end()) {
            return;
        }
        Transfer& t = *it;
        const std::size_t length = std::min(chunk_, t.data->size() - t.offset);
        XChangeProperty(dpy(), window, property, t.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.data->data() + t.offset),
                        static_cast<int>(length));
        t.offset += length;
        t.last_activity = Clock::now();
        const bool failed = (XSync(dpy(), False), x11::take_error(dpy()).has_value());
        if (failed || t.finished) {
            end_transfer(it);
        } else if (t.offset == t.data->size()) {
            t.finished = true;
        }
    }

    void end_transfer(std::list<Transfer>::iterator it) {
        // Copied first, since the erase destroys the transfer. The event mask belongs to the whole
        // window, so it is cleared only when no other transfer to that window remains.
        const Window window = it->requestor;
        transfers_.erase(it);
        const bool still_used =
            std::any_of(transfers_.begin(), transfers_.end(),
                        [&](const Transfer& t) { return t.requestor == window; });
        if (!still_used) {
            XSelectInput(dpy(), window, NoEventMask);
            XSync(dpy(), False);
            (void)x11::take_error(dpy());
        }
    }

    void drop_idle_transfers() {
        NORV_DCHECK_ON_SEQUENCE(owner_thread_);
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            auto next = std::next(it);
            if (now - it->last_activity > kTransferIdleLimit) {
                end_transfer(it);
            }
            it = next;
        }
    }

    x11::DisplayPtr display_;
    Fd wake_read_;
    Fd wake_write_;
    Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8_string_ = 0, text_ = 0, incr_ = 0,
         stamp_ = 0;
    std::size_t chunk_ = 0;

    // Owner thread only.
    SequenceChecker owner_thread_;
    // Owner thread only.
    std::shared_ptr<const std::string> text_data_;
    Time owner_time_ = CurrentTime;
    std::list<Transfer> transfers_;

    // Between set_text and the owner thread.
    std::mutex mutex_;
    std::condition_variable answered_;
    bool stop_ = false;
    std::optional<std::string> pending_;
    // done_ follows requested_ and never passes it; result_ belongs to the ticket in done_.
    std::uint64_t requested_ = 0;
    std::uint64_t done_ = 0;
    Result<> result_;

    std::thread thread_;
};

}  // namespace

std::unique_ptr<Clipboard> take_clipboard() {
    x11::DisplayPtr display = x11::open_display();
    if (!display) {
        return nullptr;
    }
    int fds[2];
    // Without O_NONBLOCK the draining loop in run() would block once the pipe was empty, and
    // wake() could block on a full one.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    return std::make_unique<X11Clipboard>(std::move(display), Fd(fds[0]), Fd(fds[1]));
}

}  // namespace helper::injector
