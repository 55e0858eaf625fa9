// Text on the Windows clipboard as CF_UNICODETEXT.

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/win/hresult_text.h"
#include "injector/injector.h"

namespace helper::injector {
namespace {

// Six tries have five pauses between them, so giving up takes about 25 ms or somewhat more.
constexpr int OPEN_TRIES = 6;
constexpr DWORD OPEN_PAUSE_MS = 5;

struct GlobalFreer {
    void operator()(void* memory) const { GlobalFree(memory); }
};
using GlobalMemory = std::unique_ptr<void, GlobalFreer>;

// Closes the clipboard on every way out of the caller, but only if open() succeeded.
class OpenedClipboard {
  public:
    OpenedClipboard() = default;
    ~OpenedClipboard() {
        if (open_) {
            CloseClipboard();
        }
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;

    // Another program may hold the clipboard for a moment: a few short tries.
    bool open() {
        for (int attempt = 0; attempt < OPEN_TRIES; ++attempt) {
            if (attempt > 0) {
                Sleep(OPEN_PAUSE_MS);
            }
            if (OpenClipboard(nullptr)) {
                open_ = true;
                return true;
            }
        }
        return false;
    }

  private:
    bool open_ = false;
};

class WinClipboard final : public Clipboard {
  public:
    Result<> set_text(std::string_view utf8) override {
        const std::wstring wide = win::to_utf16(utf8);
        // Counts the terminating 0 as well: one Hangul syllable takes (1 + 1) * 2 = 4 bytes, an
        // empty text 2.
        const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
        // The clipboard requires movable memory. It is filled before the clipboard is opened, so
        // others are locked out only briefly and a failed allocation leaves the old contents
        // alone.
        GlobalMemory memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
        if (!memory) {
            return fail(win::last_error().context("could not allocate the clipboard text"));
        }
        void* target = GlobalLock(memory.get());
        if (target == nullptr) {
            return fail(win::last_error().context("could not allocate the clipboard text"));
        }
        std::memcpy(target, wide.c_str(), bytes);  // with the terminating 0
        // The block must be unlocked before it is handed to the clipboard.
        GlobalUnlock(memory.get());

        // Declared after memory and so destroyed first: on failure the clipboard is closed before
        // the block is freed.
        OpenedClipboard clipboard;
        if (!clipboard.open()) {
            return fail(win::last_error().context("the clipboard is held by another program"));
        }
        // From here on the old contents are gone, even if the next step fails.
        if (!EmptyClipboard()) {
            return fail(win::last_error().context("could not empty the clipboard"));
        }
        // Ownership passes only on success. After a failure the block is still ours and
        // GlobalMemory frees it.
        if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) {
            return fail(win::last_error().context("could not put the text on the clipboard"));
        }
        static_cast<void>(memory.release());  // the system owns it now
        return {};
    }
};

}  // namespace

// Does not touch the clipboard yet; each set_text() opens and closes it.
std::unique_ptr<Clipboard> take_clipboard() {
    return std::make_unique<WinClipboard>();
}

}  // namespace helper::injector
