/*
 * Checks the temporary directory, processor count and DPI awareness against what Windows itself
 * reports. The directory lookup can be given its GetTempPath function, so a test passes either the
 * real one or a stub of the same signature that returns a long path or fails. Tests that go
 * through the real functions first create a directory, then point TMP at it until the test ends.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main/platform.h"
#include "main/platform_win.h"

namespace {

namespace fs = std::filesystem;
using helper::platform::temp_directory;
using helper::platform::temp_directory_with;

// Sets TMP (which both GetTempPath functions read first) for one test.
class TempVariable {
  public:
    explicit TempVariable(const std::wstring& value) {
        wchar_t old[4096];
        const DWORD length = GetEnvironmentVariableW(L"TMP", old, 4096);
        // The call returns the length without the terminator when the value fits and the needed
        // size with it when it does not, so a result below 4096 means old holds the complete text.
        // Zero covers a missing variable.
        had_ = length > 0 && length < 4096;
        if (had_) {
            old_.assign(old, length);
        }
        SetEnvironmentVariableW(L"TMP", value.c_str());
    }
    // A null value deletes the variable, which restores a process that had no TMP.
    ~TempVariable() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }
    TempVariable(const TempVariable&) = delete;
    TempVariable& operator=(const TempVariable&) = delete;

  private:
    bool had_ = false;
    std::wstring old_;
};

fs::path make_dir(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

TEST(TempDirectory, FollowsTmpWithTrailingSeparator) {
    // The directory is made before TMP changes, because temp_directory_path may read TMP too and
    // must still see the old value.
    const fs::path dir = make_dir(fs::temp_directory_path() / L"norv-temp-short");
    TempVariable tmp(dir.wstring());
    auto found = temp_directory();
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->wstring(), dir.wstring() + L"\\");
    fs::remove(dir);
}

TEST(TempDirectory, PlainGetTempPathWServesAsFallback) {
    const fs::path dir = make_dir(fs::temp_directory_path() / L"norv-temp-fallback");
    TempVariable tmp(dir.wstring());
    auto found = temp_directory_with(&GetTempPathW);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->wstring(), dir.wstring() + L"\\");
    fs::remove(dir);
}

TEST(TempDirectory, FunctionIsGetTempPath2WWhereKernel32HasIt) {
    FARPROC two = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
    const auto chosen = helper::platform::temp_path_function();
    if (two != nullptr) {
        // The two pointers have different function types, so they are compared as plain addresses.
        EXPECT_EQ(reinterpret_cast<void*>(chosen), reinterpret_cast<void*>(two));
    } else {
        EXPECT_EQ(chosen, &GetTempPathW);
    }
}

// An answer longer than the first 512-unit buffer is asked for again with the named size.
DWORD WINAPI long_answer(DWORD size, LPWSTR buffer) {
    static const std::wstring answer = L"C:\\" + std::wstring(700, L'x') + L"\\";
    // Follows the GetTempPathW contract. The answer has 3 + 700 + 1 = 704 characters, so a size of
    // 512 returns 705, the room needed with the terminator. A second call with at least 705 gets
    // the text and returns 704, without the terminator.
    if (size <= answer.size()) {
        return static_cast<DWORD>(answer.size() + 1);
    }
    answer.copy(buffer, answer.size());
    buffer[answer.size()] = L'\0';
    return static_cast<DWORD>(answer.size());
}

DWORD WINAPI failing(DWORD, LPWSTR) {
    // Zero is the failure result of GetTempPathW, with the reason in the last error:
    // ERROR_PATH_NOT_FOUND is 3, hence 0x80070003 in the test below.
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
}

TEST(TempDirectory, LongAnswerGetsALargerBuffer) {
    auto found = temp_directory_with(&long_answer);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->wstring().size(), 704u);
    EXPECT_EQ(found->wstring().back(), L'\\');
}

TEST(TempDirectory, FailureCarriesTheWindowsError) {
    auto found = temp_directory_with(&failing);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().cause().ends_with("(0x80070003)")) << found.error().cause();
}

TEST(Platform, ProcessorCountMatchesSystemInfo) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(helper::platform::processor_count(), info.dwNumberOfProcessors);
    EXPECT_GE(helper::platform::processor_count(), 1u);
}

TEST(Platform, ProcessEndsPerMonitorAware) {
    // DPI awareness belongs to the process, so it stays set for tests that run later.
    helper::platform::set_dpi_awareness();
    helper::platform::set_dpi_awareness();  // refused the second time; no harm done
    // Windows reports per-monitor v2 now; Wine refuses the call and is per-monitor aware
    // from the start.
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
