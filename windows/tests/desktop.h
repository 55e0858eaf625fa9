#pragma once

// Test helpers for the Wine desktop: windows the tests own, message pumping and running
// the X tools (Wine starts Unix programs given by their Z: path).

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

// Runs a Unix command line through /bin/sh and returns its exit code,
// or -1 when it could not be started. Its standard output goes to `output` when given.
int run_unix(const std::string& command_line, std::string* output = nullptr);

// Handles the messages waiting for this thread's windows for about `ms` milliseconds.
void pump_messages(unsigned ms);

// A top-most popup window without frame that shows a fixed BGRA picture at a fixed place.
class PictureWindow {
  public:
    PictureWindow(int x, int y, int width, int height, std::vector<std::uint8_t> bgra);
    ~PictureWindow();
    PictureWindow(const PictureWindow&) = delete;
    PictureWindow& operator=(const PictureWindow&) = delete;

    HWND handle() const { return window_; }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    int width_;
    int height_;
    std::vector<std::uint8_t> bgra_;
    HWND window_ = nullptr;
};

}  // namespace wintest
