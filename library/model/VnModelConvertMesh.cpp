// Geometry steps of the read-model conversion: triangulation, normal fans,
// tangents and binormals.
#include <cmath>
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelConvert.h"

namespace {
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
}  // namespace

int TriangulateReadMesh(ReadModel* model, ReadMesh* mesh) {
  int64_t total = 0;
  for (int i = 0; i < mesh->faceCount; i++) {
    const ReadFace& face = mesh->faces[i];
    int triangles = face.vertexCount - 2;
    if (triangles < 1) continue;
    total += mesh->materials[face.material]->doubleSided ? triangles * 2 : triangles;
  }
  if (total > 0x3FFFFFFF) total = -1;
  // Single-sided triangles only: the table already is what triangulation makes.
  bool alreadyTriangles = total == mesh->faceCount;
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
  ReadModelFree(model, mesh->faces);
  mesh->faces = scratch.faces;
  mesh->faceCapacity = scratch.faceCapacity;
  mesh->maxFaceVertices = 3;
  mesh->faceCount = out;
  mesh->triangleCount = out;
  return 0;
}

int GenerateReadMeshNormals(ReadModel* model, ReadMesh* mesh, float smoothingAngle) {
  if (smoothingAngle < -0.00001f) smoothingAngle = 1.5620697f;
  const int faceCount = mesh->faceCount;
  const int positionCount = mesh->positionCount;
  const double cosLimit = std::cos(static_cast<double>(smoothingAngle));
  const bool flat = smoothingAngle <= 0.00001f;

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
      Vec n = model->reverseWinding ? Cross(Sub(p2, p0), Sub(p1, p0)) : Cross(Sub(p1, p0), Sub(p2, p0));
      faceNormals[f] = Normalize(n);
      face.normal[0] = static_cast<float>(faceNormals[f].x);
      face.normal[1] = static_cast<float>(faceNormals[f].y);
      face.normal[2] = static_cast<float>(faceNormals[f].z);
      for (int c = 0; c < 3; c++) {
        starts[face.indices[0][c] + 1]++;
        face.indices[1][c] = -1;
      }
    }
    for (int p = 0; p < positionCount; p++) starts[p + 1] += starts[p];
    int* fill = static_cast<int*>(VN_ALLOC(sizeof(int) * (positionCount + 1)));
    if (fill == nullptr) {
      LogFormat(u"Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました");
      result = -1;
    } else {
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
            if (g == current || fanStamp[g] == stamp || mesh->faces[g].indices[1][gc] >= 0) continue;
            const int* gp = mesh->faces[g].indices[0];
            if (gp[(gc + 1) % 3] != across && gp[(gc + 2) % 3] != across) continue;
            double d = Dot(faceNormals[g], faceNormals[current]);
            if (d > bestDot) {
              bestDot = d;
              best = incident[k];
            }
          }
          if (best < 0 || bestDot < cosLimit) break;
          int g = best / 3, gc = best % 3;
          const int* gp = mesh->faces[g].indices[0];
          across = gp[(gc + 1) % 3] == across ? gp[(gc + 2) % 3] : gp[(gc + 1) % 3];
          fan[fanCount++] = best;
          fanStamp[g] = stamp;
          current = g;
        }
      }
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
  mesh->binormals = mesh->tangents = nullptr;
  return 0;
}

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
      const float* uv = mesh->uvs[0] + 4 * static_cast<size_t>(face.indices[3][c]);
      p[c][0] = pos[0];
      p[c][1] = pos[1];
      p[c][2] = pos[2];
      s[c] = uv[0];
      t[c] = uv[1];
    }
    double d = (t[2] - t[0]) * (s[1] - s[0]) - (s[2] - s[0]) * (t[1] - t[0]);
    double tangent[3], binormal[3];
    for (int k = 0; k < 3; k++) {
      double tn = (t[2] - t[0]) * (p[1][k] - p[0][k]) - (t[1] - t[0]) * (p[2][k] - p[0][k]);
      double bn = (s[1] - s[0]) * (p[2][k] - p[0][k]) - (s[2] - s[0]) * (p[1][k] - p[0][k]);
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

namespace {

Vec PositionOf(const ReadMesh* mesh, int index) {
  const float* p = mesh->positions + 3 * static_cast<size_t>(index);
  return {p[0], p[1], p[2]};
}

Vec Normalize(const Vec& v) {
  double length = std::sqrt(Dot(v, v));
  if (length < 1e-20) return {0, 0, 0};
  return {v.x / length, v.y / length, v.z / length};
}

// T(a, b, c) = (Pb - Pa) x (Pc - Pa) of a polygon's corners.
Vec Corners(const ReadMesh* mesh, const ReadFace& face, int a, int b, int c) {
  Vec pa = PositionOf(mesh, face.indices[0][a]);
  return Cross(Sub(PositionOf(mesh, face.indices[0][b]), pa), Sub(PositionOf(mesh, face.indices[0][c]), pa));
}

void CopyCorner(ReadFace* to, int toCorner, const ReadFace& from, int fromCorner) {
  for (int k = 0; k < 3 + kReadMaxUvSets; k++) to->indices[k][toCorner] = from.indices[k][fromCorner];
}

}  // namespace
