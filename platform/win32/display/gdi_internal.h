// GDI objects and device contexts of the stand-in: brushes, pens, stock
// objects and the DCs that GetDC and BeginPaint hand out. The font part of
// gdi32 adds its objects to the same registry.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vn::gdi {

enum class ObjectKind { Brush, Pen, Font, Palette, Bitmap, Region };

struct GdiObject {
  explicit GdiObject(ObjectKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const ObjectKind kind;
  bool stock = false;
  bool hollow = false;  // the null brush / pen: draws nothing
  COLORREF color = 0;
};

struct DeviceContext {
  HWND hwnd = nullptr;  // null: the screen
  bool painting = false;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ font = nullptr;
  // Memory DCs (CreateCompatibleDC) draw into their selected bitmap.
  bool memory = false;
  HGDIOBJ bitmap = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0x00FFFFFF;
  int bkMode = OPAQUE;
};

// Objects made by Create*; a handle is the object's address once registered.
HGDIOBJ registerObject(GdiObject* object);
// The live (or stock) object behind a handle, null for anything else.
GdiObject* findObject(HGDIOBJ handle);
// Unregisters and deletes; false for an unknown handle. Stock objects stay.
bool deleteObject(HGDIOBJ handle);
HGDIOBJ stockObject(int index);

HDC createDC(HWND hwnd, bool painting);
DeviceContext* findDC(HDC hdc);
bool releaseDC(HDC hdc);

}  // namespace vn::gdi
