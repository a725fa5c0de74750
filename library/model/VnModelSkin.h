// Drawing the skinned triangle lists of an instance: the bone palette of a
// type 1 or 2 list for the GPU, the CPU-skinned vertices of a type 3 list.
#pragma once
#include "model/VnModel.h"
#include "model/d3d11/VnModelD3D11.h"

// Draws one skinned list of a mesh with the mesh's draw settings (whose
// world matrix is the mesh frame's); 0, or -1 when it was skipped (logged).
int DrawSkinnedTriangleList(ModelInstance* model, ModelTriangleList* list, const ModelListDraw& meshDraw);
