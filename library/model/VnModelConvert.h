// Steps of ConvertReadModel shared by its files.
#pragma once
#include "model/VnModelRead.h"

// Replaces the mesh's faces with triangles (quads cut on their convex
// diagonal, larger polygons as a zig-zag strip, double-sided copies reversed).
int TriangulateReadMesh(ReadModel* model, ReadMesh* mesh);
// Merges positions within 0.00001 on every axis whose skin influences are
// the same (bone, weight) pairs; faces and skin weights are re-pointed to
// the earlier position and the position array is compacted.
int WeldReadMeshPositions(ReadModel* model, ReadMesh* mesh);
// Matches points (x, y, z floats every stride bytes) within 0.00001 on every
// axis for which same(context, earlier, later) holds: remap[i] is i's kept
// index, or -1 minus the kept index of the earliest point it joins. The
// number kept, or -1 when the work memory cannot be had.
int MatchNearPoints(int count, const uint8_t* points, size_t stride, bool (*same)(void*, int, int), void* context,
                    int* remap);
// Adds zero-area triangles along edges two triangles share by position but
// not by normal, so that the seam cannot open between them.
int AddReadMeshDegenerateTriangles(ReadModel* model, ReadMesh* mesh);
// One normal per fan of faces around a position that meet at less than the angle.
int GenerateReadMeshNormals(ReadModel* model, ReadMesh* mesh, float smoothingAngle);
// Tangents and binormals per normal from UV set 0.
int GenerateReadMeshTangents(ReadModel* model, ReadMesh* mesh);
// Euler angles of a rotation in the given order (0-5); 0 when they rebuild it within 0.00001.
int DecomposeRotation(const float rotation[3][3], int order, float angles[3]);
void BuildRotation(int order, const float angles[3], float out[3][3]);
// The bytes the read-model's animation data takes in the base block, and
// its copy into that region (frames are already numbered).
size_t BaseAnimationBytes(const ReadModel* model, int frameCount);
void FillBaseAnimations(ModelBase* base, const ReadModel* model, uint8_t* region);
// Splits matrix keys into translation, scale and rotation keys and turns
// rotation keys into Euler angles of the first order that rebuilds them all;
// 0, or -1 (logged) when the key memory cannot be had.
int PrepareReadAnimationKeys(ReadModel* model);
