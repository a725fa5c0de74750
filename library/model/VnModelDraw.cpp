// Drawing model instances: the frames inside the view volume, their meshes
// sorted into the opaque list and the two semi-transparent lists, each mesh
// handed to the backend with its material state; and batched drawing, which
// queues instances of one base and draws them together at the next flush.
#include <cmath>
#include <cstring>

#include "Vantle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/VnCamera.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsGraph.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnLighting.h"
#include "model/VnModel.h"
#include "model/VnModelSkin.h"
#include "model/d3d11/VnModelD3D11.h"

// Draws model instances either at once or in batches. MV1RenderModel brings the frame matrices up
// to date, then passes the instance to DrawInstance or copies its matrices into a queue. Flushing
// the queue calls DrawInstance once for all of them, with the meshes and materials of the first.
// DrawInstance culls frames, sorts meshes into lists, and builds a state block per mesh for the
// backend. The lists and the queue live in one shared ModelDraw: the lists are refilled by each
// draw, while the queue has to be flushed before any state it depends on changes.
struct ModelDrawState {
  int semiTransDrawMode;  // VN_MV1_DRAW_*
  // Mesh work lists: opaque, semi-transparent (mesh flag off), semi-transparent.
  ModelMesh** lists;  // one allocation of 3 x listCapacity
  int listCapacity;
  // Pack-draw queue: instances of one base waiting for a batched draw.
  ModelBase* queuedBase;  // null when empty
  int queuedModel;       // its first instance: the meshes and materials drawn
  int queuedCount;
  int queueCapacity;     // instances the matrices have room for
  float (*queuedWorlds)[4][4];  // [frame][instance] world matrices
  size_t queuedWorldsSize;
  int flushing;
};
ModelDrawState ModelDraw = {0, nullptr, 0, nullptr, -1, 0, 0, nullptr, 0, 0};

namespace {
int DrawInstance(ModelInstance* model, const float (*worlds)[4][4], int instanceCount, int worldStride);
int GrowLists(int meshCount);
bool FrameOutsideView(const ModelFrame& frame, const float world[4][4], const DerivedTransforms* view);
bool IsSemiTransparent(const ModelInstance* model, ModelMesh& mesh);
void BuildMeshDraw(const ModelInstance* model, const ModelMesh& mesh, const ModelDrawBegin& begin,
                   const float world[4][4], ModelMeshDraw* draw);
void BuildBegin(const ModelInstance* model, ModelDrawBegin* begin);
const GraphTexture* LayerTexture(const ModelInstance* model, const MaterialLayer* layers, int count, int* hasAlpha);
int QueueInstance(int handle, ModelInstance* model);
}  // namespace

// Returns 0 for an invisible model, since there is nothing to do, and -1 for a bad handle or when
// graphics hasn't started. For a base with pack drawing, 0 can also mean that the instance was
// queued and will appear at a later flush.
int32_t MV1RenderModel(int32_t model) {
  if (!IsModelSystemStarted()) return -1;
  // Waits for an asynchronous load of the handle.
  WaitHandleLoaded(model);
  ModelInstance* instance = GetModelInstance(model);
  if (instance == nullptr || instance->base == nullptr) return -1;
  if (!instance->visible) return 0;
  if (!GraphicsStarted()) return -1;
  if (GraphicsDispatch.flushPrimitiveBatch) GraphicsDispatch.flushPrimitiveBatch();
  // Must come before both paths: queueing copies the world matrices at once, and drawing reads
  // them for culling and placement.
  ComputeModelFrameMatrices(instance);
  if (instance->base->packDraw && instance->base->packDrawMax > 1) return QueueInstance(model, instance);
  // A queue of another base goes first, and none may flush in the middle of this draw.
  FlushModelPackDraw();
  return DrawInstance(instance, nullptr, 1, 0);
}

int32_t MV1SetSemiTransparentGroups(int32_t mode) {
  if (mode < VN_MV1_DRAW_ALL || mode > VN_MV1_DRAW_OPAQUE) return -1;
  // Setting the same mode again returns early, so it doesn't break up a batch.
  if (ModelDraw.semiTransDrawMode == mode) return 0;
  // DrawInstance reads the mode when it runs, not when an instance is queued, so waiting draws
  // have to go out under the old mode first.
  FlushPendingDraws();
  ModelDraw.semiTransDrawMode = mode;
  return 0;
}

// Draws the queued instances in one call and leaves the queue empty. Calls that arrive while it
// runs return at once, so a state setter reached from inside the draw can't start it again.
void FlushModelPackDraw() {
  if (ModelDraw.queuedCount == 0 || ModelDraw.flushing) return;
  // The state setters of the draw flush too: the queue is taken first.
  ModelDraw.flushing = 1;
  const int count = ModelDraw.queuedCount;
  ModelDraw.queuedCount = 0;
  // The first instance is looked up again by its handle. If it is gone or now has another base,
  // the batch is dropped, because its meshes and materials would be missing.
  ModelInstance* first = GetModelInstance(ModelDraw.queuedModel);
  if (first != nullptr && first->base == ModelDraw.queuedBase)
    DrawInstance(first, ModelDraw.queuedWorlds, count, ModelDraw.queueCapacity);
  ModelDraw.queuedBase = nullptr;
  ModelDraw.queuedModel = -1;
  ModelDraw.flushing = 0;
}

// The test is by base, so the queue is also flushed when this particular instance isn't in it.
void DropModelPackQueue(const ModelInstance* model) {
  // A queued instance about to go is drawn first: its draw was asked for.
  if (ModelDraw.queuedCount > 0 && model->base == ModelDraw.queuedBase) FlushModelPackDraw();
}

// Discards the queue without drawing it. Sizes are reset along with the pointers, so a later draw
// allocates again instead of trusting an old capacity.
void ReleaseModelDrawState() {
  ModelDraw.queuedCount = 0;
  ModelDraw.queuedBase = nullptr;
  ModelDraw.queuedModel = -1;
  VN_FREE(ModelDraw.lists);
  VN_FREE(ModelDraw.queuedWorlds);
  ReleaseModelSkinState();
  ModelDraw.lists = nullptr;
  ModelDraw.listCapacity = 0;
  ModelDraw.queuedWorlds = nullptr;
  ModelDraw.queuedWorldsSize = 0;
  ModelDraw.queueCapacity = 0;
}

// Vectors are rows here, with the translation in row 3, so the product applies a first and b
// second. The result is built in a local array, so out may be the same matrix as a or b.
void MultiplyMatrix4x4(float out[4][4], const float a[4][4], const float b[4][4]) {
  float r[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  std::memcpy(out, r, sizeof(r));
}

namespace {

// worlds: null for one instance drawn with its own frames; else per frame
// `worldStride` slots, the first instanceCount of them used.
int DrawInstance(ModelInstance* model, const float (*worlds)[4][4], int instanceCount, int worldStride) {
  ModelBase* base = model->base;
  // Has to come before the list pointers are taken, as growing replaces the allocation. Each list
  // has room for all meshes of the base, so none can run over however the meshes are divided.
  if (GrowLists(base->meshCount) != 0) return -1;
  ModelMesh** opaque = ModelDraw.lists;
  ModelMesh** semi = opaque + ModelDraw.listCapacity;
  ModelMesh** semiFlagged = semi + ModelDraw.listCapacity;
  int opaqueCount = 0, semiCount = 0, semiFlaggedCount = 0;

  ModelDrawBegin begin{};
  BuildBegin(model, &begin);
  const DerivedTransforms* view = GetDerivedTransforms();
  const bool batched = worlds != nullptr;
  for (int f = 0; f < base->frameCount; f++) {
    ModelFrame& frame = model->frames[f];
    if (frame.base->meshCount == 0 || !frame.visible) continue;
    // One vertex list that isn't rigid makes the whole frame count as skinned. Bones may carry its
    // vertices away from the frame's own box, so such a frame is not culled.
    bool skinned = frame.base->usesBoneLists != 0;
    for (int m = 0; m < frame.base->meshCount && !skinned; m++)
      for (int l = 0; l < frame.base->meshes[m].triangleListCount; l++)
        skinned = skinned || frame.base->meshes[m].triangleLists[l].vertexType != MV1_VERTEX_RIGID;
    // A batch isn't culled either: the frame's box would be tested for one instance and decide for
    // all of them.
    if (!batched && !skinned) {
      float world[4][4];
      MultiplyMatrix4x4(world, frame.worldMatrix, model->modelMatrix);
      if (FrameOutsideView(frame, world, view)) continue;
    }
    for (int m = 0; m < frame.base->meshCount; m++) {
      ModelMesh* mesh = &frame.meshes[m];
      if (!mesh->visible) continue;
      if (base->drawInMaterialOrder) {
        // Sorted by material; a later mesh after earlier ones of its material.
        int at = opaqueCount;
        while (at > 0 && opaque[at - 1]->material > mesh->material) at--;
        std::memmove(opaque + at + 1, opaque + at, sizeof(ModelMesh*) * static_cast<size_t>(opaqueCount - at));
        opaque[at] = mesh;
        opaqueCount++;
      } else if (!IsSemiTransparent(model, *mesh)) {
        opaque[opaqueCount++] = mesh;
      } else if (!mesh->base->semiTransparent) {
        semi[semiCount++] = mesh;
      } else {
        semiFlagged[semiFlaggedCount++] = mesh;
      }
    }
  }
  // Leaving here, before the backend has begun, keeps its begin and end calls paired.
  if (opaqueCount + semiCount + semiFlaggedCount == 0) return 0;

  if (MV1_D3D11_BeginModelDraw(begin) != 0) return -1;
  auto drawList = [&](ModelMesh** list, int count) {
    for (int i = 0; i < count; i++) {
      const ModelMesh& mesh = *list[i];
      const int frameIndex = mesh.frame->base->index;
      float own[1][4][4];
      const float(*meshWorlds)[4][4] = own;
      if (batched) {
        // Matrices are grouped by frame: with a stride of 8, frame 2 starts at slot 16 and its
        // instances follow one another.
        meshWorlds = worlds + static_cast<size_t>(frameIndex) * worldStride;
      } else {
        MultiplyMatrix4x4(own[0], mesh.frame->worldMatrix, model->modelMatrix);
      }
      ModelMeshDraw draw{};
      // In a batch the state comes from the first instance's model and matrix, and applies to all
      // copies.
      BuildMeshDraw(model, mesh, begin, meshWorlds[0], &draw);
      // Nothing of a mesh without opacity shows; its depth must not hide what is behind.
      if (draw.diffuse[3] <= 0.0000001f) continue;
      // Skinned meshes are never batched: a base with them has no copies.
      if (!batched && PrepareSkinnedMesh(model, mesh, &draw) != 0) continue;
      MV1_D3D11_DrawMesh(&mesh, draw, meshWorlds, instanceCount);
    }
  };
  const int mode = ModelDraw.semiTransDrawMode;
  // Opaque meshes go first so that the semi-transparent ones blend over them. A list left out by
  // the mode is still built, it just isn't drawn.
  if (mode == VN_MV1_DRAW_ALL || mode == VN_MV1_DRAW_OPAQUE) drawList(opaque, opaqueCount);
  if (mode == VN_MV1_DRAW_ALL || mode == VN_MV1_DRAW_SEMITRANSPARENT) {
    drawList(semi, semiCount);
    drawList(semiFlagged, semiFlaggedCount);
  }
  MV1_D3D11_EndModelDraw();
  return 0;
}

// The new block is allocated before the old one is freed, so a failure leaves the lists usable.
// Nothing is copied over because each draw refills them.
int GrowLists(int meshCount) {
  if (meshCount <= ModelDraw.listCapacity) return 0;
  ModelMesh** lists = static_cast<ModelMesh**>(VN_ALLOC(sizeof(ModelMesh*) * 3 * static_cast<size_t>(meshCount)));
  if (lists == nullptr) return -1;
  VN_FREE(ModelDraw.lists);
  ModelDraw.lists = lists;
  ModelDraw.listCapacity = meshCount;
  return 0;
}

// Outside when every corner of the frame's box is outside one plane.
bool FrameOutsideView(const ModelFrame& frame, const float world[4][4], const DerivedTransforms* view) {
  // Without a valid frustum nothing can be ruled out, so the frame is drawn.
  if (view == nullptr || !view->frustumValid) return false;
  const float* lo = frame.base->boundsMin;
  const float* hi = frame.base->boundsMax;
  double corners[8][3];
  for (int c = 0; c < 8; c++) {
    // The three low bits of c choose between the minimum and maximum on x, y and z: corner 5 takes
    // the maximum x and z and the minimum y.
    const float p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    for (int k = 0; k < 3; k++)
      corners[c][k] = static_cast<double>(p[0]) * world[0][k] + static_cast<double>(p[1]) * world[1][k] +
                      static_cast<double>(p[2]) * world[2][k] + world[3][k];
  }
  for (const FrustumPlane& plane : view->frustumPlanes) {
    int outside = 0;
    // A negative value lies outside the plane; a corner exactly on it counts as inside. A box that
    // is out of view but crosses the planes beyond their edges is still kept, which costs a draw
    // but loses nothing.
    for (const double* p : corners) outside += plane.a * p[0] + plane.b * p[1] + plane.c * p[2] + plane.d < 0.0;
    if (outside == 8) return true;
  }
  return false;
}

// Opaque only when it blends by alpha at full strength and nothing of it
// can be see-through: colours, opacity and the first diffuse texture.
bool IsSemiTransparent(const ModelInstance* model, ModelMesh& mesh) {
  // The answer is cached on the mesh, so whatever changes one of its inputs, such as blend mode,
  // opacity or texture, must clear semiTransparentValid.
  if (mesh.semiTransparentValid) return mesh.semiTransparent != 0;
  const ModelMaterial& material = *mesh.material;
  // -1 on the mesh means "use the material's value"; BuildMeshDraw resolves it the same way, and
  // the two have to agree.
  const int blendMode = mesh.blendMode != -1 ? mesh.blendMode : material.blendMode;
  const int blendParam = mesh.blendParam != -1 ? mesh.blendParam : material.blendParam;
  bool opaque = blendMode == VN_BLEND_ALPHA && blendParam == 255;
  // Vertex colours take the place of the material's diffuse alpha here, so just one of the two is
  // examined.
  if (mesh.base->usesVertexColor) opaque = opaque && !mesh.base->hasTranslucentVertex;
  else opaque = opaque && material.diffuse[3] == 1.0f && mesh.diffuseScale[3] == 1.0f;
  opaque = opaque && mesh.opacity == 1.0f && model->opacity == 1.0f;
  if (opaque && material.diffuseLayerCount > 0) {
    int hasAlpha = 0;
    LayerTexture(model, material.diffuseLayers, material.diffuseLayerCount, &hasAlpha);
    opaque = !hasAlpha;
  }
  mesh.semiTransparent = opaque ? 0 : 1;
  mesh.semiTransparentValid = 1;
  return !opaque;
}

// Combines material, mesh and model settings into the state for one mesh. Colours are the product
// of the three levels, so a scale of 0 at any level removes that component. The block must arrive
// zeroed, because the outline fields are written for outlined materials alone.
void BuildMeshDraw(const ModelInstance* model, const ModelMesh& mesh, const ModelDrawBegin& begin,
                   const float world[4][4], ModelMeshDraw* draw) {
  const ModelMaterial& material = *mesh.material;
  for (int c = 0; c < 4; c++) {
    draw->diffuse[c] = material.diffuse[c] * mesh.diffuseScale[c] * model->diffuseScale[c];
    draw->specular[c] = material.specular[c] * mesh.specularScale[c] * model->specularScale[c];
    draw->ambient[c] = material.ambient[c] * mesh.ambientScale[c] * model->ambientScale[c];
    draw->emissive[c] = material.emissive[c] * mesh.emissiveScale[c] * model->emissiveScale[c];
    draw->addColor[c] = c < 3 ? static_cast<float>(material.addColor[c]) / 255.0f : 0.0f;
  }
  // Zero and negative powers are raised to a tiny positive one.
  draw->power = material.power < 1e-11f ? 1e-11f : material.power;
  draw->culling = mesh.base->backfaceCulling;
  const int blendMode = mesh.blendMode != -1 ? mesh.blendMode : material.blendMode;
  const int blendParam = mesh.blendParam != -1 ? mesh.blendParam : material.blendParam;
  const float opacity = mesh.opacity * model->opacity;
  draw->drawColor[0] = draw->drawColor[1] = draw->drawColor[2] = 1.0f;
  // Blend strength and opacity share one alpha: a parameter of 128 with an opacity of 0.5 gives
  // 128 * 0.5 / 255, about 0.25.
  draw->drawColor[3] = static_cast<float>(blendParam) * opacity / 255.0f;
  switch (blendMode) {
    case VN_BLEND_NONE: case VN_BLEND_MUL: case VN_BLEND_ROW10: case VN_BLEND_ROW11: case VN_BLEND_ROW14:
      draw->blendRow = blendMode;
      break;
    case VN_BLEND_ALPHA:
      draw->blendRow = model->premultipliedAlpha ? VN_BLEND_ROW17 : VN_BLEND_ALPHA;
      break;
    case VN_BLEND_ADD:
      draw->blendRow = model->premultipliedAlpha ? VN_BLEND_ROW18 : VN_BLEND_ADD;
      break;
    case VN_BLEND_SUB:
      draw->blendRow = VN_BLEND_ROW16;
      break;
    default:
      // -1 marks a blend mode with no row of its own.
      draw->blendRow = -1;
      break;
  }
  draw->useVertexDiffuse = mesh.base->usesVertexColor;
  draw->useVertexSpecular = mesh.base->usesVertexColor;
  // With vertex colours the specular colour isn't known from the material, so specular is switched
  // on whatever the material says.
  draw->specularOn = draw->useVertexSpecular || draw->specular[0] > 0.00001f || draw->specular[1] > 0.00001f ||
                     draw->specular[2] > 0.00001f;
  int hasAlpha = 0;
  draw->texture = LayerTexture(model, material.diffuseLayers, material.diffuseLayerCount, &hasAlpha);
  draw->normalTexture = LayerTexture(model, material.normalLayers, material.normalLayerCount, &hasAlpha);
  draw->alphaTestEnable = material.alphaTestEnable;
  draw->alphaTestMode = material.alphaTestMode;
  draw->alphaTestRef = material.alphaTestRef;
  const int type = mesh.material->base->type;
  draw->family = type >= 0 && type <= 8 ? type : 0;
  // Shifted by one so that 0 can mean "no second layer": a second layer of blend type 0 is passed
  // as 1.
  draw->multiTextureBlend = material.diffuseLayerCount >= 2 ? material.diffuseLayers[1].blendType + 1 : 0;

  // The outline is at least its minimum width in pixels at the frame's distance.
  if ((type == 1 || type == 2) && (material.outlineWidth > 0.000001f || material.outlineDotWidth > 0.000001f)) {
    // Materials without a minimum of their own get 1.125 pixels.
    const float minimum = material.outlineDotWidth < 0.0000001f ? 1.125f : material.outlineDotWidth;
    const float* lo = mesh.frame->base->boundsMin;
    const float* hi = mesh.frame->base->boundsMax;
    float centre[3], viewPoint[3];
    for (int k = 0; k < 3; k++) centre[k] = (lo[k] + hi[k]) / 2;
    for (int k = 0; k < 3; k++) {
      // The centre of the frame's box stands for the whole mesh, so the outline has one width
      // across it, however deep the mesh is.
      const float w = centre[0] * world[0][k] + centre[1] * world[1][k] + centre[2] * world[2][k] + world[3][k];
      viewPoint[k] = w;
    }
    float v[3];
    for (int k = 0; k < 3; k++)
      v[k] = viewPoint[0] * begin.view[0][k] + viewPoint[1] * begin.view[1][k] + viewPoint[2] * begin.view[2][k] +
             begin.view[3][k];
    const float(*p)[4] = begin.projectionToPixels;
    const float w = v[0] * p[0][3] + v[1] * p[1][3] + v[2] * p[2][3] + p[3][3];
    // One unit covers p[1][1] / w pixels in height, so the inverse is the size of a pixel at that
    // distance. With w = 10 and p[1][1] = 500 a pixel is 0.02 units; a minimum of 1.125 pixels is
    // then 0.0225, which replaces an outline width of 0.01.
    const float unitsPerPixel = p[1][1] != 0.0f ? std::fabs(w / p[1][1]) : 0.0f;
    const float width = material.outlineWidth;
    draw->outlineWidth = width < minimum * unitsPerPixel ? minimum * unitsPerPixel : width;
    std::memcpy(draw->outlineColor, material.outlineColor, sizeof(draw->outlineColor));
  }
}

// Collects the state that stays the same for all meshes of one draw: camera, depth, lighting
// switches and lights. It reads the global camera and light settings at the time of the draw, so
// for a batch those at the flush count.
void BuildBegin(const ModelInstance* model, ModelDrawBegin* begin) {
  Mat4f view, toPixels, toDevice;
  GetCameraDrawMatrices(&view, &toPixels, &toDevice);
  std::memcpy(begin->view, view.m, sizeof(begin->view));
  std::memcpy(begin->projectionToPixels, toPixels.m, sizeof(begin->projectionToPixels));
  std::memcpy(begin->pixelsToDevice, toDevice.m, sizeof(begin->pixelsToDevice));
  begin->depthTest = model->depthTest;
  begin->depthWrite = model->depthWrite;
  // Reverse depth keeps the nearer surface with the mirrored comparison.
  int func = model->depthFunc >= 1 && model->depthFunc <= 8 ? model->depthFunc : 4;
  if (ReverseDepthIsOn()) {
    // The table swaps 2 with 5 and 4 with 7 and leaves the rest as they are, so applying it twice
    // gives the start value. The fallback 4 therefore becomes 7 under reverse depth.
    static const int kMirror[9] = {0, 1, 5, 3, 7, 2, 6, 4, 8};
    func = kMirror[func];
  }
  begin->depthFunc = func;
  begin->depthBias = model->depthBias;
  begin->maxAnisotropy = model->maxAnisotropy;
  begin->wireframe = model->wireframe;
  begin->premultipliedAlpha = model->premultipliedAlpha;
  begin->lightingOn = LightingIsOn();
  begin->perPixel = PerPixelLightingIsOn();
  GetSceneAmbient(begin->sceneAmbient);
  // The first three lights that are on, types non-increasing as the shader
  // variants number them.
  int count = 0;
  for (int slot = 0; slot < VN_LIGHT_SLOT_COUNT && count < 3; slot++) {
    const LightRecord* light = GetLightRecord(slot);
    if (!light->enabled) continue;
    ModelDrawLight& to = begin->lights[count++];
    to.type = light->type;
    for (int k = 0; k < 3; k++) {
      // Positions take the view's translation in row 3, while directions are only rotated, since
      // moving the camera doesn't turn a light.
      to.position[k] = light->position[0] * view.m[0][k] + light->position[1] * view.m[1][k] +
                       light->position[2] * view.m[2][k] + view.m[3][k];
      to.direction[k] = light->direction[0] * view.m[0][k] + light->direction[1] * view.m[1][k] +
                        light->direction[2] * view.m[2][k];
    }
    std::memcpy(to.diffuse, light->diffuse, sizeof(to.diffuse));
    std::memcpy(to.specular, light->specular, sizeof(to.specular));
    std::memcpy(to.ambient, light->ambient, sizeof(to.ambient));
    to.range = light->range;
    std::memcpy(to.attenuation, light->attenuation, sizeof(to.attenuation));
    // The stored angles span the whole cone, so the cosine is taken of half: a cone of 60 degrees
    // gives cos 30, about 0.866.
    to.cosOuter = std::cos(light->outerAngle / 2);
    to.cosInner = std::cos(light->innerAngle / 2);
    to.falloff = light->falloff;
  }
  // Types 1, 3, 2 become 3, 2, 1. Lights of equal type keep their slot order because the
  // comparison is strict.
  for (int i = 1; i < count; i++)
    for (int j = i; j > 0 && begin->lights[j].type > begin->lights[j - 1].type; j--) {
      const ModelDrawLight t = begin->lights[j];
      begin->lights[j] = begin->lights[j - 1];
      begin->lights[j - 1] = t;
    }
  begin->lightCount = count;
}

// The first layer's texture: the caller's replacement graph or the model's;
// hasAlpha from the replacement's own flag or the texture's.
const GraphTexture* LayerTexture(const ModelInstance* model, const MaterialLayer* layers, int count, int* hasAlpha) {
  *hasAlpha = 0;
  if (count <= 0) return nullptr;
  const int t = layers[0].texture;
  // An index outside the model's textures counts as no texture, and hasAlpha stays 0.
  if (t < 0 || t >= model->base->textureCount) return nullptr;
  const ModelTexture& texture = model->textures[t];
  const bool replaced = texture.replacementGraph != -1;
  // A replacement whose graph can't be found gives no texture at all; the model's own is not used
  // in its place.
  const GraphRecord* record = GetGraphRecord(replaced ? texture.replacementGraph : texture.base->graph);
  if (replaced) *hasAlpha = record != nullptr && record->texture != nullptr && record->texture->hasAlpha;
  else *hasAlpha = texture.hasAlpha;
  return record ? record->texture : nullptr;
}

// Stores the instance's frame matrices for a later flush. The model may be moved and drawn again
// straight after, because the matrices are copied now. Meshes and materials are not copied, they
// are read from the first instance when the batch is drawn.
int QueueInstance(int handle, ModelInstance* model) {
  ModelBase* base = model->base;
  if (ModelDraw.queuedCount > 0 && ModelDraw.queuedBase != base) FlushModelPackDraw();
  // A full batch waits until the next instance arrives or something else flushes it.
  if (ModelDraw.queuedCount >= base->packDrawMax) FlushModelPackDraw();
  // The buffer and stride are settled only while the queue is empty. Growing later would lose the
  // matrices already stored, as nothing is copied to the new block.
  if (ModelDraw.queuedCount == 0) {
    const size_t bytes = sizeof(float[4][4]) * static_cast<size_t>(base->frameCount) * base->packDrawMax;
    if (bytes > ModelDraw.queuedWorldsSize) {
      void* grown = VN_ALLOC(bytes);
      // The queue is empty and the old buffer is still in place, so a failure loses this instance
      // alone.
      if (grown == nullptr) return -1;
      VN_FREE(ModelDraw.queuedWorlds);
      ModelDraw.queuedWorlds = static_cast<float(*)[4][4]>(grown);
      ModelDraw.queuedWorldsSize = bytes;
    }
    ModelDraw.queuedBase = base;
    ModelDraw.queuedModel = handle;
    ModelDraw.queueCapacity = base->packDrawMax;
  }
  const int slot = ModelDraw.queuedCount++;
  // Each frame owns queueCapacity slots in a row: with a capacity of 8, frame 2 of the instance in
  // slot 3 goes to 2 * 8 + 3 = 19. DrawInstance gets the same capacity as its stride.
  for (int f = 0; f < base->frameCount; f++)
    MultiplyMatrix4x4(ModelDraw.queuedWorlds[static_cast<size_t>(f) * ModelDraw.queueCapacity + slot],
             model->frames[f].worldMatrix, model->modelMatrix);
  return 0;
}


}  // namespace
