// Stand-in extensions of DXGI for tests and tools.
#pragma once

#include <dxgi.h>

// The frame a swap chain presented last, top row first, opaque RGBA8 in a
// malloc'd buffer the caller frees. 0, or -1 when there is none. The frame is
// read from the back buffer, which holds it until drawn into again, unless
// the chain keeps presented frames apart (below).
int VnDxgiReadLastPresent(IDXGISwapChain* swapChain, int* width, int* height, unsigned char** rgba8TopDown);
// The same frame written as PNG. 0, or -1.
int VnDxgiWriteLastPresentPng(IDXGISwapChain* swapChain, const char* path);
// With keep set, every Present copies the frame apart from the back buffer,
// so that drawing after it does not change what VnDxgiReadLastPresent reads.
// Off by default: the copy costs a pipeline stall per frame. 0, or -1.
int VnDxgiKeepPresentedFrames(IDXGISwapChain* swapChain, int keep);
// 1 when the chain's X11 window gets its frames through MIT-SHM, 0 when
// through the socket (or the window is headless), -1 for no chain.
int VnDxgiPresentsThroughSharedMemory(IDXGISwapChain* swapChain);
// How the whole copies into the chain's current back buffer that were only
// recorded (the present of a frame composed elsewhere) were settled: made as
// copies, or replaced by the back buffer taking over the source's storage
// when a clear of the whole source came first. 0, or -1 for no chain.
int VnDxgiDeferredFrameCopies(IDXGISwapChain* swapChain, unsigned* copies, unsigned* exchanges);
// The driver loaded ahead of the first device once a screen device context
// was asked for: 0 not begun in this process, 1 begun and not yet taken by a
// device, 2 taken (or not begun because a device held the driver already).
int VnDxgiDriverStartState();
