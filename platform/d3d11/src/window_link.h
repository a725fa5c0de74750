// What the DXGI side needs from the window stand-in.
#pragma once

#include <windows.h>
#include <win32_native.h>
