// The Windows program with its window: the page in WebView2 over the same
// core as the headless program.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return 0;
}
