// The export tables of User32.dll, gdi32.dll and Imm32.dll, which
// LoadLibraryW / GetProcAddress serve from the module registry.
#include <windows.h>
#include <shellscalingapi.h>
#include <winnls32.h>

// Builds the name-to-address tables for three system libraries and wraps each in a module record
// holding the library name, the table and its length. The macro makes both halves of an entry from
// one identifier, so an exported name cannot drift from the function it points to. To export
// another function, its declaration must be visible here and it needs one entry in the right
// table; the count follows by itself.
#define VN_EXPORT(name) {#name, reinterpret_cast<void*>(&name)}

// The entries stand in alphabetical order, with the wide-character forms under their full names, W
// included: a lookup of "CreateWindowExW" has an entry here, while "CreateWindowExA" has none.
// WINNLSEnableIME belongs to this table although its code sits with the input-method calls.
static const VnWin32Export kUser32Exports[] = {
    VN_EXPORT(AdjustWindowRect),      VN_EXPORT(AdjustWindowRectEx),     VN_EXPORT(BeginPaint),
    VN_EXPORT(CallWindowProcW),       VN_EXPORT(ChangeDisplaySettingsExW), VN_EXPORT(ChangeDisplaySettingsW),
    VN_EXPORT(ClientToScreen),        VN_EXPORT(CreateWindowExW),        VN_EXPORT(DefWindowProcW),
    VN_EXPORT(DestroyWindow),         VN_EXPORT(DispatchMessageW),       VN_EXPORT(EndPaint),
    VN_EXPORT(EnumDisplayDevicesW),   VN_EXPORT(EnumDisplayMonitors),    VN_EXPORT(EnumDisplaySettingsW),
    VN_EXPORT(FillRect),              VN_EXPORT(FindWindowW),            VN_EXPORT(GetActiveWindow),
    VN_EXPORT(GetClassNameW),         VN_EXPORT(GetClientRect),          VN_EXPORT(GetDC),
    VN_EXPORT(GetForegroundWindow),   VN_EXPORT(GetMonitorInfoW),        VN_EXPORT(GetSystemMetrics),
    VN_EXPORT(GetWindowLongPtrW),     VN_EXPORT(GetWindowLongW),         VN_EXPORT(GetWindowRect),
    VN_EXPORT(GetWindowTextW),        VN_EXPORT(InvalidateRect),         VN_EXPORT(IsIconic),
    VN_EXPORT(IsWindow),              VN_EXPORT(IsWindowVisible),        VN_EXPORT(IsZoomed),
    VN_EXPORT(KillTimer),             VN_EXPORT(LoadCursorW),            VN_EXPORT(LoadIconW),
    VN_EXPORT(MonitorFromPoint),      VN_EXPORT(MonitorFromRect),        VN_EXPORT(MonitorFromWindow),
    VN_EXPORT(MoveWindow),            VN_EXPORT(PeekMessageW),           VN_EXPORT(PostMessageW),
    VN_EXPORT(PostQuitMessage),       VN_EXPORT(RegisterClassExW),       VN_EXPORT(ReleaseDC),
    VN_EXPORT(ScreenToClient),        VN_EXPORT(SendMessageW),           VN_EXPORT(SetCursor),
    VN_EXPORT(SetForegroundWindow),   VN_EXPORT(SetTimer),               VN_EXPORT(SetWindowLongPtrW),
    VN_EXPORT(SetWindowLongW),        VN_EXPORT(SetWindowPos),           VN_EXPORT(SetWindowTextW),
    VN_EXPORT(ShowCursor),            VN_EXPORT(ShowWindow),             VN_EXPORT(SystemParametersInfoW),
    VN_EXPORT(TranslateMessage),      VN_EXPORT(UnregisterClassW),       VN_EXPORT(UpdateWindow),
    VN_EXPORT(ValidateRect),          VN_EXPORT(WINNLSEnableIME),
};
// A const object at namespace scope is private to its source file by default in C++; extern makes
// the record linkable from the module registry, while the table itself stays static. The length is
// the table's size divided by that of one entry, so it has to be taken here, where the array type
// is still known and has not decayed to a pointer.
extern const VnWin32Module kUser32Module = {u"User32.dll", kUser32Exports, sizeof kUser32Exports / sizeof kUser32Exports[0]};

// Fonts, text and bitmaps share this table with the painting calls. FillRect, GetDC and BeginPaint
// are in the User32 table instead, as on Windows.
static const VnWin32Export kGdi32Exports[] = {
    VN_EXPORT(CreateCompatibleDC),     VN_EXPORT(CreateDIBSection),      VN_EXPORT(CreateFontIndirectW),
    VN_EXPORT(CreateFontW),            VN_EXPORT(CreateSolidBrush),      VN_EXPORT(DeleteDC),
    VN_EXPORT(DeleteObject),           VN_EXPORT(EnumFontFamiliesExW),   VN_EXPORT(GetCharacterPlacementW),
    VN_EXPORT(GetDeviceCaps),          VN_EXPORT(GetFontUnicodeRanges),  VN_EXPORT(GetGlyphOutlineW),
    VN_EXPORT(GetKerningPairsW),       VN_EXPORT(GetObjectW),            VN_EXPORT(GetStockObject),
    VN_EXPORT(GetTextExtentPoint32W),  VN_EXPORT(GetTextFaceW),          VN_EXPORT(GetTextMetricsW),
    VN_EXPORT(SelectObject),           VN_EXPORT(SetBkColor),            VN_EXPORT(SetBkMode),
    VN_EXPORT(SetTextColor),           VN_EXPORT(TextOutW),
};
extern const VnWin32Module kGdi32Module = {u"gdi32.dll", kGdi32Exports, sizeof kGdi32Exports / sizeof kGdi32Exports[0]};

// These eleven functions answer even without an input method, so a program that loads the library
// at run time finds every entry listed here.
static const VnWin32Export kImm32Exports[] = {
    VN_EXPORT(ImmAssociateContext),      VN_EXPORT(ImmGetCandidateListCountW), VN_EXPORT(ImmGetCandidateListW),
    VN_EXPORT(ImmGetCompositionStringW), VN_EXPORT(ImmGetContext),             VN_EXPORT(ImmGetConversionStatus),
    VN_EXPORT(ImmGetOpenStatus),         VN_EXPORT(ImmNotifyIME),              VN_EXPORT(ImmReleaseContext),
    VN_EXPORT(ImmSetCompositionStringW), VN_EXPORT(ImmSetOpenStatus),
};
extern const VnWin32Module kImm32Module = {u"Imm32.dll", kImm32Exports, sizeof kImm32Exports / sizeof kImm32Exports[0]};
