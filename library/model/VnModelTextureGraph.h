// Model textures made into graph handles (the library's texture loader).
#pragma once

#include "graphics/VnGraphicsBaseImage.h"
#include "model/VnModel.h"

// The loader the library installs: the file loader's images, then a graph
// when graphics run (file images only without them).
const ModelTextureLoader* GetModelTextureGraphLoader();

// The texture image from the colour and alpha file images (either may be
// null): a bump texture's grey height map becomes a normal map, sizes grow
// to powers of two (at most half the device's largest texture), reverse
// flips the rows, and the alpha image's grey becomes the alpha channel.
// ARGB8 in out (the caller releases it); alphaMerged says whether an alpha
// image went in. 0, or -1 with the failing step logged.
int MV1CreateTextureColorBaseImage(BaseImage* out, int* alphaMerged, const void* colorImage, int colorSize,
                                   const void* alphaImage, int alphaSize, int bump, float bumpScale, int reverse);
