// The batch of the primitive path: the 64 KiB write-discard vertex buffer
// that stays mapped between draws, its flush, image quads and untextured
// geometry written into it, and the common buffers of whole vertex arrays.
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"

#include <cstring>

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11PrimitiveShaders.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

// Collects 2D primitives as vertices in one mapped buffer and draws them together. Drawing code
// binds its texture and applies the draw settings, then begins the batch, reserves room, writes
// and commits; the vertices wait until FlushPrimitiveBatch unmaps the buffer, draws and maps it
// again. vertexType and textureMode select the vertex layout, so they may change only while the
// batch is empty, and writeOffset stays vertexCount times that layout's vertex size. Whole vertex
// arrays flush the batch first and then go through the common buffers, which keeps the drawing
// order.
D3D11PrimitiveBatchRecord D3D11Batch;

namespace {

// Bytes per vertex by layout: 0 to 2 match Vertex2D, Vertex2DTextured and Vertex2DBlend, 3 and 4
// are the untextured and textured 3D layouts. The sizes serve as draw stride, cursor step and
// divisor for the capacity.
constexpr int kLayoutVertexSize[8] = {20, 28, 40, 16, 24, 48, 88, 40};
// Two separate triangles per quad, since the batch is drawn without an index buffer.
constexpr int kQuadVertices = 6;
// The camera's kinds of transform: 4 is the inverse of the draw-area viewport.
constexpr int kAntiViewportTransform = 4;

int MapBatch();
void UnmapBatch();
int BindLayoutForDraw(int layout, D3D11_PRIMITIVE_TOPOLOGY topology);
int PrepareConstants();
int PrepareVertexArray(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices, int count,
                       ID3D11ShaderResourceView* texture, int flags);
void WriteQuad(unsigned char* out, int textureMode, const D3D11ImagePiece& piece, float x, float y,
               const GraphicsDrawInput& input);

}  // namespace

// ---- Life cycle

int CreatePrimitiveBuffers() {
  LogText(u"標準描画用の頂点バッファの作成.... ");
  D3D11_BUFFER_DESC desc{kBatchBufferBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  // The record is overwritten without releasing its buffers, so those of an earlier creation have
  // to go through ReleasePrimitiveBuffers first.
  D3D11Batch = D3D11PrimitiveBatchRecord{};
  D3D11Batch.topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  // The buffer is mapped from the start, because ReservePrimitiveVertices hands out pointers into
  // the mapping and does not map by itself.
  if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &D3D11Batch.buffer)) || MapBatch() != 0) {
    D3D11Release(D3D11Batch.buffer);
    LogText(u"失敗\n");
    return -1;
  }
  LogText(u"成功\n");
  D3D11DrawSettings = D3D11DrawSettingsRecord{};
  return 0;
}

void ReleasePrimitiveBuffers() {
  // Unmapping needs the buffer, so it comes before the release.
  UnmapBatch();
  D3D11Release(D3D11Batch.buffer);
  D3D11Release(D3D11Batch.commonVertexBuffer);
  D3D11Release(D3D11Batch.commonIndexBuffer);
  // Clearing the record also zeroes the common buffer sizes, and the null batch buffer makes later
  // batch calls return early.
  D3D11Batch = D3D11PrimitiveBatchRecord{};
  D3D11DrawSettings = D3D11DrawSettingsRecord{};
}

// ---- The batch

int FlushPrimitiveBatch(int type) {
  if (D3D11.device == nullptr || D3D11Batch.buffer == nullptr) return -1;
  // Setters reached from inside the draw below flush again; the batch is
  // already on its way out.
  if (D3D11Batch.flushing) return 0;
  D3D11Batch.flushing = 1;
  int result = 0;
  // An invisible batch costs no draw and stays mapped; resetting the cursor below lets the next
  // vertices overwrite it.
  if (D3D11Batch.vertexCount > 0 && D3D11Batch.invisible) {
    D3D11Batch.discardCount++;
  } else if (D3D11Batch.vertexCount > 0) {
    // Taken from the old vertex type; the new one is stored after the draw.
    const int layout = PrimitiveLayoutOf(D3D11Batch.vertexType, D3D11Batch.textureMode);
    // Direct3D 11 does not let the GPU read a buffer that is still mapped, so the mapping ends
    // before the draw.
    UnmapBatch();
    if (BindLayoutForDraw(layout, D3D11Batch.topology) != 0) {
      result = -1;
    } else {
      BindVertexBuffer(D3D11Batch.buffer, static_cast<UINT>(PrimitiveVertexSize(layout)), 0);
      if (ApplyPipelineState() != 0 || PrepareConstants() != 0) {
        result = -1;
      } else {
        D3D11.context->Draw(static_cast<UINT>(D3D11Batch.vertexCount), 0);
        D3D11LinkCountDrawCall();
        D3D11Batch.flushCount++;
      }
    }
  }
  D3D11Batch.vertexCount = 0;
  D3D11Batch.writeOffset = 0;
  if (type >= 0) D3D11Batch.vertexType = type;
  // mapped is null here after a draw, or when an earlier attempt to map failed, which is thereby
  // tried again. Without a mapping the next reservation returns null.
  if (D3D11Batch.mapped == nullptr && MapBatch() != 0) result = -1;
  D3D11Batch.flushing = 0;
  return result;
}

// An empty batch changes its kind at no cost. A filled one is flushed before the fields change,
// since the flush derives layout and topology from them.
int BeginPrimitiveBatch(int vertexType, int textureMode, D3D11_PRIMITIVE_TOPOLOGY topology) {
  if (D3D11.device == nullptr || D3D11Batch.buffer == nullptr) return -1;
  if (D3D11Batch.vertexCount > 0 && (D3D11Batch.vertexType != vertexType || D3D11Batch.textureMode != textureMode ||
                                     D3D11Batch.topology != topology))
    FlushPrimitiveBatch(vertexType);
  D3D11Batch.vertexType = vertexType;
  D3D11Batch.textureMode = textureMode;
  D3D11Batch.topology = topology;
  return 0;
}

// Needs BeginPrimitiveBatch first, as the layout comes from the batch. The cursor does not move
// until CommitPrimitiveVertices, and the pointer is good only until the next flush.
void* ReservePrimitiveVertices(int count) {
  if (D3D11.device == nullptr || D3D11Batch.buffer == nullptr) return nullptr;
  const int layout = PrimitiveLayoutOf(D3D11Batch.vertexType, D3D11Batch.textureMode);
  // Filled up to the capacity exactly: 390 textured quads share one draw.
  if (count <= 0 || count > PrimitiveBatchCapacity(layout)) return nullptr;
  // The flush resets the cursor to 0, so the run fits in one piece. A textured vertex takes 28
  // bytes and 65536 / 28 gives 2340 vertices, or 390 quads; quad 391 would reach 2346 and flushes
  // first.
  if (D3D11Batch.vertexCount + count > PrimitiveBatchCapacity(layout)) FlushPrimitiveBatch(-1);
  if (D3D11Batch.mapped == nullptr) return nullptr;
  return D3D11Batch.mapped + D3D11Batch.writeOffset;
}

// Takes the count that was reserved and written, with the batch's kind unchanged since. Six
// textured vertices move the cursor by 6 x 28 = 168 bytes.
void CommitPrimitiveVertices(int count) {
  const int layout = PrimitiveLayoutOf(D3D11Batch.vertexType, D3D11Batch.textureMode);
  D3D11Batch.vertexCount += count;
  D3D11Batch.writeOffset += count * PrimitiveVertexSize(layout);
}

// In 2D the texture mode is itself the layout number, and a mode outside 0 to 2 falls back to the
// textured layout 1. In 3D blend mode shares layout 4 with plain textures.
int PrimitiveLayoutOf(int vertexType, int textureMode) {
  if (vertexType == VN_VERTEXTYPE_3D) return textureMode == VN_TEXTUREMODE_NONE ? 3 : 4;
  return textureMode < 0 || textureMode > 2 ? 1 : textureMode;
}

int PrimitiveVertexSize(int layout) { return layout >= 0 && layout < 8 ? kLayoutVertexSize[layout] : 0; }

// An unknown layout has size 0 and so capacity 0, which avoids the division and makes a
// reservation fail.
int PrimitiveBatchCapacity(int layout) {
  const int size = PrimitiveVertexSize(layout);
  return size > 0 ? kBatchBufferBytes / size : 0;
}

// ---- The table's entries

int Graphics_D3D11_DrawImageQuads(const GraphTexture* texture, const void* vertices, int count, int flags) {
  if (texture == nullptr || texture->view == nullptr || vertices == nullptr || count < 1) return -1;
  const GraphicsQuadVertex* v = static_cast<const GraphicsQuadVertex*>(vertices);
  const D3D11Image image{nullptr, 1, texture->hasAlpha ? VN_DRAWFLAG_TEXTURE_ALPHA : 0};
  const int drawFlags = (flags & VN_IMAGEDRAW_USE_ALPHA) ? VN_DRAWFLAG_ALPHA_CHANNEL : 0;
  for (int i = 0; i < count; ++i, v += 4) {
    // Corners left-top, right-top, left-bottom, right-bottom: an axis-aligned piece.
    const D3D11ImagePiece piece{texture->view, v[0].x, v[0].y, v[3].x, v[3].y, v[0].u, v[0].v, v[3].u, v[3].v};
    D3D11Image one = image;
    // piece lives for one turn of the loop, which is enough because DrawImageQuads copies it into
    // vertices before it returns.
    one.pieces = &piece;
    if (DrawImageQuads(one, 0.0f, 0.0f, drawFlags) != 0) return -1;
  }
  return 0;
}

int Graphics_D3D11_DrawColoredPrimitives(int lines, const float* xy, int pointCount, int red, int green, int blue) {
  return DrawUntexturedBatched(lines ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, xy,
                               pointCount, red, green, blue);
}

void Graphics_D3D11_FlushPrimitiveBatch() { FlushPrimitiveBatch(-1); }

void Graphics_D3D11_SetTransform(int kind, const Mat4f& matrix) {
  if (kind == kAntiViewportTransform) SetPrimitiveAntiViewportMatrix(matrix.m);
}


// ---- Drawing

int DrawImageQuads(const D3D11Image& image, float x, float y, int flags) {
  if (D3D11.device == nullptr || D3D11Batch.buffer == nullptr) return -1;
  if (image.pieces == nullptr || image.pieceCount < 1) return -1;
  const int drawFlags = flags | VN_DRAWFLAG_TEXTURE | image.textureFlags;
  for (int i = 0; i < image.pieceCount; ++i) {
    const D3D11ImagePiece& piece = image.pieces[i];
    // Binding a different texture flushes the quads that use the old one. This has to happen
    // before the reservation: a flush after it would unmap the memory that out points to.
    BindBatchTexture(piece.view);
    if (ApplyDrawSettings(drawFlags) != 0) return -1;
    // A blend texture needs a second pair of coordinates, so the quad takes 6 x 40 = 240 bytes
    // instead of 168.
    const int textureMode = D3D11DrawSettings.input.blendTexture != nullptr ? VN_TEXTUREMODE_BLEND : VN_TEXTUREMODE_ONE;
    BeginPrimitiveBatch(VN_VERTEXTYPE_2D, textureMode, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    unsigned char* out = static_cast<unsigned char*>(ReservePrimitiveVertices(kQuadVertices));
    if (out == nullptr) return -1;
    WriteQuad(out, textureMode, piece, x, y, D3D11DrawSettings.input);
    CommitPrimitiveVertices(kQuadVertices);
  }
  return 0;
}

int DrawUntexturedBatched(D3D11_PRIMITIVE_TOPOLOGY topology, const float* xy, int vertexCount, int red, int green,
                          int blue) {
  if (D3D11.device == nullptr || D3D11Batch.buffer == nullptr) return -1;
  const int per = topology == D3D11_PRIMITIVE_TOPOLOGY_LINELIST ? 2 : 3;
  // Incomplete primitives reject the whole call: 7 vertices of a triangle list draw nothing, not
  // two triangles.
  if (xy == nullptr || vertexCount < per || vertexCount % per != 0) return -1;
  BindBatchTexture(nullptr);
  if (ApplyDrawSettings(0) != 0) return -1;
  BeginPrimitiveBatch(VN_VERTEXTYPE_2D, VN_TEXTUREMODE_NONE, topology);
  const uint32_t color = PrimitiveVertexColor(red, green, blue);
  const int capacity = PrimitiveBatchCapacity(0);
  // Whole primitives per reservation, so a flush never splits one.
  const int chunk = capacity / per * per;
  for (int done = 0; done < vertexCount;) {
    const int count = vertexCount - done < chunk ? vertexCount - done : chunk;
    Vertex2D* out = static_cast<Vertex2D*>(ReservePrimitiveVertices(count));
    if (out == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
      out[i] = Vertex2D{xy[(done + i) * 2], xy[(done + i) * 2 + 1], D3D11DrawSettings.input.depth2D, 1.0f, color};
    }
    CommitPrimitiveVertices(count);
    done += count;
  }
  return 0;
}

// The array must already have the vertex layout that vertexType and texture select, because count
// times that layout's size is copied from it unchecked.
int DrawPrimitiveImmediate(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices, int count,
                           ID3D11ShaderResourceView* texture, int flags) {
  if (D3D11.device == nullptr) return -1;
  if (vertices == nullptr || count < 1) return -1;
  if (PrepareVertexArray(vertexType, topology, vertices, count, texture, flags) != 0) return -1;
  D3D11.context->Draw(static_cast<UINT>(count), 0);
  D3D11LinkCountDrawCall();
  return 0;
}

int DrawStripIndexed(int vertexType, const void* vertices, int columns, int rows, ID3D11ShaderResourceView* texture,
                     int flags) {
  if (D3D11.device == nullptr) return -1;
  if (vertices == nullptr || columns < 1 || rows < 1) return -1;
  // Multiplied in 64 bits, so that a grid of 70000 x 70000 cells fails the limit instead of
  // wrapping past it. 255 x 255 cells give exactly 65536 vertices, whose last index 65535 still
  // fits.
  const int64_t vertexCount = int64_t{columns + 1} * (rows + 1);
  if (vertexCount > 65536) return -1;  // 16-bit indices
  if (EnsureCommonIndexBuffer(kCommonIndexChunk * 2, DXGI_FORMAT_R16_UINT) != 0 ||
      PrepareVertexArray(vertexType, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices, static_cast<int>(vertexCount),
                         texture, flags) != 0)
    return -1;
  BindIndexBuffer(D3D11Batch.commonIndexBuffer, DXGI_FORMAT_R16_UINT);
  // Each row is one strip of (columns + 1) x 2 indices; a row longer than a
  // chunk continues in the next chunk from its last pair.
  uint16_t indices[kCommonIndexChunk];
  for (int row = 0; row < rows; ++row) {
    int column = 0;
    while (column < columns) {
      int count = 0;
      // Each step adds a vertex and the one below it: with 2 columns, row 0 gives 0, 3, 1, 4, 2,
      // 5. Stopping on whole pairs keeps the winding the same in the next chunk.
      for (int c = column; c <= columns && count + 2 <= kCommonIndexChunk; ++c) {
        indices[count++] = static_cast<uint16_t>(row * (columns + 1) + c);
        indices[count++] = static_cast<uint16_t>((row + 1) * (columns + 1) + c);
      }
      // Without a box the copy covers the whole buffer: 1000 indices of 2 bytes make 2000, already
      // a multiple of 16, which matches the array. Entries past count are not drawn.
      D3D11.context->UpdateSubresource(D3D11Batch.commonIndexBuffer, 0, nullptr, indices, 0, 0);
      D3D11.context->DrawIndexed(static_cast<UINT>(count), 0, 0);
      D3D11LinkCountDrawCall();
      // Steps back one pair so the strips join. With 1200 columns the chunks start at columns 0,
      // 499 and 998 and hold 1000, 1000 and 406 indices.
      column += count / 2 - 1;
    }
  }
  return 0;
}

// Grows but does not shrink, and growing drops the old contents; the caller writes its vertices
// afterwards.
int EnsureCommonVertexBuffer(int bytes) {
  if (D3D11.device == nullptr || bytes <= 0) return -1;
  if (D3D11Batch.commonVertexBuffer != nullptr && D3D11Batch.commonVertexBytes >= bytes) return 0;
  D3D11Release(D3D11Batch.commonVertexBuffer);
  // Zeroed before the creation, so a failure does not leave the size of a buffer that is gone.
  D3D11Batch.commonVertexBytes = 0;
  // Rounds up to 16 bytes and adds 16384 spare, so slightly larger arrays do not create a buffer
  // again: 100 bytes become 112 + 16384 = 16496.
  const int size = (bytes + 16399) / 16 * 16;
  D3D11_BUFFER_DESC desc{static_cast<UINT>(size), D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                         D3D11_CPU_ACCESS_WRITE, 0, 0};
  if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &D3D11Batch.commonVertexBuffer))) {
    LogFormat(u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )", size);
    return -1;
  }
  D3D11Batch.commonVertexBytes = size;
  return 0;
}

int EnsureCommonIndexBuffer(int bytes, DXGI_FORMAT format) {
  if (D3D11.device == nullptr || bytes <= 0) return -1;
  if (D3D11Batch.commonIndexBuffer != nullptr && D3D11Batch.commonIndexBytes >= bytes) {
    // The buffer itself has no format; this records how its contents are to be read, so reuse with
    // another format needs no new buffer.
    D3D11Batch.commonIndexFormat = format;
    return 0;
  }
  D3D11Release(D3D11Batch.commonIndexBuffer);
  D3D11Batch.commonIndexBytes = 0;
  const int size = (bytes + 15) / 16 * 16;
  // Default usage, since the indices arrive by UpdateSubresource, which does not accept dynamic
  // buffers.
  D3D11_BUFFER_DESC desc{static_cast<UINT>(size), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &D3D11Batch.commonIndexBuffer))) {
    LogFormat(u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )", size);
    return -1;
  }
  D3D11Batch.commonIndexBytes = size;
  D3D11Batch.commonIndexFormat = format;
  return 0;
}

// ---- Internal helpers

namespace {

// Write-discard gives fresh memory with undefined contents while the GPU may still read the old,
// so it must not run while undrawn vertices are in the batch.
int MapBatch() {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(D3D11.context->Map(D3D11Batch.buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
    D3D11Batch.mapped = nullptr;
    return -1;
  }
  D3D11Batch.mapped = static_cast<unsigned char*>(mapped.pData);
  D3D11Batch.writeOffset = 0;
  return 0;
}

void UnmapBatch() {
  if (D3D11Batch.mapped == nullptr || D3D11.context == nullptr) return;
  D3D11.context->Unmap(D3D11Batch.buffer, 0);
  // The null pointer tells FlushPrimitiveBatch to map again.
  D3D11Batch.mapped = nullptr;
}

int BindLayoutForDraw(int layout, D3D11_PRIMITIVE_TOPOLOGY topology) {
  ID3D11InputLayout* inputLayout = PrimitiveInputLayout(layout);
  ID3D11VertexShader* vertexShader = PrimitiveVertexShader(layout);
  // Both objects are looked up before anything is bound, so a failure leaves the bindings as they
  // were.
  if (inputLayout == nullptr || vertexShader == nullptr) return -1;
  BindPrimitiveTopology(topology);
  BindInputLayout(inputLayout);
  BindVertexShader(vertexShader);
  return 0;
}

int PrepareConstants() {
  UploadPrimitiveConstantBuffers();
  return 0;
}

// The batch goes first; then the settings of an array draw, the vertices
// copied into the common buffer with write-discard, and everything bound.
int PrepareVertexArray(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices, int count,
                       ID3D11ShaderResourceView* texture, int flags) {
  // Batched primitives were issued earlier and have to be drawn before the texture and settings
  // change for the array.
  FlushPrimitiveBatch(-1);
  BindBatchTexture(texture);
  // Both bases hold stage addressing and culling (0x1000 + 0x4000 = 0x5000); the 3D one adds depth
  // and fog (0x800 + 0x80).
  const int base = (vertexType == VN_VERTEXTYPE_3D ? VN_DRAWFLAGS_IMMEDIATE_3D : VN_DRAWFLAGS_IMMEDIATE_2D) |
                   (texture != nullptr ? VN_DRAWFLAG_TEXTURE : 0);
  if (ApplyDrawSettings(base | flags) != 0) return -1;
  const int layout = PrimitiveLayoutOf(vertexType, texture == nullptr ? VN_TEXTUREMODE_NONE : VN_TEXTUREMODE_ONE);
  const int bytes = count * PrimitiveVertexSize(layout);
  if (EnsureCommonVertexBuffer(bytes) != 0) return -1;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discarding lets earlier draws from this buffer finish with their own vertices while the new
  // ones are written.
  if (FAILED(D3D11.context->Map(D3D11Batch.commonVertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return -1;
  std::memcpy(mapped.pData, vertices, static_cast<size_t>(bytes));
  D3D11.context->Unmap(D3D11Batch.commonVertexBuffer, 0);
  if (BindLayoutForDraw(layout, topology) != 0) return -1;
  BindVertexBuffer(D3D11Batch.commonVertexBuffer, static_cast<UINT>(PrimitiveVertexSize(layout)), 0);
  return ApplyPipelineState() != 0 || PrepareConstants() != 0 ? -1 : 0;
}

// out must have room for six vertices of the mode's layout, and blend mode needs a blend texture
// of nonzero size. Both triangles run clockwise on screen and share the edge from left-bottom to
// right-top.
void WriteQuad(unsigned char* out, int textureMode, const D3D11ImagePiece& piece, float x, float y,
               const GraphicsDrawInput& input) {
  const float l = piece.left + x, t = piece.top + y, r = piece.right + x, b = piece.bottom + y;
  // (left, top), (right, top), (left, bottom), (right, bottom), (left, bottom), (right, top)
  const float px[kQuadVertices] = {l, r, l, r, l, r};
  const float py[kQuadVertices] = {t, t, b, b, b, t};
  const float pu[kQuadVertices] = {piece.u0, piece.u1, piece.u0, piece.u1, piece.u0, piece.u1};
  const float pv[kQuadVertices] = {piece.v0, piece.v0, piece.v1, piece.v1, piece.v1, piece.v0};
  const uint32_t color = D3D11Batch.vertexColor;
  if (textureMode == VN_TEXTUREMODE_BLEND) {
    Vertex2DBlend* v = reinterpret_cast<Vertex2DBlend*>(out);
    // The second coordinates follow the position on the target, not the quad: with blendX 10 and
    // width 200, a corner at x 110 gets (110 - 10) / 200 = 0.5.
    const float bw = static_cast<float>(input.blendTexture->width), bh = static_cast<float>(input.blendTexture->height);
    for (int i = 0; i < kQuadVertices; ++i)
      v[i] = Vertex2DBlend{px[i], py[i], input.depth2D, 1.0f, color, 0, pu[i], pv[i],
                           (px[i] - static_cast<float>(input.blendX)) / bw, (py[i] - static_cast<float>(input.blendY)) / bh};
    return;
  }
  Vertex2DTextured* v = reinterpret_cast<Vertex2DTextured*>(out);
  for (int i = 0; i < kQuadVertices; ++i)
    v[i] = Vertex2DTextured{px[i], py[i], input.depth2D, 1.0f, color, pu[i], pv[i]};
}

}  // namespace
