// The program file's shape without its modules: a GUI-subsystem executable with the icon
// group and the stack reservation of the real one. It opens no window and ends at once; the
// resource tests read it as a file.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return 0;
}
