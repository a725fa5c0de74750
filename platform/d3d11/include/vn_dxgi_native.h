// Stand-in extensions of DXGI for tests and tools.
#pragma once

#include <dxgi.h>

// The frame a swap chain presented last, top row first, opaque RGBA8 in a
// malloc'd buffer the caller frees. 0, or -1 when there is none.
int VnDxgiReadLastPresent(IDXGISwapChain* swapChain, int* width, int* height, unsigned char** rgba8TopDown);
// The same frame written as PNG. 0, or -1.
int VnDxgiWriteLastPresentPng(IDXGISwapChain* swapChain, const char* path);
