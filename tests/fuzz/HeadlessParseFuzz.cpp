// The headless backend's two parsers on arbitrary text: the first byte picks
// the desktop or the script grammar. Each either accepts or names an error
// position inside (or one past) the text; neither reads outside it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "headless_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  vn::headless::ParseError error;
  bool ok;
  if (data[0] & 1) {
    std::vector<vn::headless::HeadlessMonitor> monitors;
    ok = vn::headless::parseDesktop(text, &monitors, &error);
    if (ok && monitors.empty()) __builtin_trap();
  } else {
    std::vector<vn::headless::ScriptItem> items;
    ok = vn::headless::parseScript(text, &items, &error);
  }
  if (!ok && (error.position == 0 || error.position > text.size() + 1 || error.reason.empty())) __builtin_trap();
  return 0;
}
