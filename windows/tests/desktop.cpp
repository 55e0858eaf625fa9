#include "desktop.h"

#include <cstdio>

namespace wintest {

int run_unix(const std::string& command_line, std::string* output) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (output != nullptr && !CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return -1;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (output != nullptr) {
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    std::string line = "Z:\\usr\\bin\\" + command_line;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, output != nullptr,
                                        0, nullptr, nullptr, &startup, &process);
    if (write_end != nullptr) {
        CloseHandle(write_end);
    }
    if (!started) {
        if (read_end != nullptr) {
            CloseHandle(read_end);
        }
        return -1;
    }
    if (output != nullptr) {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            output->append(chunk, got);
        }
        CloseHandle(read_end);
    }
    WaitForSingleObject(process.hProcess, 20000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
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
