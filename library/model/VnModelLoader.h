// The format loaders: each takes a load request with the file image and
// returns a ModelBase handle, or -1 when the image is not its format or its
// load failed (logged).
#pragma once
#include "model/VnModelRead.h"

// Metasequoia ".mqo", text or zip-compressed.
int LoadMqo(const ModelLoadParams* params, int asyncFlag);
// DirectX ".x", text or uncompressed binary, 32- or 64-bit floats.
int LoadXFile(const ModelLoadParams* params, int asyncFlag);
