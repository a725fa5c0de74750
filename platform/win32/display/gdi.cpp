// Device contexts and painting: GetDC / ReleaseDC, BeginPaint / EndPaint,
// InvalidateRect / ValidateRect, GetDeviceCaps, stock objects and solid
// brushes, FillRect.
#include "gdi_internal.h"
#include "user_internal.h"

#include <atomic>
#include <mutex>
#include <set>

namespace vn::gdi {
namespace {

// Hands out device contexts and GDI objects whose handles are plain addresses, and checks each
// handle against a registry before using it as a pointer. GetDC and BeginPaint create a context,
// FillRect and GetDeviceCaps look it up, and ReleaseDC or EndPaint destroys it. Window state such
// as the invalid area lies under the UserState lock, while the registry has a lock of its own that
// is held only inside the small helpers. Actual drawing goes to the display backend.
std::atomic<void (*)()> gScreenDcHook{nullptr};

// The sets hold bare addresses, so a stale or made-up handle can be searched for without being
// dereferenced.
struct Registry {
  std::mutex lock;
  std::set<const void*> objects;
  std::set<const void*> contexts;
};

Registry& registry() {
  // Allocated once and not freed, so it stays usable while static objects are destroyed at exit.
  static Registry* instance = new Registry;
  return *instance;
}

// The stock objects exist for the whole process; index 9 has none, as on Windows.
GdiObject* makeStock(int index) {
  ObjectKind kind = ObjectKind::Brush;
  COLORREF color = 0;
  bool hollow = false;
  switch (index) {
    case WHITE_BRUSH: color = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: color = RGB(0, 0, 0); break;
    case NULL_BRUSH: hollow = true; break;
    case WHITE_PEN: kind = ObjectKind::Pen; color = RGB(255, 255, 255); break;
    case BLACK_PEN: kind = ObjectKind::Pen; break;
    case NULL_PEN: kind = ObjectKind::Pen; hollow = true; break;
    case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case ANSI_VAR_FONT: case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: case SYSTEM_FIXED_FONT: case DEFAULT_GUI_FONT:
      kind = ObjectKind::Font;
      break;
    case DEFAULT_PALETTE: kind = ObjectKind::Palette; break;
    case DC_BRUSH: color = RGB(255, 255, 255); break;
    case DC_PEN: kind = ObjectKind::Pen; break;
    default: return nullptr;
  }
  auto* object = new GdiObject(kind);
  object->stock = true;
  object->color = color;
  object->hollow = hollow;
  return object;
}

// Built once, on first use, and not changed after that, which is why readers need no lock. A slot
// is null where makeStock knows no object.
GdiObject* const* stockTable() {
  static GdiObject* const* table = [] {
    auto** objects = new GdiObject*[DC_PEN + 1];
    for (int i = 0; i <= DC_PEN; ++i) objects[i] = makeStock(i);
    return objects;
  }();
  return table;
}

}  // namespace

HGDIOBJ stockObject(int index) {
  if (index < 0 || index > DC_PEN) return nullptr;
  return stockTable()[index];
}

HGDIOBJ registerObject(GdiObject* object) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.objects.insert(object);
  return object;
}

GdiObject* findObject(HGDIOBJ handle) {
  if (!handle) return nullptr;
  // Stock objects are not in the registry and are compared first. The null check above keeps an
  // empty slot from matching.
  for (int i = 0; i <= DC_PEN; ++i)
    if (stockTable()[i] == handle) return stockTable()[i];
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.objects.count(handle) ? static_cast<GdiObject*>(handle) : nullptr;
}

bool deleteObject(HGDIOBJ handle) {
  GdiObject* object = findObject(handle);
  if (!object) return false;
  // Reports success but keeps the object, because the stock table still points to it.
  if (object->stock) return true;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.objects.erase(handle);
  }
  delete object;
  return true;
}

HDC createDC(HWND hwnd, bool painting) {
  auto* dc = new DeviceContext;
  dc->hwnd = hwnd;
  dc->painting = painting;
  // A fresh context starts with stock objects selected, so the handles in it are valid before the
  // program selects its own.
  dc->brush = stockObject(WHITE_BRUSH);
  dc->pen = stockObject(BLACK_PEN);
  dc->font = stockObject(SYSTEM_FONT);
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.contexts.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

DeviceContext* findDC(HDC hdc) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.contexts.count(hdc) ? reinterpret_cast<DeviceContext*>(hdc) : nullptr;
}

bool releaseDC(HDC hdc) {
  DeviceContext* dc;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Finding and removing happen under one lock, so when two threads release the same context
    // only one of them reaches the delete.
    if (!r.contexts.erase(hdc)) return false;
    dc = reinterpret_cast<DeviceContext*>(hdc);
  }
  delete dc;
  return true;
}

}  // namespace vn::gdi

// Passing null removes the hook.
void VnWin32SetScreenDcHook(void (*hook)()) { vn::gdi::gScreenDcHook.store(hook); }

using namespace vn::user;
using namespace vn::gdi;

extern "C" {

HDC WINAPI GetDC(HWND hwnd) {
  if (!hwnd) {
    // The hook is loaded once into a local, so it cannot change between the test and the call; it
    // runs without the state lock.
    if (void (*hook)() = gScreenDcHook.load()) hook();
  } else {
    std::lock_guard<std::mutex> guard(state().lock);
    auto w = findWindowLocked(hwnd);
    if (!w || w->foreign) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  return createDC(hwnd, false);
}

int WINAPI ReleaseDC(HWND, HDC hdc) {
  DeviceContext* dc = findDC(hdc);
  if (!dc || dc->painting) return 0;  // a paint DC is EndPaint's
  return releaseDC(hdc) ? 1 : 0;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT area;
  bool erase;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto w = findWindowLocked(hwnd);
    if (!w || w->foreign) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The area is taken and cleared before any message goes out, so an InvalidateRect made while
    // the background is erased counts for the next paint.
    area = w->update;
    erase = w->erase;
    w->update = RECT{0, 0, 0, 0};  // painting validates the area
    w->erase = false;
  }
  HDC hdc = createDC(hwnd, true);
  *paint = PAINTSTRUCT{};
  paint->hdc = hdc;
  paint->rcPaint = area;
  paint->fErase = FALSE;
  // Sent after the state lock is released: the window procedure may call functions that take that
  // lock, which is not recursive. A zero answer means the background was not erased, and fErase
  // then tells the program to do it.
  if (erase) paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
  return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  // Looks only at the context in the structure, and returns TRUE even if that was already
  // released.
  releaseDC(paint->hdc);
  return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (!hwnd) {  // every window
    for (auto& slot : state().slots)
      if (slot && !slot->foreign) invalidateLocked(*slot, nullptr, erase != FALSE);
    return TRUE;
  }
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  invalidateLocked(*w, rect, erase != FALSE);
  return TRUE;
}

// With an invalid area of 0,0 to 100,100, validating 0,0 to 100,50 changes nothing, while 0,0 to
// 120,100 clears it along with the pending erase.
BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The invalid area is kept as a bounding box: validating part of it keeps
  // the box unless the validated rectangle covers it.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                rect->bottom >= w->update.bottom)) {
    w->update = RECT{0, 0, 0, 0};
    w->erase = false;
  }
  return TRUE;
}

int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  DeviceContext* dc = findDC(hdc);
  if (!dc || !rect) return 0;
  COLORREF color;
  const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  // Values this small are colour indices plus one, not addresses: 6 gives index 5, white, and 16
  // gives index 15, light grey.
  if (value >= 1 && value <= 31) {
    // (HBRUSH)(COLOR_xxx + 1): the system colours of the default theme.
    switch (value - 1) {
      case 5: color = RGB(255, 255, 255); break;    // COLOR_WINDOW
      case 15: color = RGB(240, 240, 240); break;   // COLOR_BTNFACE
      default: color = RGB(0, 0, 0); break;
    }
  } else {
    GdiObject* object = findObject(brush);
    if (!object || object->kind != ObjectKind::Brush) return 0;
    // A hollow brush succeeds without painting.
    if (object->hollow) return 1;
    color = object->color;
  }
  if (!dc->hwnd) return 1;  // the screen belongs to nobody here
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(dc->hwnd);
  if (!w || w->foreign) return 0;
  // Clipped to the client area; an empty result still counts as success.
  const RECT area = intersectRect(*rect, clientRectOf(*w));
  if (!rectEmpty(area) && (w->native || w->backendData)) backendLocked().fillRect(*w, area, color);
  return 1;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  if (!findDC(hdc)) return 0;
  std::lock_guard<std::mutex> guard(state().lock);
  DisplayBackend& display = backendLocked();
  std::vector<MonitorDesc> monitors = monitorsLocked();
  MonitorDesc primary;
  // Used when no monitor is marked primary. The answers describe the primary monitor, whichever
  // window the context belongs to.
  primary.rect = RECT{0, 0, 1024, 768};
  primary.current = DisplayMode{1024, 768, 32, 60};
  for (const MonitorDesc& m : monitors)
    if (m.primary) primary = m;
  const int width = primary.rect.right - primary.rect.left;
  const int height = primary.rect.bottom - primary.rect.top;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Pixels to millimetres in whole numbers, at 25.4 mm to the inch: 1920 pixels at 96 dpi give
    // 487680 / 960 = 508.
    case HORZSIZE: return width * 254 / (primary.dpiX * 10);
    case VERTSIZE: return height * 254 / (primary.dpiY * 10);
    case HORZRES: case DESKTOPHORZRES: return width;
    case VERTRES: case DESKTOPVERTRES: return height;
    case BITSPIXEL: return display.desktopBitsPerPixel();
    case PLANES: return 1;
    case NUMBRUSHES: case NUMPENS: case NUMCOLORS: return -1;
    case NUMFONTS: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case LOGPIXELSX: return primary.dpiX;
    case LOGPIXELSY: return primary.dpiY;
    case SIZEPALETTE: return 0;
    case COLORRES: return 24;
    case VREFRESH: return primary.current.refresh;
    default: return 0;
  }
}

HGDIOBJ WINAPI GetStockObject(int index) { return stockObject(index); }

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto* brush = new GdiObject(ObjectKind::Brush);
  // Keeps only the three colour bytes, so 0x02FF8000 becomes 0x00FF8000.
  brush->color = color & 0x00FFFFFF;
  return static_cast<HBRUSH>(registerObject(brush));
}

BOOL WINAPI DeleteObject(HGDIOBJ object) { return deleteObject(object) ? TRUE : FALSE; }

}  // extern "C"
