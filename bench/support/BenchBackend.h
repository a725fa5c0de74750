// The library's Direct3D 11 backend, started once per benchmark process on a
// small headless main window (VN_DISPLAY=headless unless set).
#pragma once

// true when the backend runs; later calls answer from the first.
bool StartBenchBackend();
