/* A plain Windows window of one colour that reports what reaches it, one JSON object a line on
 * standard output, in the same form as testwin.py does under X:
 *     {"ev":"ready","window":handle}                 once shown
 *     {"ev":"press"|"release","button":n,"x":screen x,"y":screen y}
 *     {"ev":"wheel","button":4|5|6|7}                X's button numbers: up, down, left, right
 *     {"ev":"key","keysym":name,"char":text}         each key press with the characters it made
 *     {"ev":"keyup","keysym":name}
 * A click activates it, as a desktop does, so that the keys that follow come to it.
 *
 *     wine testwin_win.exe --geometry 400x300+760+390 --colour '#ffff00'
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* A high surrogate waiting for its low half (each half comes as a character of its own). */
static WCHAR pending_high;

static void put_json_string(const char* utf8) {
    putchar('"');
    for (const unsigned char* p = (const unsigned char*)utf8; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            printf("\\%c", *p);
        } else if (*p < 0x20) {
            printf("\\u%04x", *p);
        } else {
            putchar(*p);
        }
    }
    putchar('"');
}

/* UTF-16 units to UTF-8, keeping a lone high surrogate back for the next call. */
static void to_utf8(const WCHAR* units, int count, char* out, int out_size) {
    WCHAR joined[64];
    int n = 0;
    if (pending_high != 0 && n < 63) {
        joined[n++] = pending_high;
        pending_high = 0;
    }
    for (int i = 0; i < count && n < 63; ++i) {
        joined[n++] = units[i];
    }
    if (n > 0 && joined[n - 1] >= 0xD800 && joined[n - 1] <= 0xDBFF) {
        pending_high = joined[--n];
    }
    int written = WideCharToMultiByte(CP_UTF8, 0, joined, n, out, out_size - 1, NULL, NULL);
    out[written > 0 ? written : 0] = '\0';
}

static void keysym_name(WPARAM vk, char* out, size_t size) {
    if (vk >= '0' && vk <= '9') {
        snprintf(out, size, "%c", (char)vk);
    } else if (vk >= 'A' && vk <= 'Z') {
        snprintf(out, size, "%c", GetKeyState(VK_SHIFT) < 0 ? (char)vk : (char)(vk - 'A' + 'a'));
    } else {
        const char* name = NULL;
        switch (vk) {
            case VK_RETURN:
                name = "Return";
                break;
            case VK_TAB:
                name = "Tab";
                break;
            case VK_BACK:
                name = "BackSpace";
                break;
            case VK_ESCAPE:
                name = "Escape";
                break;
            case VK_SPACE:
                name = "space";
                break;
            case VK_SHIFT:
            case VK_LSHIFT:
                name = "Shift_L";
                break;
            case VK_RSHIFT:
                name = "Shift_R";
                break;
            case VK_CONTROL:
            case VK_LCONTROL:
                name = "Control_L";
                break;
            case VK_MENU:
            case VK_LMENU:
                name = "Alt_L";
                break;
            case VK_LEFT:
                name = "Left";
                break;
            case VK_RIGHT:
                name = "Right";
                break;
            case VK_UP:
                name = "Up";
                break;
            case VK_DOWN:
                name = "Down";
                break;
            case VK_PACKET:
                name = "packet";
                break;
            default:
                break;
        }
        if (name != NULL) {
            snprintf(out, size, "%s", name);
        } else {
            snprintf(out, size, "vk_%02X", (unsigned)vk);
        }
    }
}

static void emit_button(const char* ev, int button, HWND hwnd, LPARAM lp) {
    POINT pt = {(short)LOWORD(lp), (short)HIWORD(lp)};
    ClientToScreen(hwnd, &pt);
    printf("{\"ev\":\"%s\",\"button\":%d,\"x\":%ld,\"y\":%ld}\n", ev, button, pt.x, pt.y);
    fflush(stdout);
}

static void emit_key(const char* ev, WPARAM vk, const char* chars) {
    char name[32];
    keysym_name(vk, name, sizeof name);
    printf("{\"ev\":\"%s\",\"keysym\":", ev);
    put_json_string(name);
    if (chars != NULL) {
        printf(",\"char\":");
        put_json_string(chars);
    }
    printf("}\n");
    fflush(stdout);
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
            SetForegroundWindow(hwnd);
            SetFocus(hwnd);
            emit_button("press",
                        msg == WM_LBUTTONDOWN   ? 1
                        : msg == WM_MBUTTONDOWN ? 2
                                                : 3,
                        hwnd, lp);
            return 0;
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP:
            emit_button("release", msg == WM_LBUTTONUP ? 1 : msg == WM_MBUTTONUP ? 2 : 3, hwnd, lp);
            return 0;
        case WM_MOUSEWHEEL:
            printf("{\"ev\":\"wheel\",\"button\":%d}\n", GET_WHEEL_DELTA_WPARAM(wp) > 0 ? 4 : 5);
            fflush(stdout);
            return 0;
        case WM_MOUSEHWHEEL:
            printf("{\"ev\":\"wheel\",\"button\":%d}\n", GET_WHEEL_DELTA_WPARAM(wp) > 0 ? 7 : 6);
            fflush(stdout);
            return 0;
        case WM_CHAR:
        case WM_SYSCHAR: {
            /* A character without its key press (the loop below takes those with theirs). */
            WCHAR unit = (WCHAR)wp;
            char text[16];
            to_utf8(&unit, 1, text, sizeof text);
            if (text[0] != '\0') {
                printf("{\"ev\":\"key\",\"keysym\":\"\",\"char\":");
                put_json_string(text);
                printf("}\n");
                fflush(stdout);
            }
            return 0;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP:
            emit_key("keyup", wp, NULL);
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

/* A key press and the characters TranslateMessage makes of it, as one event. */
static void key_press(const MSG* msg) {
    TranslateMessage(msg);
    WCHAR units[16];
    int count = 0;
    MSG ch;
    while (count < 16 && PeekMessageW(&ch, msg->hwnd, WM_CHAR, WM_CHAR, PM_REMOVE)) {
        units[count++] = (WCHAR)ch.wParam;
    }
    while (count < 16 && PeekMessageW(&ch, msg->hwnd, WM_SYSCHAR, WM_SYSCHAR, PM_REMOVE)) {
        units[count++] = (WCHAR)ch.wParam;
    }
    char text[64];
    to_utf8(units, count, text, sizeof text);
    emit_key("key", msg->wParam, text);
}

int main(int argc, char** argv) {
    int w = 400, h = 300, x = 760, y = 390;
    unsigned colour = 0xffff00;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--geometry") == 0) {
            if (sscanf(argv[i + 1], "%dx%d+%d+%d", &w, &h, &x, &y) != 4) {
                fprintf(stderr, "bad geometry %s\n", argv[i + 1]);
                return 2;
            }
        } else if (strcmp(argv[i], "--colour") == 0) {
            colour = (unsigned)strtoul(argv[i + 1] + (argv[i + 1][0] == '#'), NULL, 16);
        }
    }
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_CROSS);
    wc.hbrBackground =
        CreateSolidBrush(RGB((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff));
    wc.lpszClassName = L"NorvTestWindow";
    if (!RegisterClassW(&wc)) {
        fprintf(stderr, "RegisterClass failed: %lu\n", GetLastError());
        return 1;
    }
    /* A popup without a frame: the client area is the whole window, at the given place. */
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"norv test window", WS_POPUP, x, y, w, h,
                                NULL, NULL, instance, NULL);
    if (hwnd == NULL) {
        fprintf(stderr, "CreateWindow failed: %lu\n", GetLastError());
        return 1;
    }
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd);
    printf("{\"ev\":\"ready\",\"window\":%llu}\n", (unsigned long long)(UINT_PTR)hwnd);
    fflush(stdout);

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            key_press(&msg);
            continue;
        }
        DispatchMessageW(&msg);
    }
    return 0;
}
