// A generated grid as an X file, text and binary (32-bit floats), for the
// model-loading benchmarks: heights 5 sin(x / 20) cos(y / 20), vertex
// normals, texture coordinates over the grid, the left half of the faces of
// material "Left", the right half of "Right".
#pragma once

#include <string>

struct XGrid {
  std::string text, binary;
};

// columns x rows cells of two triangles each.
XGrid MakeXGrid(int columns, int rows);
