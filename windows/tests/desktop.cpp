/*
 * Gives the desktop tests three things: a way to run Unix commands from a Wine process, a message
 * pump, and a window with known pixels. The window depends on the pump, because its messages are
 * handled only while the thread that created it runs pump_messages; its constructor and destructor
 * do so themselves. run_unix stands apart and blocks without pumping, so windows of the calling
 * thread do not repaint while it waits.
 */
#include "desktop.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace wintest {

namespace {

std::string windows_path(const std::string& unix_path) {
    std::string path = "Z:" + unix_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int run_unix(const std::string& command_line, std::string* output) {
    // Wine signals a Unix child's handle before the child is done and hands it no Windows
    // pipe, so the command reports its output and then its exit code through files.
    static int counter = 0;
    // The process id separates test programs running at once and the counter separates calls
    // within one, so no call picks up another's status file.
    const std::string base =
        "/tmp/norv-wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // The exit code is written under a temporary name and then renamed, so once the .status file
    // can be seen its content is complete.
    std::string line = "Z:\\bin\\sh -c \"" + command_line + " >" + base + ".out; echo $? >" + base +
                       ".tmp && mv " + base + ".tmp " + base + ".status\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const std::string status_path = windows_path(base + ".status");
    int code = -1;
    // Polls for at least 10 seconds (2000 times 5 ms); if the status never appears, code stays -1.
    for (int i = 0; i < 2000; ++i) {
        if (GetFileAttributesA(status_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // The leading zero keeps stoi from throwing on empty text and does not change the
            // value: "0127" still reads as 127.
            code = std::stoi("0" + read_file(status_path));
            break;
        }
        Sleep(5);
    }
    if (output != nullptr) {
        *output = read_file(windows_path(base + ".out"));
    }
    DeleteFileA(status_path.c_str());
    DeleteFileA(windows_path(base + ".out").c_str());
    return code;
}

void pump_messages(unsigned ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (GetTickCount64() < end);
}

PictureWindow::PictureWindow(int x, int y, int width, int height, std::vector<std::uint8_t> bgra)
    : width_(width), height_(height), bgra_(std::move(bgra)) {
    static const ATOM window_class = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &PictureWindow::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NorvTestPicture";
        return RegisterClassW(&wc);
    }();
    static_cast<void>(window_class);
    window_ =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"NorvTestPicture", L"picture", WS_POPUP,
                        x, y, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    // Messages sent during creation find a null pointer and get default handling; it must be set
    // before ShowWindow so that the first paint finds the picture.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
    pump_messages(300);
}

PictureWindow::~PictureWindow() {
    DestroyWindow(window_);
    pump_messages(50);
}

LRESULT CALLBACK PictureWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PictureWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_PAINT && self != nullptr) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = self->width_;
        // A negative height means top-down rows, matching bgra_, whose first row is the top one.
        info.bmiHeader.biHeight = -self->height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(
            dc, 0, 0, static_cast<DWORD>(self->width_), static_cast<DWORD>(self->height_), 0, 0, 0,
            static_cast<UINT>(self->height_), self->bgra_.data(), &info, DIB_RGB_COLORS);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace wintest
