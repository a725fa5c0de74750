// Drawing the skinned triangle lists of an instance: the bone matrices the
// palettes of type 1 and 2 lists are taken from, the CPU-skinned vertices of
// type 3 lists.
#pragma once
#include "model/VnModel.h"
#include "model/d3d11/VnModelD3D11.h"

// Before a mesh of an instance drawn on its own: when it has skinned lists,
// the world matrices of its frame's skin bones into the draw and the type 3
// lists blended into the instance's copies (a list whose copy cannot be made
// is skipped, logged). 0, or -1 when the matrices have no room.
int PrepareSkinnedMesh(ModelInstance* model, const ModelMesh& mesh, ModelMeshDraw* draw);
// The matrices' memory (model system end).
void ReleaseModelSkinState();
