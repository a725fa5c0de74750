// The X11 desktop: monitors and their modes from XRandR (one monitor per
// connected output with a CRTC), the work area from _NET_WORKAREA, the DPI
// from Xft.dpi, and mode changes through XRRSetCrtcConfig.
#include "x11_internal.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vn::x11 {
namespace {

// Dot clock over the pixels of one frame, rounded to whole hertz: 148500000 / (2200 * 1125) gives
// 60. The line count is a double so that halving 1125 for an interlaced mode keeps 562.5. Zero
// totals would divide by zero, so they yield 60.
int refreshOf(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (mode.hTotal == 0 || lines <= 0) return 60;
  return static_cast<int>(std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * lines)));
}

// Linear search by id. The pointer goes into resources and dies with XRRFreeScreenResources; null
// means the id isn't in the list.
const XRRModeInfo* findMode(const XRRScreenResources* resources, RRMode id) {
  for (int i = 0; i < resources->nmode; ++i)
    if (resources->modes[i].id == id) return &resources->modes[i];
  return nullptr;
}

}  // namespace

int X11Backend::readDpi() {
  // Desktops announce their scaling as Xft.dpi; without it the desktop is
  // at 96 DPI, as X toolkits assume.
  const char* resources = XResourceManagerString(display_);
  if (!resources) return 96;
  const char* at = strstr(resources, "Xft.dpi:");
  if (!at) return 96;
  // Skips the eight characters of "Xft.dpi:".
  at += 8;
  while (*at == ' ' || *at == '\t') ++at;
  const double dpi = strtod(at, nullptr);
  // strtod gives 0 when no number follows, so malformed text fails the range test and also ends up
  // at 96.
  return dpi >= 24 && dpi <= 2400 ? static_cast<int>(std::lround(dpi)) : 96;
}

// Rebuilds monitors_ and randrMonitors_ from nothing; the caller must hold lock_. The two vectors
// run in parallel: entry i of both is the same monitor, and modeIds[k] is the RandR id of
// modes[k]. Every push, skip and swap below has to touch both sides, because changeMode looks up
// ids by these indexes.
void X11Backend::refreshMonitorsLocked() {
  monitors_.clear();
  randrMonitors_.clear();
  const int dpi = readDpi();
  if (randr_) {
    beginTrap();
    // The Current variant returns what the server already knows and does not probe the outputs
    // again, which would be slow.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    const RROutput primary = XRRGetOutputPrimary(display_, root_);
    if (resources) {
      for (int o = 0; o < resources->noutput; ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[o]);
        if (!output) continue;
        // A connected output without a CRTC is switched off and has no place on the screen.
        if (output->connection == RR_Connected && output->crtc) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, output->crtc);
          if (crtc && crtc->mode) {
            user::MonitorDesc m;
            RandrMonitor ids;
            ids.output = resources->outputs[o];
            ids.crtc = output->crtc;
            m.rect = RECT{crtc->x, crtc->y, crtc->x + static_cast<LONG>(crtc->width), crtc->y + static_cast<LONG>(crtc->height)};
            m.work = m.rect;
            m.dpiX = m.dpiY = dpi;
            m.primary = resources->outputs[o] == primary;
            const XRRModeInfo* current = findMode(resources, crtc->mode);
            m.current = user::DisplayMode{static_cast<int>(crtc->width), static_cast<int>(crtc->height), bitsPerPixel_,
                                          current ? refreshOf(*current) : 60};
            // An output without a saved start mode takes its present mode as the registry mode.
            auto registry = registryModes_.find(ids.output);
            ids.registryMode = registry != registryModes_.end() ? registry->second : crtc->mode;
            // Stays the current mode unless the loop below finds the registry mode among the
            // output's modes.
            m.registry = m.current;
            std::vector<std::pair<user::DisplayMode, RRMode>> modes;
            for (int k = 0; k < output->nmode; ++k) {
              const XRRModeInfo* info = findMode(resources, output->modes[k]);
              if (!info) continue;
              const user::DisplayMode mode{static_cast<int>(info->width), static_cast<int>(info->height), bitsPerPixel_, refreshOf(*info)};
              modes.emplace_back(mode, info->id);
              if (info->id == ids.registryMode) m.registry = mode;
            }
            // Keeps modes non-empty, with an id to match.
            if (modes.empty()) modes.emplace_back(m.current, crtc->mode);
            // Sorting puts equal modes next to each other, which the comparison with only the last
            // kept entry below relies on. Rates are already rounded here, so 1920x1080 at 59.94
            // and at 60.00 Hz both count as 60 and become one entry.
            std::sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) {
              if (a.first.width != b.first.width) return a.first.width < b.first.width;
              if (a.first.height != b.first.height) return a.first.height < b.first.height;
              return a.first.refresh < b.first.refresh;
            });
            for (auto& [mode, id] : modes) {
              if (!m.modes.empty() && m.modes.back() == mode) continue;  // same size and rate twice
              m.modes.push_back(mode);
              ids.modeIds.push_back(id);
            }
            const std::string name(output->name, static_cast<size_t>(output->nameLen));
            m.adapterString = u"X11 RandR output " + user::fromUtf8(name);
            m.monitorString = u"Generic Monitor (" + user::fromUtf8(name) + u")";
            monitors_.push_back(std::move(m));
            randrMonitors_.push_back(std::move(ids));
          }
          if (crtc) XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(resources);
    }
    endTrap();
  }
  // Also reached when RandR is present but gave no lit output. The empty RandrMonitor added here
  // keeps the vectors parallel, and its zero crtc makes changeMode refuse this monitor.
  if (monitors_.empty()) {  // no RandR: the screen is the one monitor
    user::MonitorDesc m;
    const int width = DisplayWidth(display_, screen_), height = DisplayHeight(display_, screen_);
    m.rect = m.work = RECT{0, 0, width, height};
    m.dpiX = m.dpiY = dpi;
    m.current = m.registry = user::DisplayMode{width, height, bitsPerPixel_, 60};
    m.modes.push_back(m.current);
    m.adapterString = u"X11 screen";
    m.monitorString = u"Generic Monitor";
    monitors_.push_back(std::move(m));
    randrMonitors_.emplace_back();
  }
  // The primary monitor first, as \\.\DISPLAY1; one primary always.
  bool anyPrimary = false;
  for (auto& m : monitors_) anyPrimary = anyPrimary || m.primary;
  if (!anyPrimary) monitors_.front().primary = true;
  for (size_t i = 1; i < monitors_.size(); ++i) {
    if (monitors_[i].primary) {
      std::swap(monitors_[0], monitors_[i]);
      std::swap(randrMonitors_[0], randrMonitors_[i]);
    }
  }
  // Numbered only after the swap, so that the names follow the final order.
  for (size_t i = 0; i < monitors_.size(); ++i) {
    monitors_[i].adapterName = u"\\\\.\\DISPLAY" + user::fromUtf8(std::to_string(i + 1));
    monitors_[i].primary = i == 0;
  }
  refreshWorkAreaLocked();
}

// Needs lock_ held and monitors_ filled. It resets each work area to the full monitor first, so
// repeated calls don't shrink it further.
void X11Backend::refreshWorkAreaLocked() {
  // _NET_WORKAREA: one rectangle per virtual desktop, over the whole screen.
  Atom type;
  int format;
  unsigned long count = 0, remaining;
  unsigned char* data = nullptr;
  long desktop = 0;
  if (XGetWindowProperty(display_, root_, atoms_.netCurrentDesktop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) == Success && data && count == 1 && format == 32)
    desktop = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  // Cleared so that a failing second request can't lead to freeing the first buffer again.
  data = nullptr;
  RECT area{};
  bool known = false;
  if (XGetWindowProperty(display_, root_, atoms_.netWorkarea, 0, 4096, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) == Success && data && format == 32 && count >= 4) {
    // Xlib hands out 32-bit property items as an array of long, even where long has 64 bits, hence
    // no int pointer here.
    const long* values = reinterpret_cast<long*>(data);
    // Each desktop has four values. With count 8, desktop 1 needs item 7 and reads from index 4;
    // desktop 2 would need item 11, so the first rectangle is used instead.
    const unsigned long index = (static_cast<unsigned long>(desktop) * 4 + 3 < count) ? static_cast<unsigned long>(desktop) * 4 : 0;
    // The property holds x, y, width and height; RECT wants edges.
    area = RECT{static_cast<LONG>(values[index]), static_cast<LONG>(values[index + 1]),
                static_cast<LONG>(values[index] + values[index + 2]), static_cast<LONG>(values[index + 1] + values[index + 3])};
    known = true;
  }
  if (data) XFree(data);
  for (auto& m : monitors_) {
    m.work = m.rect;
    if (known) {
      // The area spans all monitors, so each gets its own share: (0,32)-(3840,1080) leaves
      // (0,32)-(1920,1080) on a left monitor of 1920x1080. A monitor outside the area keeps its
      // full rectangle.
      const RECT inside = user::intersectRect(m.rect, area);
      if (!user::rectEmpty(inside)) m.work = inside;
    }
  }
}

// Returns a copy, so callers can use the list after the lock is released.
std::vector<user::MonitorDesc> X11Backend::monitors() {
  std::lock_guard<std::mutex> guard(lock_);
  return monitors_;
}

bool X11Backend::taskbarRect(RECT* rect) {
  // The panel is what the work area leaves out of the primary monitor.
  std::lock_guard<std::mutex> guard(lock_);
  if (monitors_.empty()) return false;
  const RECT& r = monitors_[0].rect;
  const RECT& w = monitors_[0].work;
  // Only one edge is reported, tried in the order bottom, top, left, right. With a monitor 1080
  // high and a work area ending at 1040, the result is the strip from 1040 to 1080. When nothing
  // is left out, *rect stays untouched.
  if (w.bottom < r.bottom) *rect = RECT{r.left, w.bottom, r.right, r.bottom};
  else if (w.top > r.top) *rect = RECT{r.left, r.top, r.right, w.top};
  else if (w.left > r.left) *rect = RECT{r.left, r.top, w.left, r.bottom};
  else if (w.right < r.right) *rect = RECT{w.right, r.top, r.right, r.bottom};
  else return false;
  return true;
}

// A null mode means going back to the registry mode. Otherwise the mode must equal an entry of the
// monitor's list, or the result is DISP_CHANGE_BADMODE before anything is sent to the server.
LONG X11Backend::changeMode(size_t monitor, const user::DisplayMode* mode) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!randr_ || monitor >= monitors_.size() || !randrMonitors_[monitor].crtc) return DISP_CHANGE_FAILED;
  const RandrMonitor ids = randrMonitors_[monitor];
  RRMode target = ids.registryMode;
  user::DisplayMode size = monitors_[monitor].registry;
  if (mode) {
    target = 0;
    for (size_t i = 0; i < monitors_[monitor].modes.size(); ++i)
      if (monitors_[monitor].modes[i] == *mode) target = ids.modeIds[i];
    if (!target) return DISP_CHANGE_BADMODE;
    size = *mode;
  }
  beginTrap();
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  XRRCrtcInfo* crtc = resources ? XRRGetCrtcInfo(display_, resources, ids.crtc) : nullptr;
  bool ok = crtc != nullptr;
  if (ok) {
    // The screen is the bounding box of the monitors with this one's new size.
    int width = crtc->x + size.width, height = crtc->y + size.height;
    // The other monitors keep their places, so their right and bottom edges still count.
    for (size_t i = 0; i < monitors_.size(); ++i) {
      if (i == monitor) continue;
      width = std::max<int>(width, monitors_[i].rect.right);
      height = std::max<int>(height, monitors_[i].rect.bottom);
    }
    const int currentWidth = DisplayWidth(display_, screen_), currentHeight = DisplayHeight(display_, screen_);
    const int dpi = std::max(1, monitors_[monitor].dpiX);
    // RandR wants a physical size too; it is derived from the DPI, so 1920 pixels at 96 DPI become
    // 508 mm.
    auto millimetres = [dpi](int pixels) { return static_cast<int>(std::lround(pixels * 25.4 / dpi)); };
    // A CRTC must lie within the screen at all times, so the screen grows before the mode is set
    // and shrinks only after it. Going from 1920x1080 to 1280x720 on a single monitor skips this
    // step and resizes below.
    if (width > currentWidth || height > currentHeight)
      XRRSetScreenSize(display_, root_, std::max(width, currentWidth), std::max(height, currentHeight),
                       millimetres(std::max(width, currentWidth)), millimetres(std::max(height, currentHeight)));
    // Position, rotation and outputs are passed back as they were; only the mode changes.
    ok = XRRSetCrtcConfig(display_, resources, ids.crtc, CurrentTime, crtc->x, crtc->y, target, crtc->rotation,
                          crtc->outputs, crtc->noutput) == RRSetConfigSuccess;
    if (ok && (width != currentWidth || height != currentHeight))
      XRRSetScreenSize(display_, root_, width, height, millimetres(width), millimetres(height));
  }
  if (crtc) XRRFreeCrtcInfo(crtc);
  if (resources) XRRFreeScreenResources(resources);
  // endTrap stands first so that it runs even when ok is already false; otherwise the trap would
  // stay open.
  ok = endTrap() && ok;
  // Done after a failure too, so the lists show what the server reports. lock_ is already held and
  // isn't recursive, hence the Locked variant.
  refreshMonitorsLocked();
  return ok ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
}

}  // namespace vn::x11
