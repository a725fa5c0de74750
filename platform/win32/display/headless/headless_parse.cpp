// Parsers of VN_HEADLESS_DESKTOP and VN_HEADLESS_SCRIPT. Every read goes
// through Cursor, which answers 0 past the end, so no input reads outside
// the text.
//
// Desktop:  MONITOR ( '|' MONITOR )*
//   MONITOR := W 'x' H [ '@' HZ ] ( ',' OPTION )*
//   OPTION  := 'dpi=' N | 'bits=' (8|16|24|32) | 'taskbar=' ( 'none' | EDGE ':' N )
//            | 'pos=' X ':' Y | 'modes=' W 'x' H [ '@' HZ ] ( '/' W 'x' H [ '@' HZ ] )*
// Script:   ITEM ( ';' ITEM )*,  ITEM := ( N | '@' MS ) ':' ACTION, blanks allowed around parts.
//   ACTION  := 'char' CODE | 'key' NAME | 'keydown' NAME | 'keyup' NAME | 'mouse' X Y
//            | 'button' ('left'|'right'|'middle') ('down'|'up') | 'wheel' N | 'shot' PATH | ...
#include "headless_parse.h"

#include <algorithm>
#include <cstdio>

namespace vn::headless {
namespace {

// Turns two small text languages into data: a description of monitors and a timed list of input
// actions. Both parsers walk the text once with a cursor, and the small readers return false as
// soon as something does not fit, after writing the place and reason into the shared ParseError. A
// monitor is read size first and options second, then gets its mode list, its place on the desktop
// and an overlap test. The script is cut at semicolons, and one item is read from each piece. Two
// further functions turn a parsed monitor into its taskbar rectangle and the full monitor
// description for the mode currently set.
constexpr int kMaxSize = 16384;
constexpr int kMaxRefresh = 1000;
constexpr int kMinDpi = 24, kMaxDpi = 2400;
// Keeps coordinate sums far inside int: a position of 1048576 plus sixteen monitors of 16384
// pixels in a row reaches only 1310720.
constexpr int kMaxPosition = 1 << 20;
constexpr int kMaxClientPoint = 32767;  // a point travels as two shorts
constexpr int kMaxWheelNotches = 1000;

// A view into text owned by the caller, which must outlive the cursor. Copying is cheap, but the
// readers take it by reference because they share one advancing position.
struct Cursor {
  std::string_view text;
  size_t at = 0;
  char peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
  bool done() const { return at >= text.size(); }
  bool take(char c) {
    // peek() answers 0 both at the end and for a real zero character, so done() is needed to tell
    // the two apart.
    if (peek() != c || done()) return false;
    ++at;
    return true;
  }
  // Positions in messages count from 1, while `at` counts from 0.
  size_t position() const { return at + 1; }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns false so that a reader can report and leave in one statement. It overwrites the item
// number as well, with 0 by default, so a script caller has to set the item after a shared reader
// has failed, not before.
bool fail(ParseError* error, size_t position, std::string reason, size_t item = 0) {
  error->position = position;
  error->item = item;
  error->reason = std::move(reason);
  return false;
}

// A decimal number of at most `limit`; the digits stop being added once it
// passes the limit, so no overflow whatever the length.
bool readNumber(Cursor& c, long long limit, long long* value, ParseError* error, const char* what) {
  // Remembered before reading, so a number that is too large is reported at its first digit and
  // not where its digits end.
  const size_t start = c.position();
  if (!isDigit(c.peek())) return fail(error, start, std::string("expected ") + what);
  long long v = 0;
  bool tooLarge = false;
  // Digits beyond the limit are still consumed. With a limit of 16384, "163840" sets the flag at
  // its last digit, and further digits would be skipped without touching v. `*value` is written
  // only on success.
  while (isDigit(c.peek())) {
    if (!tooLarge) {
      v = v * 10 + (c.peek() - '0');
      if (v > limit) tooLarge = true;
    }
    ++c.at;
  }
  if (tooLarge) return fail(error, start, std::string(what) + " is too large (at most " + std::to_string(limit) + ")");
  *value = v;
  return true;
}

// Reads no sign, so `low` is expected to be 0 or more. A value above `high` is refused inside
// readNumber and one below `low` here, both reported at the first digit. `*out` stays untouched on
// failure.
bool readRanged(Cursor& c, int low, int high, int* out, ParseError* error, const char* what) {
  const size_t start = c.position();
  long long v;
  if (!readNumber(c, high, &v, error, what)) return false;
  if (v < low) return fail(error, start, std::string(what) + " must be between " + std::to_string(low) + " and " + std::to_string(high));
  *out = static_cast<int>(v);
  return true;
}

// Stops at the first character that is neither a lower-case letter nor a digit. The result may be
// empty; callers judge that themselves.
std::string readWord(Cursor& c) {
  std::string word;
  while (isLower(c.peek()) || isDigit(c.peek())) word += c.text[c.at++];
  return word;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  // The cast matters where char is signed: bytes of 128 and above would be negative there and
  // would turn into '?' like control characters. The cut at 40 keeps a message short however long
  // the input is.
  for (char ch : text.substr(0, 40)) out += (static_cast<unsigned char>(ch) < 32) ? '?' : ch;
  if (text.size() > 40) out += "...";
  return out + "'";
}

bool readMode(Cursor& c, int defaultRefresh, user::DisplayMode* mode, ParseError* error) {
  // Tested ahead of readRanged so that a missing size is answered with an example instead of a
  // bare "expected the width".
  if (!isDigit(c.peek())) return fail(error, c.position(), "expected a size such as 1920x1080");
  if (!readRanged(c, 1, kMaxSize, &mode->width, error, "the width")) return false;
  if (!c.take('x')) return fail(error, c.position(), "expected 'x' between width and height");
  if (!readRanged(c, 1, kMaxSize, &mode->height, error, "the height")) return false;
  // Set first and replaced only when '@' follows, so "1920x1080" takes the default and
  // "1920x1080@144" takes 144. The colour depth is not touched here.
  mode->refresh = defaultRefresh;
  if (c.take('@') && !readRanged(c, 1, kMaxRefresh, &mode->refresh, error, "the refresh rate")) return false;
  return true;
}

// Accepts -kMaxPosition to kMaxPosition, so the negation cannot overflow. Callers with a narrower
// range check it afterwards.
bool readSigned(Cursor& c, int* out, ParseError* error, const char* what) {
  const bool negative = c.take('-');
  int v;
  if (!readRanged(c, 0, kMaxPosition, &v, error, what)) return false;
  *out = negative ? -v : v;
  return true;
}

// Standard modes offered below a monitor's own, as a display driver lists them.
void addDefaultModes(HeadlessMonitor& m) {
  static const int kStandard[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},
                                     {1280, 1024}, {1366, 768},  {1600, 900},  {1920, 1080}, {1920, 1200},
                                     {2560, 1440}, {3840, 2160}};
  for (const auto& size : kStandard) {
    // A size must fit in both directions. For a 1280x1024 monitor 1366x768 is left out because of
    // its width. A size equal to the monitor's own stays in and is merged by sortModes.
    if (size[0] > m.mode.width || size[1] > m.mode.height) continue;
    m.modes.push_back(user::DisplayMode{size[0], size[1], m.mode.bits, m.mode.refresh});
    // A monitor at another rate also offers 60 Hz: 1920x1080@144 lists 1280x720 at both 144 and
    // 60.
    if (m.mode.refresh != 60) m.modes.push_back(user::DisplayMode{size[0], size[1], m.mode.bits, 60});
  }
}

// Makes sure the monitor's own mode is in the list, even when 'modes=' leaves it out, then orders
// by width, height and refresh and drops duplicates.
void sortModes(HeadlessMonitor& m) {
  m.modes.push_back(m.mode);
  // Gives all entries the final depth, since 'bits=' may come after 'modes=' and readMode sets
  // none. It also has to precede the sort, which ignores bits: with equal depths, equal modes end
  // up side by side, as std::unique needs.
  for (auto& mode : m.modes) mode.bits = m.mode.bits;
  std::sort(m.modes.begin(), m.modes.end(), [](const user::DisplayMode& a, const user::DisplayMode& b) {
    if (a.width != b.width) return a.width < b.width;
    if (a.height != b.height) return a.height < b.height;
    return a.refresh < b.refresh;
  });
  m.modes.erase(std::unique(m.modes.begin(), m.modes.end()), m.modes.end());
}

// The size comes first because the taskbar limit and the refresh default of 'modes=' depend on it.
// `*positioned` is set only by 'pos=', so the caller starts it at false. On failure `*m` may be
// half filled.
bool parseMonitor(Cursor& c, size_t index, HeadlessMonitor* m, bool* positioned, ParseError* error) {
  if (!readMode(c, 60, &m->mode, error)) return false;
  bool seen[5] = {};
  bool modesGiven = false;
  while (c.take(',')) {
    const size_t nameAt = c.position();
    std::string name;
    while (isLower(c.peek())) name += c.text[c.at++];
    if (name.empty()) return fail(error, nameAt, "expected an option (dpi, bits, taskbar, pos or modes)");
    // The index in this table is both the case number in the switch below and the slot in `seen`,
    // so the order, the loop bound and the array size have to change together.
    static const char* const kOptions[] = {"dpi", "bits", "taskbar", "pos", "modes"};
    int option = -1;
    for (int i = 0; i < 5; ++i)
      if (name == kOptions[i]) option = i;
    if (option < 0) return fail(error, nameAt, "unknown option " + quoted(name) + " (dpi, bits, taskbar, pos or modes)");
    if (seen[option]) return fail(error, nameAt, "option " + quoted(name) + " is given twice");
    seen[option] = true;
    if (!c.take('=')) return fail(error, c.position(), "expected '=' after " + quoted(name));
    const size_t valueAt = c.position();
    switch (option) {
      case 0:
        if (!readRanged(c, kMinDpi, kMaxDpi, &m->dpi, error, "the dpi")) return false;
        break;
      case 1: {
        int bits;
        // The wide first range lets a number such as 12 through to the next check, which can name
        // the four depths allowed.
        if (!readRanged(c, 1, 64, &bits, error, "the colour depth")) return false;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return fail(error, valueAt, "bits must be 8, 16, 24 or 32");
        m->mode.bits = bits;
        break;
      }
      case 2: {
        const std::string edge = readWord(c);
        if (edge == "none") {
          m->taskbarEdge = TaskbarEdge::None;
          break;
        }
        if (edge == "bottom") m->taskbarEdge = TaskbarEdge::Bottom;
        else if (edge == "top") m->taskbarEdge = TaskbarEdge::Top;
        else if (edge == "left") m->taskbarEdge = TaskbarEdge::Left;
        else if (edge == "right") m->taskbarEdge = TaskbarEdge::Right;
        else return fail(error, valueAt, "unknown taskbar edge " + quoted(edge) + " (bottom, top, left, right or none)");
        if (!c.take(':')) return fail(error, c.position(), "expected ':' and the taskbar's thickness after the edge");
        const bool horizontal = m->taskbarEdge == TaskbarEdge::Bottom || m->taskbarEdge == TaskbarEdge::Top;
        // At least one row or column stays free: on 1920x1080 a bottom bar may be up to 1079 thick
        // and a left bar up to 1919.
        const int limit = (horizontal ? m->mode.height : m->mode.width) - 1;
        const size_t thicknessAt = c.position();
        long long thickness;
        if (!readNumber(c, kMaxSize, &thickness, error, "the taskbar thickness")) return false;
        if (thickness < 1 || thickness > limit)
          return fail(error, thicknessAt, "the taskbar thickness must be between 1 and " + std::to_string(limit));
        m->taskbarThickness = static_cast<int>(thickness);
        break;
      }
      case 3: {
        // Other monitors are placed relative to this fixed origin, and describeMonitor marks index
        // 0 as primary.
        if (index == 0) return fail(error, nameAt, "the first monitor is the primary one and stays at 0:0");
        int x, y;
        if (!readSigned(c, &x, error, "the x position")) return false;
        if (!c.take(':')) return fail(error, c.position(), "expected ':' between x and y");
        if (!readSigned(c, &y, error, "the y position")) return false;
        m->position = POINT{x, y};
        *positioned = true;
        break;
      }
      case 4:
        modesGiven = true;
        do {
          user::DisplayMode mode;
          // An entry without '@' inherits the monitor's own rate: "1920x1080@144,modes=1280x720"
          // offers 1280x720 at 144. Entries are parted by '/' because a comma starts the next
          // option.
          if (!readMode(c, m->mode.refresh, &mode, error)) return false;
          m->modes.push_back(mode);
        } while (c.take('/'));
        break;
    }
  }
  // Done after the last option, when the depth is settled. A given 'modes=' replaces the standard
  // list instead of adding to it.
  if (!modesGiven) addDefaultModes(*m);
  sortModes(*m);
  return true;
}

}  // namespace

std::string ParseError::describe() const {
  std::string text = "position " + std::to_string(position);
  // Item 0 means that the error belongs to no script item, as in desktop errors; script items
  // count from 1.
  if (item) text += " (item " + std::to_string(item) + ")";
  return text + ": " + reason;
}

// Monitors are added one by one, so after a failure the list still holds those read before the
// faulty one. Use it only when the result is true.
bool parseDesktop(std::string_view text, std::vector<HeadlessMonitor>* monitors, ParseError* error) {
  monitors->clear();
  if (text.empty()) text = kDefaultDesktop;
  Cursor c{text};
  std::vector<size_t> starts;
  for (;;) {
    HeadlessMonitor m;
    const size_t start = c.position();
    bool positioned = false;
    if (!parseMonitor(c, monitors->size(), &m, &positioned, error)) return false;
    if (monitors->empty()) {
      m.position = POINT{0, 0};
    } else if (!positioned) {  // beside the previous monitor, top edges level
      const HeadlessMonitor& previous = monitors->back();
      // A previous monitor of 1920x1080 at 0:0 puts this one at 1920:0. It follows the previous
      // monitor even when that one was placed by 'pos='.
      m.position = POINT{previous.position.x + previous.mode.width, previous.position.y};
    }
    const RECT r{m.position.x, m.position.y, m.position.x + m.mode.width, m.position.y + m.mode.height};
    // Compares with all earlier monitors, not just the last, because 'pos=' can put one anywhere.
    // Automatic placement relies on touching edges not counting as overlap.
    for (size_t i = 0; i < monitors->size(); ++i) {
      const HeadlessMonitor& other = (*monitors)[i];
      const RECT o{other.position.x, other.position.y, other.position.x + other.mode.width, other.position.y + other.mode.height};
      if (!user::rectEmpty(user::intersectRect(r, o)))
        return fail(error, start, "monitor " + std::to_string(monitors->size() + 1) + " overlaps monitor " + std::to_string(i + 1));
    }
    monitors->push_back(std::move(m));
    starts.push_back(start);
    if (c.done()) break;
    if (!c.take('|')) return fail(error, c.position(), "unexpected " + quoted(text.substr(c.at, 1)) + " (expected ',' or '|')");
    // Checked once a '|' has been taken, so a list of exactly 16 passes and a seventeenth is
    // refused before it is read.
    if (monitors->size() >= 16) return fail(error, c.position(), "at most 16 monitors");
  }
  return true;
}

// The clamps keep the bar inside `r` however thick it is. In 0,0,1920,1080 a bottom bar of 40
// becomes 0,1040,1920,1080. Without a taskbar the result is all zero, not an empty strip at an
// edge.
RECT taskbarRectOf(const HeadlessMonitor& m, const RECT& r) {
  const int t = m.taskbarThickness;
  switch (m.taskbarEdge) {
    case TaskbarEdge::Bottom: return RECT{r.left, std::max(r.top, r.bottom - t), r.right, r.bottom};
    case TaskbarEdge::Top: return RECT{r.left, r.top, r.right, std::min(r.bottom, r.top + t)};
    case TaskbarEdge::Left: return RECT{r.left, r.top, std::min(r.right, r.left + t), r.bottom};
    case TaskbarEdge::Right: return RECT{std::max(r.left, r.right - t), r.top, r.right, r.bottom};
    default: return RECT{0, 0, 0, 0};
  }
}

// `current` is the mode now in force and sets the rectangles; the mode parsed from the text is
// kept as the registry mode. The position does not change with the mode.
user::MonitorDesc describeMonitor(const HeadlessMonitor& m, size_t index, const user::DisplayMode& current) {
  user::MonitorDesc d;
  d.adapterName = u"\\\\.\\DISPLAY" + user::fromUtf8(std::to_string(index + 1));
  d.adapterString = u"Vantle Headless Display Adapter";
  d.monitorString = u"Vantle Headless Monitor";
  d.rect = RECT{m.position.x, m.position.y, m.position.x + current.width, m.position.y + current.height};
  d.work = d.rect;
  // A taskbar thicker than a smaller mode leaves half of it free.
  HeadlessMonitor scaled = m;
  const bool horizontal = m.taskbarEdge == TaskbarEdge::Bottom || m.taskbarEdge == TaskbarEdge::Top;
  const int room = horizontal ? current.height : current.width;
  // Works on the copy, so the parsed thickness returns with a larger mode. A bar of 700 in a mode
  // 600 high becomes 300; unscaled, the clamp would let it cover the whole monitor and leave no
  // work area.
  if (scaled.taskbarThickness >= room) scaled.taskbarThickness = room / 2;
  const RECT bar = taskbarRectOf(scaled, d.rect);
  // The work area ends at the inner edge of the bar. With no taskbar it stays the full rectangle,
  // and the zero rectangle in `bar` goes unused.
  switch (m.taskbarEdge) {
    case TaskbarEdge::Bottom: d.work.bottom = bar.top; break;
    case TaskbarEdge::Top: d.work.top = bar.bottom; break;
    case TaskbarEdge::Left: d.work.left = bar.right; break;
    case TaskbarEdge::Right: d.work.right = bar.left; break;
    default: break;
  }
  d.dpiX = d.dpiY = m.dpi;
  d.primary = index == 0;
  d.current = current;
  d.registry = m.mode;
  d.modes = m.modes;
  return d;
}

// Items are stored in text order, and after a failure those before the faulty one remain in the
// list.
bool parseScript(std::string_view text, std::vector<ScriptItem>* items, ParseError* error) {
  items->clear();
  size_t start = 0;
  size_t itemNumber = 0;
  // `start` may equal the size, which gives a last empty piece after a closing ';'. The step to
  // end + 1 then goes past the size and ends the loop.
  while (start <= text.size()) {
    // The cut comes before any parsing, so no argument can hold a semicolon, not even a screenshot
    // path.
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    ++itemNumber;
    // The view starts at the beginning of the script and only its end is cut, so positions in
    // messages refer to the whole text.
    Cursor c{text.substr(0, end), start};
    auto failHere = [&](size_t position, std::string reason) { return fail(error, position, std::move(reason), itemNumber); };
    while (isBlank(c.peek())) ++c.at;
    // A blank piece yields no item but has been counted, so in "1:close;;x" the error is reported
    // for item 3.
    if (!c.done()) {
      ScriptItem item;
      item.position = c.position();
      item.afterMilliseconds = c.take('@');
      long long when;
      if (!isDigit(c.peek()))
        return failHere(c.position(), item.afterMilliseconds ? "expected the milliseconds after '@'"
                                                             : "expected a frame count or @milliseconds");
      // The limit is the largest signed 32-bit value, so the cast to uint32_t below loses nothing.
      if (!readNumber(c, 0x7FFFFFFF, &when, error, item.afterMilliseconds ? "the milliseconds" : "the frame count")) {
        // The shared reader has just set the item to 0, so the number is filled in afterwards. The
        // other direct reader calls below do the same.
        error->item = itemNumber;
        return false;
      }
      item.when = static_cast<uint32_t>(when);
      while (isBlank(c.peek())) ++c.at;
      if (!c.take(':')) return failHere(c.position(), "expected ':' after the time");
      while (isBlank(c.peek())) ++c.at;
      const size_t actionAt = c.position();
      std::string action;
      while (isLower(c.peek())) action += c.text[c.at++];
      // `argument` decides whether a blank must follow the name. Names are read as letters only,
      // so "char65" finds 'char' and then fails for want of that blank.
      static const struct { const char* name; ScriptAction action; bool argument; } kActions[] = {
          {"char", ScriptAction::Char, true},         {"key", ScriptAction::Key, true},
          {"keydown", ScriptAction::KeyDown, true},   {"keyup", ScriptAction::KeyUp, true},
          {"mouse", ScriptAction::Mouse, true},       {"button", ScriptAction::Button, true},
          {"wheel", ScriptAction::Wheel, true},
          {"shot", ScriptAction::Shot, true},         {"deactivate", ScriptAction::Deactivate, false},
          {"activate", ScriptAction::Activate, false}, {"minimize", ScriptAction::Minimize, false},
          {"restore", ScriptAction::Restore, false},  {"close", ScriptAction::Close, false},
      };
      const auto* found = std::find_if(std::begin(kActions), std::end(kActions), [&](const auto& a) { return action == a.name; });
      if (found == std::end(kActions)) {
        if (action.empty())
          return failHere(actionAt, "expected an action (char, key, keydown, keyup, mouse, button, wheel, shot, deactivate, "
                                    "activate, minimize, restore or close)");
        return failHere(actionAt, "unknown action " + quoted(action));
      }
      item.action = found->action;
      if (found->argument) {
        if (!isBlank(c.peek())) return failHere(c.position(), std::string("expected a blank and the argument of '") + found->name + "'");
        while (isBlank(c.peek())) ++c.at;
      }
      const size_t argumentAt = c.position();
      switch (item.action) {
        case ScriptAction::Char: {
          long long code;
          // Looks two characters ahead without moving, so a plain "0" or "065" still goes to the
          // decimal branch.
          if (c.peek() == '0' && (c.peek(1) == 'x' || c.peek(1) == 'X')) {
            c.at += 2;
            code = 0;
            bool any = false, tooLarge = false;
            for (;;) {
              const char h = c.peek();
              int digit = isDigit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
              if (digit < 0) break;
              any = true;
              // Stops adding once the limit is passed, so a long run of digits cannot overflow,
              // yet still consumes them. 0x110000 passes it on its last digit.
              if (!tooLarge) {
                code = code * 16 + digit;
                tooLarge = code > 0x10FFFF;
              }
              ++c.at;
            }
            if (!any) return failHere(c.position(), "expected hexadecimal digits after 0x");
            if (tooLarge) return failHere(argumentAt, "the character code is above 0x10FFFF");
          } else {
            if (!isDigit(c.peek())) return failHere(argumentAt, "expected a character code (decimal or 0x hexadecimal)");
            if (!readNumber(c, 0x10FFFF, &code, error, "the character code")) {
              error->item = itemNumber;
              return false;
            }
          }
          if (code == 0) return failHere(argumentAt, "the character code 0 types nothing");
          // 0xD800 to 0xDFFF are halves of UTF-16 pairs; a character above 0xFFFF is written as
          // its one full code.
          if (code >= 0xD800 && code < 0xE000) return failHere(argumentAt, "a surrogate code is not a character");
          item.codePoint = static_cast<uint32_t>(code);
          break;
        }
        case ScriptAction::Mouse: {
          // Runs the same checks for x and then y. Blanks before x are already skipped, so only y
          // has to ask for a separator.
          for (int* coordinate : {&item.x, &item.y}) {
            if (coordinate == &item.y) {
              if (!isBlank(c.peek())) return failHere(c.position(), "expected a blank and the y coordinate");
              while (isBlank(c.peek())) ++c.at;
            }
            const size_t at = c.position();
            if (!isDigit(c.peek()) && !(c.peek() == '-' && isDigit(c.peek(1))))
              return failHere(at, "expected a client coordinate");
            if (!readSigned(c, coordinate, error, "the coordinate")) {
              error->item = itemNumber;
              return false;
            }
            // readSigned allows far more than a short holds: 40000 gets through it and is refused
            // here, while -32768 is still accepted.
            if (*coordinate < -kMaxClientPoint - 1 || *coordinate > kMaxClientPoint)
              return failHere(at, "the coordinate must be between -32768 and 32767");
          }
          break;
        }
        case ScriptAction::Button: {
          item.argument = readWord(c);
          if (item.argument != "left" && item.argument != "right" && item.argument != "middle")
            return failHere(argumentAt, "expected the button left, right or middle");
          if (!isBlank(c.peek())) return failHere(c.position(), "expected a blank and down or up");
          while (isBlank(c.peek())) ++c.at;
          const size_t stateAt = c.position();
          const std::string state = readWord(c);
          if (state != "down" && state != "up") return failHere(stateAt, "expected down or up");
          item.down = state == "down";
          break;
        }
        case ScriptAction::Wheel: {
          if (!isDigit(c.peek()) && !(c.peek() == '-' && isDigit(c.peek(1))))
            return failHere(argumentAt, "expected the notches (negative toward the user)");
          if (!readSigned(c, &item.x, error, "the notches")) {
            error->item = itemNumber;
            return false;
          }
          if (item.x == 0 || item.x < -kMaxWheelNotches || item.x > kMaxWheelNotches)
            return failHere(argumentAt, "the notches must be between -1000 and 1000 and not 0");
          break;
        }
        case ScriptAction::KeyDown:
        case ScriptAction::KeyUp:
        case ScriptAction::Key: {
          item.argument = readWord(c);
          UINT vk;
          std::u16string unused;
          if (item.argument.empty()) return failHere(argumentAt, "expected a key name");
          // The lookup only checks the name; the item keeps the name itself and the key code found
          // is dropped.
          if (!user::virtualKeyFromName(item.argument, &vk, &unused)) return failHere(argumentAt, "unknown key " + quoted(item.argument));
          break;
        }
        case ScriptAction::Shot: {
          size_t last = c.text.size();
          while (last > c.at && isBlank(c.text[last - 1])) --last;
          // Takes the rest of the piece, so a path may contain blanks inside; only those at its
          // end are trimmed.
          item.argument = std::string(c.text.substr(c.at, last - c.at));
          if (item.argument.empty()) return failHere(argumentAt, "expected the path of the PNG file");
          // The path was read without the cursor, so it has to be moved by hand or the check for
          // leftover text would reject the path.
          c.at = last;
          break;
        }
        default:
          break;
      }
      while (isBlank(c.peek())) ++c.at;
      // Catches surplus text after actions with and without arguments, such as "5:close now".
      if (!c.done()) return failHere(c.position(), "unexpected " + quoted(c.text.substr(c.at)) + " after the action");
      items->push_back(std::move(item));
    }
    start = end + 1;
  }
  return true;
}

}  // namespace vn::headless
