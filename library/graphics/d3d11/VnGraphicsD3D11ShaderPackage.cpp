// The embedded shader packages: text constants (embedded data around an LZ
// stream) expanded into tables of (bytecode, size) entries. The base,
// filter and named packages are expanded at backend start; the 3D and
// model packages on first use, under their own lock, since the loading
// thread can reach them. Also the light-combination index tables the 3D
// shader choice uses.
#include <cstring>

#include "base/VnDebugCriticalSection.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnArchive_.h"
#include "file/VnCodec.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

// Written by vnpack at build time.
extern const char kVnShaderPackageBase[];
extern const char kVnShaderPackageFilter[];
extern const char kVnShaderPackageNamed[];
extern const char kVnShaderPackage3D[];
extern const char kVnShaderPackageModel[];

namespace {

// Equals the model package's group count, the largest of the layouts; a layout with more groups
// would run past `groups` in FillGroups.
#define D3D11_MAX_PACKAGE_GROUPS 18

// One package from text to device shaders. A non-null `image` is the mark that it is expanded, and
// the non-null `code` pointers in `entries` point into that block, so both go together in
// FreePackage.
struct ShaderPackage {
  const char* text;
  const D3D11PackageGroup* layout;
  int groupCount;
  int entryCount;
  void* image;  // the expanded block, tracked memory
  int64_t imageSize;
  D3D11ShaderEntry* entries;
  ID3D11VertexShader** vertexShaders;
  ID3D11PixelShader** pixelShaders;
  D3D11ShaderGroup groups[D3D11_MAX_PACKAGE_GROUPS];
};

// Fixed arrays for N entries. Both shader arrays have N slots, so entry i and its device shader
// share the index i whatever the stage; the slot of the other stage stays unused.
template <int N>
struct PackageStorage {
  D3D11ShaderEntry entries[N];
  ID3D11VertexShader* vertexShaders[N];
  ID3D11PixelShader* pixelShaders[N];
};

PackageStorage<D3D11_BASE_SHADER_COUNT> BaseStorage;
PackageStorage<D3D11_FILTER_SHADER_COUNT> FilterStorage;
PackageStorage<D3D11_3D_SHADER_COUNT> Storage3D;
PackageStorage<D3D11_MODEL_SHADER_COUNT> ModelStorage;

const D3D11PackageGroup kFilterGroups[1] = {{D3D11_FILTER_SHADER_COUNT, D3D11_SHADER_PIXEL}};

struct LightTables {
  int index3[4][4][4];
  int types3[D3D11_LIGHT_COMBINATIONS_3][3];
  int index2[4][4];
  int types2[D3D11_LIGHT_COMBINATIONS_2][2];
  int index3NoSpot[4][4][4];
  int types3NoSpot[D3D11_LIGHT_COMBINATIONS_3_NO_SPOT][3];
};

}  // namespace

// The state of all five packages. `expanded` covers base, filter and named as one unit, while the
// 3D and model packages are judged by their own `image`. `lockReady` stays set through
// ReleaseShaderPackages, so the lock is initialised once however often the packages are expanded
// and released.
struct D3D11ShaderPackageRecord {
  int expanded;  // base, filter and named
  ShaderPackage base;
  ShaderPackage filter;
  ShaderPackage named;
  ShaderPackage package3D;
  ShaderPackage model;
  Archive* namedArchive;
  int lockReady;
  DebugCriticalSection lazyLock;  // the 3D and model packages
  int lightTablesReady;
  LightTables lights;
};
// The values are positional and must follow the member order of both structs. The named package
// has no layout and an entry count of 0, so FreePackage never indexes its null arrays.
D3D11ShaderPackageRecord D3D11ShaderPackages = {
    0,
    {kVnShaderPackageBase, kD3D11BaseShaderGroups, D3D11_BASE_SHADER_GROUP_COUNT, D3D11_BASE_SHADER_COUNT, nullptr, 0,
     BaseStorage.entries, BaseStorage.vertexShaders, BaseStorage.pixelShaders, {}},
    {kVnShaderPackageFilter, kFilterGroups, 1, D3D11_FILTER_SHADER_COUNT, nullptr, 0, FilterStorage.entries,
     FilterStorage.vertexShaders, FilterStorage.pixelShaders, {}},
    {kVnShaderPackageNamed, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, {}},
    {kVnShaderPackage3D, kD3D11Shader3DGroups, D3D11_3D_SHADER_GROUP_COUNT, D3D11_3D_SHADER_COUNT, nullptr, 0,
     Storage3D.entries, Storage3D.vertexShaders, Storage3D.pixelShaders, {}},
    {kVnShaderPackageModel, kD3D11ModelShaderGroups, D3D11_MODEL_SHADER_GROUP_COUNT, D3D11_MODEL_SHADER_COUNT, nullptr,
     0, ModelStorage.entries, ModelStorage.vertexShaders, ModelStorage.pixelShaders, {}},
    nullptr,
    0,
    {},
    0,
    {},
};

namespace {

int ExpandPackage(ShaderPackage& package);
int FillGroups(ShaderPackage& package);
void FreePackage(ShaderPackage& package);
void BuildLightTables(LightTables& tables);
int ExpandLazily(ShaderPackage& package);
void ReleaseLazily(ShaderPackage& package);

// Builds the tables on the first call and afterwards only reads them. The ready flag is not under
// the lock; ExpandShaderPackages makes the first call early so that later lookups find the tables
// finished.
const LightTables& Lights() {
  D3D11ShaderPackageRecord& r = D3D11ShaderPackages;
  if (!r.lightTablesReady) {
    BuildLightTables(r.lights);
    r.lightTablesReady = 1;
  }
  return r.lights;
}

}  // namespace

// All or nothing: when a step fails, the three packages are freed and `expanded` stays 0, so a
// later call starts again. A call after success returns 0 without work. The lock is set up here,
// so this must run before the 3D or model package can be expanded.
int ExpandShaderPackages() {
  D3D11ShaderPackageRecord& r = D3D11ShaderPackages;
  if (r.expanded) return 0;
  if (!r.lockReady) {
    DebugCriticalSectionInit(&r.lazyLock);
    r.lockReady = 1;
  }
  Lights();
  if (ExpandPackage(r.base) != 0 || FillGroups(r.base) != 0 || ExpandPackage(r.filter) != 0 ||
      FillGroups(r.filter) != 0 || ExpandPackage(r.named) != 0) {
    FreePackage(r.base);
    FreePackage(r.filter);
    FreePackage(r.named);
    return -1;
  }
  // The named package has no size table and skips FillGroups; its whole block is opened as an
  // archive.
  r.namedArchive = ArchiveOpenMemory(r.named.image, r.named.imageSize, nullptr, u"");
  if (!r.namedArchive) {
    FreePackage(r.base);
    FreePackage(r.filter);
    FreePackage(r.named);
    return -1;
  }
  r.expanded = 1;
  return 0;
}

// The 3D and model packages are freed under the lock, the others without it. The archive was
// opened over the named block and is therefore closed before that block is freed.
void ReleaseShaderPackages() {
  D3D11ShaderPackageRecord& r = D3D11ShaderPackages;
  Release3DShaderPackage();
  ReleaseModelShaderPackage();
  FreePackage(r.base);
  FreePackage(r.filter);
  if (r.namedArchive) ArchiveClose(r.namedArchive);
  r.namedArchive = nullptr;
  FreePackage(r.named);
  r.expanded = 0;
}

int Expand3DShaderPackage() { return ExpandLazily(D3D11ShaderPackages.package3D); }
int ExpandModelShaderPackage() { return ExpandLazily(D3D11ShaderPackages.model); }

void Release3DShaderPackage() { ReleaseLazily(D3D11ShaderPackages.package3D); }
void ReleaseModelShaderPackage() { ReleaseLazily(D3D11ShaderPackages.model); }

D3D11ShaderGroup* Graphics_D3D11_BaseShaderGroup(int group) {
  if (group < 0 || group >= D3D11_BASE_SHADER_GROUP_COUNT) return nullptr;
  return &D3D11ShaderPackages.base.groups[group];
}

// The address is that of the static record and never null. Until the package is expanded, and
// again after its release, the group has count 0 and null entries.
D3D11ShaderGroup* Graphics_D3D11_FilterShaderGroup() { return &D3D11ShaderPackages.filter.groups[0]; }

// Does not expand the package: before Expand3DShaderPackage succeeds the returned group is empty,
// with count 0. The pointer itself stays the same across release and expansion.
D3D11ShaderGroup* Graphics_D3D11_3DShaderGroup(int group) {
  if (group < 0 || group >= D3D11_3D_SHADER_GROUP_COUNT) return nullptr;
  return &D3D11ShaderPackages.package3D.groups[group];
}

D3D11ShaderGroup* Graphics_D3D11_ModelShaderGroup(int group) {
  if (group < 0 || group >= D3D11_MODEL_SHADER_GROUP_COUNT) return nullptr;
  return &D3D11ShaderPackages.model.groups[group];
}

Archive* Graphics_D3D11_NamedShaderArchive() { return D3D11ShaderPackages.namedArchive; }

// Decodes in two passes, the first with no destination to learn the size, the second into a block
// of that size. On success the caller owns the block; on failure `image` is left null.
int64_t DecodeShaderPackageText(const char* text, void** image) {
  *image = nullptr;
  if (!text) return -1;
  const size_t length = std::strlen(text);
  const int64_t size = EmbeddedDecode(text, length, nullptr, 0);
  if (size < 0) return -1;
  // A size of 0 still allocates one byte, so a successful decode gives a non-null block, which
  // ExpandPackage relies on as its mark of expansion.
  void* block = VN_ALLOC(size_t(size > 0 ? size : 1));
  if (!block) return -1;
  // A second pass that reports another size than the first counts as a failure, and the block is
  // freed here because the caller never sees it.
  if (EmbeddedDecode(text, length, block, size_t(size)) != size) {
    VN_FREE(block);
    return -1;
  }
  *image = block;
  return size;
}

// A table whose sizes run past the block is refused as a whole.
int FillShaderEntries(const void* image, int64_t imageSize, int count, D3D11ShaderEntry* entries) {
  const uint8_t* bytes = static_cast<const uint8_t*>(image);
  // The block starts with one 16-bit size per entry and the bytecode follows directly. For the 259
  // base shaders the table takes 518 bytes, so the first bytecode begins at offset 518.
  const int64_t tableSize = int64_t(count) * 2;
  if (!bytes || imageSize < tableSize) return -1;
  int64_t offset = tableSize;
  for (int i = 0; i < count; ++i) {
    // Sizes are little-endian: the bytes 0x34, 0x02 give 0x0234, or 564 bytes. One entry can thus
    // hold at most 65535 bytes.
    const int size = bytes[2 * i] | bytes[2 * i + 1] << 8;
    if (offset + size > imageSize) {
      // The entries filled so far are cleared again, so none of them points into a block the
      // caller is about to free.
      for (int j = 0; j < i; ++j) entries[j] = {nullptr, 0};
      return -1;
    }
    // A size of 0 marks an absent variant: it gets null code, does not move the offset, and still
    // keeps its index.
    entries[i] = {size ? bytes + offset : nullptr, size};
    offset += size;
  }
  return 0;
}

// ---- Light combinations

int Graphics_D3D11_LightIndex3(int type0, int type1, int type2) {
  // One test for all the arguments: a negative value or one above 3 leaves a bit outside the low
  // two set in the combined value. Types in range but in increasing order pass here and find -1 in
  // the table.
  if ((type0 | type1 | type2) & ~3) return -1;
  return Lights().index3[type0][type1][type2];
}

int Graphics_D3D11_LightIndex2(int type0, int type1) {
  if ((type0 | type1) & ~3) return -1;
  return Lights().index2[type0][type1];
}

int Graphics_D3D11_LightIndex3NoSpot(int type0, int type1, int type2) {
  if ((type0 | type1 | type2) & ~3) return -1;
  return Lights().index3NoSpot[type0][type1][type2];
}

int Graphics_D3D11_LightTypes3(int index, int types[3]) {
  if (index < 0 || index >= D3D11_LIGHT_COMBINATIONS_3) return -1;
  std::memcpy(types, Lights().types3[index], sizeof(int) * 3);
  return 0;
}

int Graphics_D3D11_LightTypes2(int index, int types[2]) {
  if (index < 0 || index >= D3D11_LIGHT_COMBINATIONS_2) return -1;
  std::memcpy(types, Lights().types2[index], sizeof(int) * 2);
  return 0;
}

int Graphics_D3D11_LightTypes3NoSpot(int index, int types[3]) {
  if (index < 0 || index >= D3D11_LIGHT_COMBINATIONS_3_NO_SPOT) return -1;
  std::memcpy(types, Lights().types3NoSpot[index], sizeof(int) * 3);
  return 0;
}

namespace {

// Keeps an image that is already there. The block's fields are set only after the decode
// succeeded, so a failure leaves the package unexpanded.
int ExpandPackage(ShaderPackage& package) {
  if (package.image) return 0;
  void* image = nullptr;
  const int64_t size = DecodeShaderPackageText(package.text, &image);
  if (size < 0) return -1;
  package.image = image;
  package.imageSize = size;
  return 0;
}

// Walks the size table group by group; absent entries stay null.
int FillGroups(ShaderPackage& package) {
  if (FillShaderEntries(package.image, package.imageSize, package.entryCount, package.entries) != 0) return -1;
  // `first` is the running start of each group in the flat arrays. The base groups of 8, 14 and
  // 224 start at 0, 8 and 22, and the next one at 246. The group counts must add up to
  // `entryCount`.
  int first = 0;
  for (int g = 0; g < package.groupCount; ++g) {
    const D3D11PackageGroup& layout = package.layout[g];
    package.groups[g] = {layout.count, layout.stage, package.entries + first,
                         layout.stage == D3D11_SHADER_VERTEX ? package.vertexShaders + first : nullptr,
                         layout.stage == D3D11_SHADER_PIXEL ? package.pixelShaders + first : nullptr};
    first += layout.count;
  }
  return 0;
}

// The device shaders made from the entries go first: they are the
// package's, and the entries they came from are about to go.
void FreePackage(ShaderPackage& package) {
  for (int i = 0; i < package.entryCount; ++i) {
    D3D11Release(package.vertexShaders[i]);
    D3D11Release(package.pixelShaders[i]);
    package.entries[i] = {nullptr, 0};
  }
  for (D3D11ShaderGroup& group : package.groups) group = {};
  if (package.image) VN_FREE(package.image);
  package.image = nullptr;
  package.imageSize = 0;
}

// The image is tested inside the lock, so a second thread waits for the first and then finds the
// package ready. A failure clears the image again, so the next call retries. Returns -1 while
// ExpandShaderPackages has not yet set up the lock.
int ExpandLazily(ShaderPackage& package) {
  D3D11ShaderPackageRecord& r = D3D11ShaderPackages;
  if (!r.lockReady) return -1;
  VN_LOCK(&r.lazyLock);
  int result = 0;
  if (!package.image) {
    result = ExpandPackage(package) == 0 && FillGroups(package) == 0 ? 0 : -1;
    if (result != 0) FreePackage(package);
  }
  VN_UNLOCK(&r.lazyLock);
  return result;
}

void ReleaseLazily(ShaderPackage& package) {
  D3D11ShaderPackageRecord& r = D3D11ShaderPackages;
  if (!r.lockReady) return;
  VN_LOCK(&r.lazyLock);
  FreePackage(package);
  VN_UNLOCK(&r.lazyLock);
}

// Combinations in order of the first slot's type, then the second's, then
// the third's, each at most the one before (a light slot left empty is 0).
void BuildLightTables(LightTables& t) {
  // Filling with 0xFF bytes makes every int -1, the answer for combinations the loops below never
  // reach.
  std::memset(&t, 0xFF, sizeof t);
  int n3 = 0, n2 = 0, nNoSpot = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b <= a; ++b) {
      // Numbers follow the loop order: (0,0) is 0, (1,0) is 1, (1,1) is 2 and (2,0) is 3, up to
      // (3,3) at 9. With a third slot, (2,1,0) is 5 and (3,3,3) is 19.
      t.index2[a][b] = n2;
      t.types2[n2][0] = a, t.types2[n2][1] = b;
      ++n2;
      for (int c = 0; c <= b; ++c) {
        t.index3[a][b][c] = n3;
        t.types3[n3][0] = a, t.types3[n3][1] = b, t.types3[n3][2] = c;
        ++n3;
      }
    }
  // Without spot lights (type 2 is taken as 3): types 0, 1 and 3.
  const int kinds[3] = {0, 1, 3};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= b; ++c) {
        const int types[3] = {kinds[a], kinds[b], kinds[c]};
        t.types3NoSpot[nNoSpot][0] = types[0], t.types3NoSpot[nNoSpot][1] = types[1];
        t.types3NoSpot[nNoSpot][2] = types[2];
        ++nNoSpot;
      }
  // Covers all 64 raw combinations, so that type 2 finds the entry of type 3: (3,2,1) becomes
  // (3,3,1), index 8. The order is tested after the replacement, so (2,3,0) is accepted as
  // (3,3,0), index 7, while (0,1,0) keeps -1.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) {
        const int x = a == 2 ? 3 : a, y = b == 2 ? 3 : b, z = c == 2 ? 3 : c;
        if (!(x >= y && y >= z)) continue;
        for (int i = 0; i < nNoSpot; ++i)
          if (t.types3NoSpot[i][0] == x && t.types3NoSpot[i][1] == y && t.types3NoSpot[i][2] == z)
            t.index3NoSpot[a][b][c] = i;
      }
}

}  // namespace
