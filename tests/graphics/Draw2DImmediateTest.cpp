// Whole vertex arrays: the immediate draw through the common vertex buffer
// and the indexed strip grid in chunks of at most 1000 indices.
#include "Draw2DTestSupport.h"

namespace draw2dtest {
namespace {

// Vertex colours in the device's byte order (B, G, R, A from 10_0 up).
uint32_t DeviceColor(int r, int g, int b) {
  return D3D11.vertexColorBgra ? 0xFF000000u | r << 16 | g << 8 | b : 0xFF000000u | b << 16 | g << 8 | r;
}

TEST_F(Draw2DTest, AnImmediateArrayDrawsAtOnceFromTheCommonBuffer) {
  const int target = MakeTarget(8, 8, {0, 0, 0, 255});
  const uint32_t red = DeviceColor(255, 0, 0);
  const Vertex2D v[6] = {{2, 2, 0.2f, 1, red}, {6, 2, 0.2f, 1, red}, {2, 5, 0.2f, 1, red},
                         {6, 5, 0.2f, 1, red}, {2, 5, 0.2f, 1, red}, {6, 2, 0.2f, 1, red}};
  FlushPendingDraws();
  const int before = GetFrameDrawCallCount();
  ASSERT_EQ(DrawPrimitiveImmediate(VN_VERTEXTYPE_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, v, 6, nullptr, 0), 0);
  EXPECT_EQ(GetFrameDrawCallCount(), before + 1);
  // Rounded to (bytes + 16399) / 16 x 16 when the buffer is made.
  EXPECT_EQ(D3D11Batch.commonVertexBytes, (6 * 20 + 16399) / 16 * 16);
  const Image image = ReadTarget(target);
  EXPECT_EQ(screentest::Mismatches(
                image,
                [](int x, int y) { return x >= 2 && x < 6 && y >= 2 && y < 5 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 255}; },
                false),
            "");
  EXPECT_EQ(DrawPrimitiveImmediate(VN_VERTEXTYPE_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 6, nullptr, 0), -1);
}

TEST_F(Draw2DTest, AStripGridDrawsEveryRowInChunksOfAThousandIndices) {
  struct Grid {
    int columns, rows;
    int drawCalls;  // one strip per row, a 601-pair row in two chunks
  };
  for (const Grid& grid : {Grid{3, 2, 2}, Grid{600, 1, 2}}) {
    const int target = MakeTarget(8, 8, {0, 0, 0, 255});
    std::vector<Vertex2D> v;
    for (int r = 0; r <= grid.rows; ++r)
      for (int c = 0; c <= grid.columns; ++c)
        v.push_back({1.0f + 6.0f * c / grid.columns, 2.0f + 4.0f * r / grid.rows, 0.2f, 1, DeviceColor(0, 255, 0)});
    FlushPendingDraws();
    const int before = GetFrameDrawCallCount();
    ASSERT_EQ(DrawStripIndexed(VN_VERTEXTYPE_2D, v.data(), grid.columns, grid.rows, nullptr, 0), 0);
    EXPECT_EQ(GetFrameDrawCallCount(), before + grid.drawCalls) << grid.columns;
    const Image image = ReadTarget(target);
    EXPECT_EQ(screentest::Mismatches(
                  image,
                  [](int x, int y) { return x >= 1 && x < 7 && y >= 2 && y < 6 ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 0, 255}; },
                  false),
              "")
        << grid.columns;
  }
}

}  // namespace
}  // namespace draw2dtest
