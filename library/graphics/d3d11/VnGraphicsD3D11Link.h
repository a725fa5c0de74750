// What the Direct3D 11 backend reads from the window layer and the screen
// settings, and what it tells the screen layer. The backend asks only
// through these functions and the graphics dispatch table (VnGraphics.h,
// included for the table and the texture record it hands over), so that it
// does not depend on how those layers keep their state.
#pragma once

#include <windows.h>

#include "graphics/VnGraphics.h"

HWND D3D11LinkMainWindow();
int D3D11LinkWindowMode();
int D3D11LinkFitMode();
// 1 when the screen runs an exclusive full-screen mode (windowed off, fit mode not 0).
int D3D11LinkExclusiveFullScreen();
void D3D11LinkScreenSize(int* width, int* height);
int D3D11LinkScreenColorBits();
int D3D11LinkRefreshRate();
// The full-screen display mode chosen for the current screen size.
void D3D11LinkFullScreenMode(int* width, int* height, int* refreshRate);
// The desktop rectangle of the display full screen uses.
int D3D11LinkUsedDisplayRect(RECT* rect);
// The main window's rectangle on the desktop, as the window layer records it.
int D3D11LinkMainWindowRect(RECT* rect);
// A window's client rectangle: the one the window layer keeps for the main
// window, the OS one for any other window.
int D3D11LinkClientRect(HWND window, RECT* rect);
// The window layer's restyle and placement, run before device creation.
void D3D11LinkApplyWindowStyle();
// The used display's rectangle, for mapping full-screen window points.
void D3D11LinkRecordMonitorRect(const RECT& rect);
void D3D11LinkPublishDeviceName(const char16_t* name);
void D3D11LinkCountDrawCall();
// Pending batched primitives and model draws, drawn before state changes.
void D3D11LinkFlushPendingDraws();
// The texture colour-data table of the colour formats.
void D3D11LinkBuildTextureColorTable();
