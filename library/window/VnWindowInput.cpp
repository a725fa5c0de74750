// Keyboard and mouse state as the main window's messages leave it: which
// keys and buttons are held, where the pointer is and the wheel notches not
// yet read. The window procedure feeds it; the public queries read it.
#include <windowsx.h>

#include <cstring>

#include "Vantle.h"
#include "window/VnWindow.h"

WindowInputState WindowInput;

namespace {

constexpr int kWheelNotch = WHEEL_DELTA;

int ButtonOfMessage(UINT message, int* down);

}  // namespace

// ---- What the window procedure tells

void ResetWindowInput() { std::memset(&WindowInput, 0, sizeof(WindowInput)); }

void ReleaseHeldInput() {
  std::memset(WindowInput.keys, 0, sizeof(WindowInput.keys));
  WindowInput.buttons = 0;
}

void RecordInputMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      WindowInput.keys[wParam & 0xFF] = 1;
      return;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      WindowInput.keys[wParam & 0xFF] = 0;
      return;
    case WM_MOUSEWHEEL:
      WindowInput.wheel += GET_WHEEL_DELTA_WPARAM(wParam);
      return;
    default:
      break;
  }
  int down = 0;
  const int button = ButtonOfMessage(message, &down);
  if (button == 0 && message != WM_MOUSEMOVE) return;
  WindowInput.clientX = GET_X_LPARAM(lParam);
  WindowInput.clientY = GET_Y_LPARAM(lParam);
  if (button != 0) WindowInput.buttons = down ? (WindowInput.buttons | button) : (WindowInput.buttons & ~button);
}

// ---- Public queries

int32_t IsKeyDown(int32_t key) {
  if (key < 0 || key > 255 || !MainWindowExists()) return 0;
  return WindowInput.keys[key];
}

int32_t QueryKeyboard(uint8_t state[256]) {
  if (state == nullptr) return -1;
  if (!MainWindowExists()) {
    std::memset(state, 0, 256);
    return 0;
  }
  std::memcpy(state, WindowInput.keys, 256);
  return 0;
}

int32_t GetMousePosition(int32_t* x, int32_t* y) {
  int32_t sx = 0, sy = 0;
  const int exists = MainWindowExists();
  if (exists) {
    // Full screen shows the screen letterboxed on the display; the window
    // mode scales it by the window scale.
    const RECT client = GetClientScreenRect();
    if (GetWindowModeFlag() ||
        ScreenPointFromWindowPoint(client.left + WindowInput.clientX, client.top + WindowInput.clientY, &sx, &sy) != 0) {
      double scaleX = 1.0, scaleY = 1.0;
      GetWindowScale(&scaleX, &scaleY);
      sx = static_cast<int32_t>(WindowInput.clientX / scaleX);
      sy = static_cast<int32_t>(WindowInput.clientY / scaleY);
    }
  }
  if (x != nullptr) *x = sx;
  if (y != nullptr) *y = sy;
  return exists ? 0 : -1;
}

int32_t GetMouseButtons() { return MainWindowExists() ? WindowInput.buttons : 0; }

int32_t ReadMouseWheel() {
  if (!MainWindowExists()) return 0;
  const int notches = WindowInput.wheel / kWheelNotch;  // toward zero: a part notch waits
  WindowInput.wheel -= notches * kWheelNotch;
  return notches;
}

namespace {

int ButtonOfMessage(UINT message, int* down) {
  switch (message) {
    case WM_LBUTTONDOWN: *down = 1; return VN_MOUSE_LEFT;
    case WM_LBUTTONUP: *down = 0; return VN_MOUSE_LEFT;
    case WM_RBUTTONDOWN: *down = 1; return VN_MOUSE_RIGHT;
    case WM_RBUTTONUP: *down = 0; return VN_MOUSE_RIGHT;
    case WM_MBUTTONDOWN: *down = 1; return VN_MOUSE_MIDDLE;
    case WM_MBUTTONUP: *down = 0; return VN_MOUSE_MIDDLE;
    default: return 0;
  }
}

}  // namespace
