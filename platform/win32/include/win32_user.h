// Win32 window, message, display, cursor and IME subset.
#pragma once
