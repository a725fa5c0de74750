// The restore routine a backend runs after a device reset that lost the
// textures' contents: every graph is refilled from the source it was made
// from, every font is made again. Start-up installs RestoreGraphics as the
// routine; the window layer asks whether one exists.
#pragma once

struct GraphicsRestoreState {
  void (*routine)();       // the restore hook; RestoreGraphics after start-up
  void (*restoreFonts)();  // recreates every font handle; installed by the fonts
  int restoreCount;        // RunGraphicsRestore calls
};

extern GraphicsRestoreState GraphicsRestore;

// Called by the backend once its device objects exist again.
void RunGraphicsRestore();
// The default routine: refills every graph from its reload source.
void RestoreGraphics();
// Recreates every font handle with the same handle value.
void RestoreFonts();
void SetGraphicsRestoreRoutine(void (*routine)());
// The fonts' part of RestoreFonts (null removes it).
void SetFontRestoreRoutine(void (*routine)());
int GraphicsRestoreRoutineInstalled();
