// Geometry steps of the read-model conversion: triangulation, position
// welding, degenerate seam triangles, normal fans, tangents and binormals.
#include <cmath>
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelConvert.h"

namespace {
// Rewrites a read mesh in place, step by step, until it holds triangles with the normals, tangents
// and seam triangles that drawing can use. The steps meet in the faces' index table: row 0 selects
// a position, row 1 a normal and row 3 an entry of the first UV set. Normals, tangents and seam
// triangles read three corners per face, so they need triangulated faces. Tangents are summed per
// normal, and seams are found by comparing position and normal indices, so both come after the
// normals. The steps on a whole mesh return 0, or log and return -1.
struct Vec {
  double x, y, z;
};
Vec PositionOf(const ReadMesh* mesh, int index);
Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Normalize(const Vec& v);
Vec Corners(const ReadMesh* mesh, const ReadFace& face, int a, int b, int c);
void CopyCorner(ReadFace* to, int toCorner, const ReadFace& from, int fromCorner);
struct SkinPair {
  int bone;
  float weight;
};
// Equal bones fall back to the weight, so positions that list one bone twice still end up in the
// same order and can be compared pair by pair.
bool PairBefore(const SkinPair& a, const SkinPair& b) { return a.bone != b.bone ? a.bone < b.bone : a.weight < b.weight; }
}  // namespace

// Counts the triangles first, so the new table is allocated once at its full size. A polygon of n
// corners gives n - 2 triangles, doubled for a double-sided material: a double-sided quad gives 4,
// a single-sided pentagon 3. Faces with fewer than three corners vanish. The mesh keeps its old
// face table until the new one is complete.
int TriangulateReadMesh(ReadModel* model, ReadMesh* mesh) {
  int64_t total = 0;
  for (int i = 0; i < mesh->faceCount; i++) {
    const ReadFace& face = mesh->faces[i];
    int triangles = face.vertexCount - 2;
    if (triangles < 1) continue;
    total += mesh->materials[face.material]->doubleSided ? triangles * 2 : triangles;
  }
  // A total that is too large becomes -1, which can't equal a face count and so ends in the
  // allocation error below.
  if (total > 0x3FFFFFFF) total = -1;
  // Single-sided triangles only: the table already is what triangulation makes.
  bool alreadyTriangles = total == mesh->faceCount;
  // Equal totals alone prove nothing: a two-corner face and a quad also make 0 + 2 = 2 triangles
  // from 2 faces, so each face is checked too.
  for (int i = 0; i < mesh->faceCount && alreadyTriangles; i++) alreadyTriangles = mesh->faces[i].vertexCount == 3;
  if (alreadyTriangles) {
    for (int i = 0; i < mesh->faceCount; i++) mesh->faces[i].triangleCount = 1;
    mesh->triangleCount = mesh->faceCount;
    return 0;
  }
  ReadMesh scratch;
  scratch.faces = nullptr;
  scratch.faceCount = 0;
  scratch.faceCapacity = 0;
  scratch.maxFaceVertices = 0;
  // At least one face is requested, even when each polygon was dropped and the total is 0.
  if (total < 0 || SetReadFaceCapacity(model, &scratch, static_cast<int>(total > 0 ? total : 1), 3) != 0) {
    LogFormat(u"Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました");
    return -1;
  }

  int out = 0;
  auto put = [&](const ReadFace& face, int a, int b, int c) {
    ReadFace& t = scratch.faces[out++];
    t.vertexCount = 3;
    t.triangleCount = 1;
    t.material = face.material;
    CopyCorner(&t, 0, face, a);
    CopyCorner(&t, 1, face, b);
    CopyCorner(&t, 2, face, c);
  };
  // A double-sided triangle is followed by its reversed copy.
  auto emit = [&](const ReadFace& face, int a, int b, int c, bool twoSided) {
    put(face, a, b, c);
    if (twoSided) put(face, c, b, a);
  };
  for (int i = 0; i < mesh->faceCount; i++) {
    const ReadFace& face = mesh->faces[i];
    int n = face.vertexCount;
    if (n < 3) continue;
    bool twoSided = mesh->materials[face.material]->doubleSided != 0;
    if (n == 3) {
      emit(face, 0, 1, 2, twoSided);
    } else if (n == 4) {
      // The cross products of the four possible triangles are compared by direction. With a dent
      // at corner 1, triangle 0-1-2 faces against both 1-2-3 and 0-1-3, so both dot products are
      // negative and the quad is cut along 1-3. With a dent at corner 0, 0-1-3 is the odd one out,
      // neither test holds and the 0-2 cut stays.
      Vec t012 = Corners(mesh, face, 0, 1, 2), t123 = Corners(mesh, face, 1, 2, 3);
      Vec t013 = Corners(mesh, face, 0, 1, 3), t023 = Corners(mesh, face, 0, 2, 3);
      // Concave at corner 1 or 3: the 0-2 diagonal would leave the quad.
      bool cut13 = (Dot(t012, t123) < 0 && Dot(t012, t013) < 0) || (Dot(t123, t013) > 0 && Dot(t023, t013) < 0);
      if (cut13) {
        emit(face, 0, 1, 3, twoSided);
        emit(face, 1, 2, 3, twoSided);
      } else {
        emit(face, 0, 1, 2, twoSided);
        emit(face, 0, 2, 3, twoSided);
      }
    } else {
      // A zig-zag strip from both ends keeps the triangles away from one fan point.
      emit(face, 0, 1, 2, twoSided);
      // low and high are the ends of the part still uncut, and they close in by turns. Six corners
      // give (0,1,2), (0,2,5), (5,2,3) and (5,3,4), which is n - 2 = 4 triangles. The two branches
      // order their corners differently so that the winding of the polygon is kept.
      int low = 2, high = n - 1, made = 1;
      emit(face, 0, low, high, twoSided);
      made++;
      bool advanceLow = true;
      while (made < n - 2) {
        if (advanceLow) {
          emit(face, high, low, low + 1, twoSided);
          low++;
        } else {
          emit(face, high, low, high - 1, twoSided);
          high--;
        }
        advanceLow = !advanceLow;
        made++;
      }
    }
  }
  // The old table can go only now, because put copies corners straight out of it.
  ReadModelFree(model, mesh->faces);
  mesh->faces = scratch.faces;
  mesh->faceCapacity = scratch.faceCapacity;
  mesh->maxFaceVertices = 3;
  mesh->faceCount = out;
  mesh->triangleCount = out;
  return 0;
}

// Gives each triangle corner a normal by collecting a fan of neighbouring triangles around its
// position and averaging their face normals. Corners in one fan share one normal index, and a
// crease ends the fan, so both sides of it get their own. The angle is in radians; a negative one
// selects 1.5620697, about 89.5 degrees, and one near zero gives each corner its own flat normal.
// Position indices must lie within positionCount, since they index the tables directly.
int GenerateReadMeshNormals(ReadModel* model, ReadMesh* mesh, float smoothingAngle) {
  if (smoothingAngle < -0.00001f) smoothingAngle = 1.5620697f;
  const int faceCount = mesh->faceCount;
  const int positionCount = mesh->positionCount;
  // Unit normals are compared through their dot product, which grows as the angle shrinks, so
  // "within the angle" reads as "dot at least cosLimit".
  const double cosLimit = std::cos(static_cast<double>(smoothingAngle));
  const bool flat = smoothingAngle <= 0.00001f;

  // Each corner starts at most one new normal, so three per face is the upper bound; the extra one
  // keeps the size above zero for an empty mesh.
  float* normals = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 3 * (3 * static_cast<size_t>(faceCount) + 1)));
  if (normals == nullptr) {
    LogFormat(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました");
    return -1;
  }
  // Per position, the (face, corner) pairs that use it.
  int* starts = static_cast<int*>(VN_ALLOC_ZERO(sizeof(int) * (positionCount + 1)));
  int* incident = static_cast<int*>(VN_ALLOC(sizeof(int) * 3 * (static_cast<size_t>(faceCount) + 1)));
  int* fan = static_cast<int*>(VN_ALLOC(sizeof(int) * 2 * (static_cast<size_t>(faceCount) + 1)));
  int* fanStamp = static_cast<int*>(VN_ALLOC_ZERO(sizeof(int) * (static_cast<size_t>(faceCount) + 1)));
  Vec* faceNormals = static_cast<Vec*>(VN_ALLOC(sizeof(Vec) * (static_cast<size_t>(faceCount) + 1)));
  int result = 0;
  if (!starts || !incident || !fan || !fanStamp || !faceNormals) {
    LogFormat(u"Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました");
    result = -1;
  }
  if (result == 0) {
    for (int f = 0; f < faceCount; f++) {
      ReadFace& face = mesh->faces[f];
      Vec p0 = PositionOf(mesh, face.indices[0][0]), p1 = PositionOf(mesh, face.indices[0][1]),
          p2 = PositionOf(mesh, face.indices[0][2]);
      // Swapping the two edges negates the cross product, so the normal points to the same side
      // when the winding is reversed. A triangle without area gets a zero normal, which adds
      // nothing to a sum.
      Vec n = model->reverseWinding ? Cross(Sub(p2, p0), Sub(p1, p0)) : Cross(Sub(p1, p0), Sub(p2, p0));
      faceNormals[f] = Normalize(n);
      face.normal[0] = static_cast<float>(faceNormals[f].x);
      face.normal[1] = static_cast<float>(faceNormals[f].y);
      face.normal[2] = static_cast<float>(faceNormals[f].z);
      for (int c = 0; c < 3; c++) {
        // Counted one slot late, so that the running sum below turns the counts into start
        // offsets.
        starts[face.indices[0][c] + 1]++;
        // -1 marks a corner without a normal; the fan search below relies on it to tell free
        // corners from finished ones.
        face.indices[1][c] = -1;
      }
    }
    // Counts of 2, 1 and 3 stand as 0, 2, 1, 3 and become 0, 2, 3, 6: position 1 owns the entries
    // from 2 up to, but not including, 3.
    for (int p = 0; p < positionCount; p++) starts[p + 1] += starts[p];
    int* fill = static_cast<int*>(VN_ALLOC(sizeof(int) * (positionCount + 1)));
    if (fill == nullptr) {
      LogFormat(u"Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました");
      result = -1;
    } else {
      // The filling loop advances its cursors, so it works on a copy and leaves starts intact for
      // the fan search.
      std::memcpy(fill, starts, sizeof(int) * (positionCount + 1));
      for (int f = 0; f < faceCount; f++)
        for (int c = 0; c < 3; c++) incident[fill[mesh->faces[f].indices[0][c]]++] = f * 3 + c;
      VN_FREE(fill);
    }
  }

  int normalCount = 0;
  for (int f = 0; result == 0 && f < faceCount; f++) {
    for (int c = 0; c < 3; c++) {
      if (mesh->faces[f].indices[1][c] >= 0) continue;
      const int p = mesh->faces[f].indices[0][c];
      // Unique per corner and never 0, so the zeroed fanStamp matches no fan at first and needs no
      // clearing between fans. As a stamped face is not taken again, a fan can't hold more entries
      // than there are faces.
      const int stamp = f * 3 + c + 1;
      int fanCount = 0;
      fan[fanCount++] = f * 3 + c;
      fanStamp[f] = stamp;
      // Walk one way across the edge to the next corner, then the other way.
      for (int side = 0; side < 2 && !flat; side++) {
        int current = f;
        int across = mesh->faces[f].indices[0][(c + (side == 0 ? 1 : 2)) % 3];
        for (;;) {
          int best = -1;
          double bestDot = -2;
          for (int k = starts[p]; k < starts[p + 1]; k++) {
            int g = incident[k] / 3, gc = incident[k] % 3;
            // A corner that already has a normal belongs to an earlier fan and must not be moved
            // to this one.
            if (g == current || fanStamp[g] == stamp || mesh->faces[g].indices[1][gc] >= 0) continue;
            const int* gp = mesh->faces[g].indices[0];
            if (gp[(gc + 1) % 3] != across && gp[(gc + 2) % 3] != across) continue;
            // Where several faces share the edge, the one bending least from the current face
            // continues the fan.
            double d = Dot(faceNormals[g], faceNormals[current]);
            if (d > bestDot) {
              bestDot = d;
              best = incident[k];
            }
          }
          // The limit applies between neighbours, not against the first face. With a limit of 30
          // degrees, three faces each turned by 20 still share a normal although the outer two are
          // 40 apart.
          if (best < 0 || bestDot < cosLimit) break;
          int g = best / 3, gc = best % 3;
          const int* gp = mesh->faces[g].indices[0];
          // The walk enters a face over one edge at p and leaves over the other, so the far end of
          // that other edge is the next one to match.
          across = gp[(gc + 1) % 3] == across ? gp[(gc + 2) % 3] : gp[(gc + 1) % 3];
          fan[fanCount++] = best;
          fanStamp[g] = stamp;
          current = g;
        }
      }
      // Unit normals are added, so a large triangle weighs no more than a small one.
      Vec sum = {0, 0, 0};
      for (int k = 0; k < fanCount; k++) {
        const Vec& n = faceNormals[fan[k] / 3];
        sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
      }
      sum = Normalize(sum);
      normals[normalCount * 3 + 0] = static_cast<float>(sum.x);
      normals[normalCount * 3 + 1] = static_cast<float>(sum.y);
      normals[normalCount * 3 + 2] = static_cast<float>(sum.z);
      for (int k = 0; k < fanCount; k++) mesh->faces[fan[k] / 3].indices[1][fan[k] % 3] = normalCount;
      normalCount++;
    }
  }
  if (starts) VN_FREE(starts);
  if (incident) VN_FREE(incident);
  if (fan) VN_FREE(fan);
  if (fanStamp) VN_FREE(fanStamp);
  if (faceNormals) VN_FREE(faceNormals);
  if (result != 0) return -1;
  if (mesh->normals) ReadModelFree(model, mesh->normals);
  mesh->normals = normals;
  mesh->normalCount = normalCount;
  // Tangents and binormals are stored per normal, so those of the previous normals no longer fit
  // the new numbering.
  mesh->binormals = mesh->tangents = nullptr;
  return 0;
}

// Solves each triangle for the directions in which the first two UV coordinates grow, adds them to
// the normals at its corners, then normalizes the sums. Corners that share a normal therefore
// share a tangent. It needs the first UV set and valid normal indices, and because it adds in
// place, it relies on ReadModelAlloc returning zeroed memory.
int GenerateReadMeshTangents(ReadModel* model, ReadMesh* mesh) {
  size_t bytes = sizeof(float) * 3 * (static_cast<size_t>(mesh->normalCount) + 1);
  float* tangents = static_cast<float*>(ReadModelAlloc(model, bytes));
  float* binormals = static_cast<float*>(ReadModelAlloc(model, bytes));
  if (tangents == nullptr || binormals == nullptr) {
    LogFormat(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました");
    return -1;
  }
  for (int f = 0; f < mesh->faceCount; f++) {
    const ReadFace& face = mesh->faces[f];
    double p[3][3], s[3], t[3];
    for (int c = 0; c < 3; c++) {
      const float* pos = mesh->positions + 3 * static_cast<size_t>(face.indices[0][c]);
      // UV entries are four floats apart, of which the first two are used.
      const float* uv = mesh->uvs[0] + 4 * static_cast<size_t>(face.indices[3][c]);
      p[c][0] = pos[0];
      p[c][1] = pos[1];
      p[c][2] = pos[2];
      s[c] = uv[0];
      t[c] = uv[1];
    }
    // The determinant of the UV edges, zero when the UVs have no area. For UVs (0,0), (1,0), (0,1)
    // it is 1, the tangent becomes p1 - p0 and the binormal p2 - p0. Mirrored UVs make it
    // negative, and the division below then restores the right direction.
    double d = (t[2] - t[0]) * (s[1] - s[0]) - (s[2] - s[0]) * (t[1] - t[0]);
    double tangent[3], binormal[3];
    for (int k = 0; k < 3; k++) {
      double tn = (t[2] - t[0]) * (p[1][k] - p[0][k]) - (t[1] - t[0]) * (p[2][k] - p[0][k]);
      double bn = (s[1] - s[0]) * (p[2][k] - p[0][k]) - (s[2] - s[0]) * (p[1][k] - p[0][k]);
      // With d at 0 there is nothing to divide by, so the triangle contributes the tangent (1,1,1)
      // and no binormal.
      if (tn * tn + bn * bn + d * d < 0.0000001 || d == 0) {
        tangent[k] = 1;
        binormal[k] = 0;
      } else {
        tangent[k] = tn / d;
        binormal[k] = bn / d;
      }
    }
    for (int c = 0; c < 3; c++) {
      int n = face.indices[1][c];
      for (int k = 0; k < 3; k++) {
        tangents[n * 3 + k] += static_cast<float>(tangent[k]);
        binormals[n * 3 + k] += static_cast<float>(binormal[k]);
      }
    }
  }
  for (int n = 0; n < mesh->normalCount; n++) {
    Vec tn = Normalize({tangents[n * 3], tangents[n * 3 + 1], tangents[n * 3 + 2]});
    Vec bn = {binormals[n * 3], binormals[n * 3 + 1], binormals[n * 3 + 2]};
    // The double cross product removes from the binormal its part along the tangent, so the two
    // end up perpendicular. The tangent keeps its direction, and a zero sum stays zero.
    Vec b = Normalize(Cross(Normalize(Cross(tn, bn)), tn));
    tangents[n * 3] = static_cast<float>(tn.x);
    tangents[n * 3 + 1] = static_cast<float>(tn.y);
    tangents[n * 3 + 2] = static_cast<float>(tn.z);
    binormals[n * 3] = static_cast<float>(b.x);
    binormals[n * 3 + 1] = static_cast<float>(b.y);
    binormals[n * 3 + 2] = static_cast<float>(b.z);
  }
  mesh->tangents = tangents;
  mesh->binormals = binormals;
  return 0;
}

// Merges points that differ by at most 0.00001 on each axis and that the callback accepts, and
// returns how many are kept, or -1 without memory. remap gets a new index for a kept point and -1
// minus its partner's new index for a merged one: if point 2 of three matches point 1, remap is 0,
// 1, -2 and the result 2. The stride is in bytes.
int MatchNearPoints(int count, const uint8_t* points, size_t stride, bool (*same)(void*, int, int), void* context,
                    int* remap) {
  // A power of two, so that masking the hash with buckets - 1 picks a bucket, and at least twice
  // the points, to keep the chains short.
  size_t buckets = 1;
  while (buckets < 2 * static_cast<size_t>(count)) buckets <<= 1;
  int* head = static_cast<int*>(VN_ALLOC(sizeof(int) * buckets));
  int* chain = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(count) + 1)));
  if (!head || !chain) {
    if (head) VN_FREE(head);
    if (chain) VN_FREE(chain);
    return -1;
  }
  auto point = [&](int i) { return reinterpret_cast<const float*>(points + static_cast<size_t>(i) * stride); };
  // A grid of cells twice the tolerance: a match lies in the same or a neighbouring cell.
  const double cellSize = 0.00002;
  auto cellOf = [&](int p, int64_t cell[3]) {
    for (int k = 0; k < 3; k++) {
      double q = std::floor(static_cast<double>(point(p)[k]) / cellSize);
      // The negated test also catches NaN. Both limits keep the cast to int64_t in range; points
      // pushed into one cell by them are still told apart by the real comparison.
      if (!(q > -1e15)) q = -1e15;
      if (q > 1e15) q = 1e15;
      cell[k] = static_cast<int64_t>(q);
    }
  };
  auto bucketOf = [&](int64_t x, int64_t y, int64_t z) {
    uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                 static_cast<uint64_t>(z) * 0x165667B19E3779F9ull;
    return static_cast<size_t>((h ^ (h >> 29)) & (buckets - 1));
  };
  for (size_t b = 0; b < buckets; b++) head[b] = -1;
  int kept = 0;
  for (int j = 0; j < count; j++) {
    const float* pj = point(j);
    int64_t cell[3];
    cellOf(j, cell);
    int match = -1;
    for (int dx = -1; dx <= 1; dx++)
      for (int dy = -1; dy <= 1; dy++)
        for (int dz = -1; dz <= 1; dz++)
          for (int i = head[bucketOf(cell[0] + dx, cell[1] + dy, cell[2] + dz)]; i >= 0; i = chain[i]) {
            // The lowest matching index wins, whatever order the cells are visited in. It also
            // skips points met again when two neighbouring cells fall into one bucket.
            if (match >= 0 && i >= match) continue;
            const float* pi = point(i);
            if (std::fabs(pi[0] - pj[0]) <= 0.00001f && std::fabs(pi[1] - pj[1]) <= 0.00001f &&
                std::fabs(pi[2] - pj[2]) <= 0.00001f && same(context, i, j))
              match = i;
          }
    if (match >= 0) {
      // The chains hold kept points alone, so remap[match] is a new index and not a negative mark.
      // Merging therefore doesn't creep along a row: of 0, 0.000008 and 0.000016 the second joins
      // the first, and the third, too far from the first, is kept.
      remap[j] = -1 - remap[match];
      continue;
    }
    remap[j] = kept++;
    size_t b = bucketOf(cell[0], cell[1], cell[2]);
    chain[j] = head[b];
    head[b] = j;
  }
  VN_FREE(head);
  VN_FREE(chain);
  return kept;
}

// Merges positions that coincide and have the same skin weights, then renumbers the skin weights,
// edge scales and faces to match. Normal and UV indices are left alone, so a hard edge or UV seam
// survives the weld. Faces may have any number of corners here.
int WeldReadMeshPositions(ReadModel* model, ReadMesh* mesh) {
  (void)model;
  const int count = mesh->positionCount;
  if (count < 2) return 0;
  int64_t pairTotal = 0;
  for (int w = 0; w < mesh->skinWeightCount; w++) pairTotal += mesh->skinWeights[w]->influenceCount;
  if (pairTotal > 0x7FFFFFF) pairTotal = -1;
  int* remap = static_cast<int*>(VN_ALLOC(sizeof(int) * static_cast<size_t>(count)));
  int* start = static_cast<int*>(VN_ALLOC_ZERO(sizeof(int) * (static_cast<size_t>(count) + 1)));
  SkinPair* pairs = pairTotal >= 0 ? static_cast<SkinPair*>(VN_ALLOC(sizeof(SkinPair) * (static_cast<size_t>(pairTotal) + 1)))
                                   : nullptr;
  auto release = [&] {
    if (remap) VN_FREE(remap);
    if (start) VN_FREE(start);
    if (pairs) VN_FREE(pairs);
  };
  if (!remap || !start || !pairs) {
    LogFormat(u"Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました");
    release();
    return -1;
  }
  for (int w = 0; w < mesh->skinWeightCount; w++) {
    const ReadSkinWeight* weight = mesh->skinWeights[w];
    for (int i = 0; i < weight->influenceCount; i++)
      if (weight->positionIndices[i] >= 0 && weight->positionIndices[i] < count) start[weight->positionIndices[i] + 1]++;
  }
  for (int p = 0; p < count; p++) start[p + 1] += start[p];
  // remap serves as the fill cursor for the pairs until MatchNearPoints overwrites it with the
  // real mapping.
  for (int p = 0; p < count; p++) remap[p] = start[p];
  // Each position's (bone, weight) pairs, sorted so that equal sets compare
  // equal; a bone is the first skin weight naming its frame.
  for (int w = 0; w < mesh->skinWeightCount; w++) {
    int bone = w;
    for (int v = 0; v < w && bone == w; v++) {
      const char *a = mesh->skinWeights[v]->boneName, *b = mesh->skinWeights[w]->boneName;
      if (a == b || (a && b && std::strcmp(a, b) == 0)) bone = v;
    }
    const ReadSkinWeight* weight = mesh->skinWeights[w];
    for (int i = 0; i < weight->influenceCount; i++) {
      int p = weight->positionIndices[i];
      if (p >= 0 && p < count) pairs[remap[p]++] = {bone, weight->weights[i]};
    }
  }
  for (int p = 0; p < count; p++)
    for (int i = start[p] + 1; i < start[p + 1]; i++)
      for (int k = i; k > start[p] && PairBefore(pairs[k], pairs[k - 1]); k--) {
        SkinPair t = pairs[k];
        pairs[k] = pairs[k - 1];
        pairs[k - 1] = t;
      }
  auto sameSkin = [&](int a, int b) {
    if (start[a + 1] - start[a] != start[b + 1] - start[b]) return false;
    for (int i = 0; i < start[a + 1] - start[a]; i++) {
      const SkinPair &x = pairs[start[a] + i], &y = pairs[start[b] + i];
      // Weights must be exactly equal, with no tolerance, and a NaN weight equals nothing, so such
      // a position is not merged.
      if (x.bone != y.bone || !(x.weight == y.weight)) return false;
    }
    return true;
  };

  // A lambda with captures can't become a plain function pointer, so sameSkin travels behind the
  // void pointer and a lambda without captures calls it.
  struct Context {
    decltype(sameSkin)* same;
  } context = {&sameSkin};
  const int kept = MatchNearPoints(count, reinterpret_cast<const uint8_t*>(mesh->positions), 12,
                                   [](void* c, int a, int b) { return (*static_cast<Context*>(c)->same)(a, b); },
                                   &context, remap);
  if (kept < 0) {
    LogFormat(u"Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました");
    release();
    return -1;
  }
  if (kept < count) {
    // remap: a kept position's new index, or -1 - its partner's for a merged one.
    // The merged position's pairs live on in its partner's.
    for (int w = 0; w < mesh->skinWeightCount; w++) {
      ReadSkinWeight* weight = mesh->skinWeights[w];
      int out = 0;
      for (int i = 0; i < weight->influenceCount; i++) {
        int p = weight->positionIndices[i];
        bool inside = p >= 0 && p < count;  // outside ones are refused later as they stand
        if (inside && remap[p] < 0) continue;
        // Compacting in place works because out never passes i. This has to run before the loop
        // below, which removes the negative marks that tell merged positions apart.
        weight->positionIndices[out] = inside ? remap[p] : p;
        weight->weights[out] = weight->weights[i];
        out++;
      }
      weight->influenceCount = out;
    }
    // Kept positions move down in order.
    for (int p = 0; p < count; p++) {
      if (remap[p] < 0) {
        // From here on the entry is the partner's new index, so the faces can be renumbered with
        // one lookup for kept and merged positions alike.
        remap[p] = -1 - remap[p];
        continue;
      }
      // A new index is never above the old one, so no position is overwritten before it has been
      // moved.
      std::memmove(mesh->positions + 3 * static_cast<size_t>(remap[p]), mesh->positions + 3 * static_cast<size_t>(p),
                   sizeof(float) * 3);
      if (mesh->edgeScales) mesh->edgeScales[remap[p]] = mesh->edgeScales[p];
    }
    for (int f = 0; f < mesh->faceCount; f++)
      for (int c = 0; c < mesh->faces[f].vertexCount; c++) mesh->faces[f].indices[0][c] = remap[mesh->faces[f].indices[0][c]];
    mesh->positionCount = kept;
  }
  release();
  return 0;
}

// Adds zero-area triangles along edges where two faces share positions but not normals. They cover
// nothing as they stand, but close the gap if the two sides are later moved apart along their
// normals. Faces must share position indices to be seen as neighbours, so positions that merely
// coincide form no seam.
int AddReadMeshDegenerateTriangles(ReadModel* model, ReadMesh* mesh) {
  const int faceCount = mesh->faceCount;
  const int positionCount = mesh->positionCount;
  if (faceCount < 2) return 0;
  int* starts = static_cast<int*>(VN_ALLOC_ZERO(sizeof(int) * (static_cast<size_t>(positionCount) + 1)));
  int* incident = static_cast<int*>(VN_ALLOC(sizeof(int) * 3 * static_cast<size_t>(faceCount)));
  if (!starts || !incident) {
    LogFormat(u"Read Model Error : 縮退ポリゴン追加作業用のメモリの確保に失敗しました");
    if (starts) VN_FREE(starts);
    if (incident) VN_FREE(incident);
    return -1;
  }
  auto P = [&](int f, int c) { return mesh->faces[f].indices[0][c % 3]; };
  auto N = [&](int f, int c) { return mesh->faces[f].indices[1][c % 3]; };
  for (int f = 0; f < faceCount; f++)
    for (int c = 0; c < 3; c++) starts[P(f, c) + 1]++;
  for (int p = 0; p < positionCount; p++) starts[p + 1] += starts[p];
  for (int f = 0; f < faceCount; f++)
    for (int c = 0; c < 3; c++) incident[starts[P(f, c)]++] = f * 3 + c;
  // Filling moved each start to the beginning of the next range, so shifting them up by one
  // restores them: 0, 2, 3 became 2, 3, 3 and is 0, 2, 3 again.
  for (int p = positionCount; p > 0; p--) starts[p] = starts[p - 1];
  starts[0] = 0;

  // Face a's edge p -> q against a later face b's q -> p: the seam between
  // them is the quad a.p, a.q, b.q, b.p, closed by up to two triangles. A
  // reversed double-sided copy shares all three positions and is no seam.
  auto walk = [&](auto&& visit) {
    for (int a = 0; a < faceCount; a++)
      for (int c = 0; c < 3; c++) {
        const int p = P(a, c), q = P(a, c + 1);
        for (int k = starts[q]; k < starts[q + 1]; k++) {
          const int b = incident[k] / 3, bc = incident[k] % 3;
          // Taking the later face alone reports each pair once instead of once from either side.
          if (b <= a || P(b, bc + 1) != p || P(b, bc + 2) == P(a, c + 2)) continue;
          const bool splitP = N(a, c) != N(b, bc + 1), splitQ = N(a, c + 1) != N(b, bc);
          if (splitP) visit(a, c + 1, a, c, b, bc + 1);   // a.q, a.p, b.p
          if (splitQ) visit(a, c + 1, b, bc + 1, b, bc);  // a.q, b.p, b.q
        }
      }
  };
  int64_t added = 0;
  // The first walk only counts, so the table grows once. The second must visit the same seams,
  // which holds because the walk stops at the old faceCount and doesn't see the triangles being
  // appended.
  walk([&](int, int, int, int, int, int) { added++; });
  int result = 0;
  if (added > 0) {
    if (faceCount + added > 0x3FFFFFFF || SetReadFaceCapacity(model, mesh, static_cast<int>(faceCount + added), 3) != 0) {
      LogFormat(u"Read Model Error : 縮退ポリゴン追加後の面データを格納するメモリ領域の確保に失敗しました");
      result = -1;
    } else {
      int out = faceCount;
      walk([&](int f0, int c0, int f1, int c1, int f2, int c2) {
        ReadFace& t = mesh->faces[out++];
        t.vertexCount = 3;
        t.triangleCount = 1;
        // Material and face normal come from the earlier face of the pair, while each corner keeps
        // the indices of the face it was taken from.
        t.material = mesh->faces[f0].material;
        CopyCorner(&t, 0, mesh->faces[f0], c0 % 3);
        CopyCorner(&t, 1, mesh->faces[f1], c1 % 3);
        CopyCorner(&t, 2, mesh->faces[f2], c2 % 3);
        std::memcpy(t.normal, mesh->faces[f0].normal, sizeof(t.normal));
      });
      mesh->faceCount = out;
      mesh->triangleCount = out;
    }
  }
  VN_FREE(starts);
  VN_FREE(incident);
  return result;
}

namespace {

Vec PositionOf(const ReadMesh* mesh, int index) {
  const float* p = mesh->positions + 3 * static_cast<size_t>(index);
  return {p[0], p[1], p[2]};
}

Vec Normalize(const Vec& v) {
  double length = std::sqrt(Dot(v, v));
  // A vector too short to have a direction becomes zero instead of a division by nearly nothing;
  // callers use this for triangles without area.
  if (length < 1e-20) return {0, 0, 0};
  return {v.x / length, v.y / length, v.z / length};
}

// T(a, b, c) = (Pb - Pa) x (Pc - Pa) of a polygon's corners.
Vec Corners(const ReadMesh* mesh, const ReadFace& face, int a, int b, int c) {
  Vec pa = PositionOf(mesh, face.indices[0][a]);
  return Cross(Sub(PositionOf(mesh, face.indices[0][b]), pa), Sub(PositionOf(mesh, face.indices[0][c]), pa));
}

void CopyCorner(ReadFace* to, int toCorner, const ReadFace& from, int fromCorner) {
  // Copies the whole index column, position, normal and UV sets included, so a corner keeps all
  // its attributes when faces are rebuilt.
  for (int k = 0; k < 3 + kReadMaxUvSets; k++) to->indices[k][toCorner] = from.indices[k][fromCorner];
}

}  // namespace
