// The two settings of the headless backend: VN_HEADLESS_DESKTOP (the
// monitors of the in-process desktop) and VN_HEADLESS_SCRIPT (timed input).
// Both parsers only look inside the given text and report the first error
// with its position (1-based character) and a reason.
#pragma once

#include "../user_internal.h"

#include <string>
#include <string_view>
#include <vector>

namespace vn::headless {

inline constexpr const char* kDefaultDesktop = "1920x1080@60,dpi=96,bits=32,taskbar=bottom:40";

struct ParseError {
  size_t position = 0;  // 1-based; one past the end for a missing part
  size_t item = 0;      // script item, 1-based (0 for the desktop)
  std::string reason;
  std::string describe() const;  // "position 12 (item 2): reason"
};

enum class TaskbarEdge { None, Bottom, Top, Left, Right };

struct HeadlessMonitor {
  user::DisplayMode mode;   // the mode the desktop starts with
  int dpi = 96;
  TaskbarEdge taskbarEdge = TaskbarEdge::None;
  int taskbarThickness = 0;
  POINT position{0, 0};
  std::vector<user::DisplayMode> modes;  // ascending, including the starting mode
};

bool parseDesktop(std::string_view text, std::vector<HeadlessMonitor>* monitors, ParseError* error);

// The monitor as Win32 describes it, with the given current mode.
user::MonitorDesc describeMonitor(const HeadlessMonitor& monitor, size_t index, const user::DisplayMode& current);
RECT taskbarRectOf(const HeadlessMonitor& monitor, const RECT& monitorRect);

enum class ScriptAction { Char, Key, KeyDown, KeyUp, Mouse, Button, Wheel, Shot, Deactivate, Activate, Minimize, Restore, Close };

struct ScriptItem {
  bool afterMilliseconds = false;  // @MS; else after N presented frames
  uint32_t when = 0;
  ScriptAction action = ScriptAction::Close;
  uint32_t codePoint = 0;          // char
  std::string argument;            // key or button name, or shot path
  int x = 0, y = 0;                // mouse: the client point; wheel: x the notches
  bool down = false;               // button: pressed (else released)
  size_t position = 0;             // where the item starts, for messages
};

bool parseScript(std::string_view text, std::vector<ScriptItem>* items, ParseError* error);

}  // namespace vn::headless
