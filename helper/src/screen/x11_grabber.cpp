// The X11 screen grabber: the root window of the display's default screen (the X screen is
// the primary screen, origin 0,0), copied through MIT-SHM into one shared image, or through
// XGetSubImage into one client-side image when shared memory is not available.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "screen/pixel_convert.h"
#include "screen/screen_grabber.h"
#include "screen/x11_grabber.h"
#include "x11/error_trap.h"

namespace helper::screen {
namespace {

using x11::DisplayPtr;

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// A System V shared-memory segment attached to this process. It is marked for removal as soon
// as the X server has attached it too, so it disappears with the process whatever happens.
class ShmSegment {
  public:
    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() { reset(); }

    bool create(std::size_t bytes) {
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            return false;
        }
        void* address = shmat(info_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
            info_.shmid = -1;
            return false;
        }
        info_.shmaddr = static_cast<char*>(address);
        info_.readOnly = False;
        return true;
    }
    void mark_for_removal() {
        if (info_.shmid >= 0) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
        }
    }
    void reset() {
        if (info_.shmaddr != nullptr) {
            shmdt(info_.shmaddr);
            info_.shmaddr = nullptr;
        }
        mark_for_removal();
        info_.shmid = -1;
    }
    XShmSegmentInfo* info() { return &info_; }

  private:
    XShmSegmentInfo info_{0, -1, nullptr, False};
};

// The text of an X error the grabber's own requests caused.
std::string x_error_text(const x11::XErrorRecord& error) {
    return fmt::format("X 오류 {} ({})", error.text, error.code);
}

class X11Grabber final : public ScreenGrabber {
  public:
    X11Grabber(CaptureArea area, DisplayPtr display, Window root, ImagePtr image,
               std::unique_ptr<ShmSegment> shm, std::unique_ptr<std::uint8_t[]> local_pixels)
        : ScreenGrabber(area),
          display_(std::move(display)),
          root_(root),
          shm_(std::move(shm)),
          local_pixels_(std::move(local_pixels)),
          image_(std::move(image)) {}

    ~X11Grabber() override {
        if (shm_) {
            XShmDetach(display_.get(), shm_->info());
            XSync(display_.get(), False);
        }
        if (image_) {
            // The pixels belong to the segment or to local_pixels_, not to Xlib.
            image_->data = nullptr;
        }
    }

    Result<void> grab(std::vector<std::uint8_t>& rgba) override {
        const auto w = static_cast<std::size_t>(width());
        const auto h = static_cast<std::size_t>(height());
        const std::uint64_t required = std::uint64_t{w} * h * 4;
        if (rgba.size() != required) {
            rgba.resize(required);
        }
        auto native = grab_native();
        if (!native) {
            return fail(std::move(native.error()));
        }
        bgrx_to_rgba(native->data, native->stride, rgba.data(), w, h);
        return {};
    }

    bool lends_native_pixels() const override { return true; }

    Result<NativePixels> grab_native() override {
        // Both requests wait for their reply, so an error they caused has been trapped by
        // the time they return.
        bool copied = false;
        if (shm_) {
            copied = XShmGetImage(display_.get(), root_, image_.get(), 0, 0, AllPlanes) != 0;
        } else {
            copied = XGetSubImage(display_.get(), root_, 0, 0, static_cast<unsigned>(width()),
                                  static_cast<unsigned>(height()), AllPlanes, ZPixmap, image_.get(),
                                  0, 0) != nullptr;
        }
        const auto error = x11::take_error(display_.get());
        if (!copied || error) {
            return fail(Error(error ? x_error_text(*error)
                                    : std::string("X 서버가 화면 내용을 주지 않았습니다"))
                            .context(std::string(GRAB_FAILED)));
        }
        if (image_->data == nullptr) {
            return fail(std::string(CAPTURE_BUFFER_EMPTY));
        }
        return NativePixels{reinterpret_cast<std::uint8_t*>(image_->data),
                            static_cast<std::size_t>(image_->bytes_per_line)};
    }

    std::optional<ScreenPoint> cursor_position() override {
        Window root_return = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_.get(), root_, &root_return, &child, &root_x, &root_y, &win_x,
                           &win_y, &mask)) {
            return std::nullopt;  // the pointer is on another screen
        }
        return ScreenPoint{root_x, root_y};
    }

  private:
    // Destroyed in reverse order: the image, its pixels, the segment, then the connection.
    DisplayPtr display_;
    Window root_;
    std::unique_ptr<ShmSegment> shm_;
    std::unique_ptr<std::uint8_t[]> local_pixels_;
    ImagePtr image_;
};

// Only 32-bit little-endian pixels laid out as B, G, R, X are taken as they are; anything else
// is reported instead of being converted wrongly.
Result<void> check_format(const XImage& image) {
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst || image.red_mask != 0xFF0000 ||
        image.green_mask != 0xFF00 || image.blue_mask != 0xFF) {
        return fail(fmt::format("지원하지 않는 화면 픽셀 형식(깊이 {}, {}비트)", image.depth,
                                image.bits_per_pixel));
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<ScreenGrabber>> open_x11_grabber(const char* display_name,
                                                        X11CopyPath path) {
    DisplayPtr display = x11::open_display(display_name);
    if (!display) {
        const char* name = display_name != nullptr ? display_name : std::getenv("DISPLAY");
        return fail(Error(fmt::format("X 디스플레이 \"{}\" 에 연결하지 못했습니다",
                                      name != nullptr ? name : ""))
                        .context(std::string(SCREEN_DEVICE_FAILED)));
    }
    Display* d = display.get();
    const int screen = DefaultScreen(d);
    const int width = DisplayWidth(d, screen);
    const int height = DisplayHeight(d, screen);
    if (width <= 0 || height <= 0) {
        return fail(std::string(SCREEN_SIZE_UNKNOWN));
    }
    const Window root = RootWindow(d, screen);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    const CaptureArea area{0, 0, width, height};
    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);

    if (path == X11CopyPath::SharedMemory && XShmQueryExtension(d)) {
        auto shm = std::make_unique<ShmSegment>();
        ImagePtr image(XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                       shm->info(), w, h));
        if (image) {
            if (auto format = check_format(*image); !format) {
                return fail(std::move(format.error()).context(std::string(CAPTURE_BITMAP_FAILED)));
            }
            const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * h;
            if (shm->create(bytes)) {
                image->data = shm->info()->shmaddr;
                bool attached = XShmAttach(d, shm->info()) != 0;
                XSync(d, False);
                attached = !x11::take_error(d) && attached;
                shm->mark_for_removal();
                if (attached) {
                    return std::make_unique<X11Grabber>(area, std::move(display), root,
                                                        std::move(image), std::move(shm), nullptr);
                }
            }
            // A server on another machine cannot attach our memory: fall through to the
            // plain image request.
            image->data = nullptr;
        }
    }

    // One client-side image that XGetSubImage fills frame after frame.
    const int bitmap_pad = 32;
    ImagePtr image(XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, w, h,
                                bitmap_pad, 0));
    if (!image) {
        return fail(Error("XCreateImage 실패").context(std::string(CAPTURE_BITMAP_FAILED)));
    }
    if (auto format = check_format(*image); !format) {
        return fail(std::move(format.error()).context(std::string(CAPTURE_BITMAP_FAILED)));
    }
    auto pixels =
        std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(image->bytes_per_line) * h);
    image->data = reinterpret_cast<char*>(pixels.get());
    return std::make_unique<X11Grabber>(area, std::move(display), root, std::move(image), nullptr,
                                        std::move(pixels));
}

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::open() {
    return open_x11_grabber(nullptr, X11CopyPath::SharedMemory);
}

}  // namespace helper::screen
