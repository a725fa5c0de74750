// What the batch of the primitive path draws with how many draw calls:
// quads per buffer, which changes flush, the cross-fade that shows nothing,
// and the calls made before start-up.
#include "Draw2DTestSupport.h"

namespace draw2dtest {
namespace {

// 400 quads are 390 + 10: at six vertices each, the first 390 make 2340 and fill the buffer. The
// draw call counter moves when the batch goes out, not when DrawImage is called, so the test reads
// it before and after each point where a flush is due.
TEST_F(Draw2DTest, FourHundredQuadsOfOneTextureTakeTwoDrawCalls) {
  const int source = MakeFlat(4, 4, {255, 255, 255, 255});
  const int target = MakeTarget(64, 64, {0, 0, 0, 255});
  // MakeTarget ends with a DrawRect that is still pending. It has to go out before the counters
  // are read, or its draw call would be counted with the quads.
  FlushPendingDraws();
  const int before = GetFrameDrawCallCount();
  const int flushesBefore = D3D11Batch.flushCount;
  // The positions walk a 16 x 16 grid of 4 pixel cells, so every quad stays inside the 64 x 64
  // target; quad 256 starts again at the top left.
  for (int i = 0; i < 390; ++i) ASSERT_EQ(DrawImage(i % 16 * 4, i / 16 % 16 * 4, source, 0), 0);
  // The buffer holds 2340 textured vertices: the 390th quad fills it exactly.
  EXPECT_EQ(D3D11Batch.vertexCount, 2340);
  EXPECT_EQ(GetFrameDrawCallCount(), before);
  // Quad 391 finds no room: the full buffer is drawn first, then this quad opens the next batch
  // with its six vertices.
  ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
  EXPECT_EQ(GetFrameDrawCallCount(), before + 1);
  EXPECT_EQ(D3D11Batch.vertexCount, 6);
  for (int i = 1; i < 10; ++i) ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
  // ReadTarget flushes before it reads, which sends the remaining ten quads as the second draw
  // call.
  ReadTarget(target);
  EXPECT_EQ(GetFrameDrawCallCount(), before + 2);
  EXPECT_EQ(D3D11Batch.flushCount, flushesBefore + 2);
}

TEST_F(Draw2DTest, TheTintDoesNotFlushTheBlendModeDoes) {
  const int source = MakeFlat(2, 2, {255, 255, 255, 255});
  const int target = MakeTarget(8, 8, {0, 0, 0, 255});
  FlushPendingDraws();
  const int before = GetFrameDrawCallCount();
  ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
  ASSERT_EQ(SetDrawTint(255, 0, 0), 0);
  ASSERT_EQ(DrawImage(2, 0, source, 0), 0);
  // Two quads of six vertices are still waiting, so the tint change between them caused no flush.
  EXPECT_EQ(D3D11Batch.vertexCount, 12);
  EXPECT_EQ(GetFrameDrawCallCount(), before);
  // The same mode again changes nothing.
  ASSERT_EQ(SetBlendMode(VN_BLEND_NONE, 255), 0);
  EXPECT_EQ(D3D11Batch.vertexCount, 12);
  // The setter itself empties the batch; it doesn't wait for the next image to be drawn in the new
  // mode.
  ASSERT_EQ(SetBlendMode(VN_BLEND_ADD, 255), 0);
  EXPECT_EQ(D3D11Batch.vertexCount, 0);
  EXPECT_EQ(GetFrameDrawCallCount(), before + 1);
  const Image image = ReadTarget(target);
  // The colour is per vertex: each quad kept the tint it was drawn with.
  EXPECT_TRUE(NearRgba(image.At(0, 0), {255, 255, 255, 255}, 0));
  EXPECT_TRUE(NearRgba(image.At(2, 0), {255, 0, 0, 255}, 0));
}

TEST_F(Draw2DTest, TargetChangesClearsAndPresentsDrawThePendingBatch) {
  const int source = MakeFlat(2, 2, {0, 0, 255, 255});
  const int target = MakeTarget(8, 8, {0, 0, 0, 255});
  struct Trigger {
    const char* name;
    std::function<void()> run;
  };
  // The first trigger selects the target that is already selected, so even a selection that
  // changes nothing has to send the batch.
  const Trigger triggers[] = {
      {"SelectDrawTarget", [&] { SelectDrawTarget(target); }},
      {"SetDrawClipRect", [&] { SetDrawClipRect(0, 0, 7, 7); }},
      {"ClearDrawTarget", [&] { ClearDrawTarget(); }},
      {"SetCameraClipRange", [&] { SetCameraClipRange(5.0f, 500.0f); }},
      {"PresentFrame", [&] { PresentFrame(); }},
  };
  for (const Trigger& t : triggers) {
    // Each round starts with the target selected and one quad pending. The clip rectangle set by
    // the second trigger still contains that 2 x 2 quad at the origin.
    SelectDrawTarget(target);
    ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
    // Without this check a quad that never reached the batch would let the zero below pass for the
    // wrong reason.
    ASSERT_GT(D3D11Batch.vertexCount, 0) << t.name;
    t.run();
    EXPECT_EQ(D3D11Batch.vertexCount, 0) << t.name;
  }
}

TEST_F(Draw2DTest, ARowOfLinesAndRectanglesSharesOneDrawPerTopology) {
  const int target = MakeTarget(32, 32, {0, 0, 0, 255});
  FlushPendingDraws();
  const int before = GetFrameDrawCallCount();
  for (int i = 0; i < 10; ++i) DrawRect(i, 0, i + 1, 1, PackColor(255, 0, 0), 1);
  EXPECT_EQ(GetFrameDrawCallCount(), before);
  // The ten filled rectangles are sent here, while this segment stays pending. The ten segments
  // that follow join it, so eleven lines share the second draw call.
  DrawSegment(0, 4, 10, 4, PackColor(0, 255, 0));  // lines: another topology
  EXPECT_EQ(GetFrameDrawCallCount(), before + 1);
  for (int i = 0; i < 10; ++i) DrawSegment(0, 5 + i, 10, 5 + i, PackColor(0, 255, 0));
  ReadTarget(target);
  EXPECT_EQ(GetFrameDrawCallCount(), before + 2);
}

TEST_F(Draw2DTest, AFullyTransparentCrossFadeDrawsNothing) {
  const int source = MakeFlat(4, 4, {255, 0, 0, 255});
  const int fade = MakeImage(4, 4, [](int x, int) { return Rgba{x * 80, x * 80, x * 80, 255}; });
  const int target = MakeTarget(8, 8, {0, 0, 80, 255});
  FlushPendingDraws();
  const int before = GetFrameDrawCallCount();
  const int discarded = D3D11Batch.discardCount;
  // Fade 0 puts the edge of the ramp at 0, and no blend graph value lies below that, so the result
  // is transparent everywhere.
  ASSERT_EQ(SetDrawBlendGraph(fade, 1, 0, 64, 0, 0), 0);
  ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
  EXPECT_EQ(D3D11Batch.textureMode, VN_TEXTUREMODE_BLEND);
  EXPECT_EQ(D3D11Batch.invisible, 1);
  // Blend type 1 takes the textured group's sub-block 2.
  EXPECT_EQ(D3D11DrawSettings.pixelShaderIndex / 56, 2);
  ASSERT_EQ(SetDrawBlendGraph(-1, 0, 0, 0, 0, 0), 0);
  const Image image = ReadTarget(target);
  // DrawImage accepted the quad with 0, yet the batch was thrown away instead of drawn:
  // discardCount rises by one and the draw call count stays put.
  EXPECT_EQ(GetFrameDrawCallCount(), before);
  EXPECT_EQ(D3D11Batch.discardCount, discarded + 1);
  EXPECT_EQ(screentest::Mismatches(image, [](int, int) { return Rgba{0, 0, 80, 255}; }, false), "");
}

TEST_F(Draw2DTest, ACrossFadeShowsTheImageWhereTheBlendGraphIsBelowTheEdge) {
  const int source = MakeFlat(3, 1, {255, 0, 0, 255});
  const int fade = MakeImage(3, 1, [](int x, int) {
    const int t[3] = {0, 128, 255};
    return Rgba{t[x], t[x], t[x], 255};
  });
  struct Step {
    int fade;
    int red[3];
  };
  // Border 64: ramp width w = 0.251, edge = fade / 255 x (1 + w); red =
  // 255 x saturate((edge - t) / w). Fade 128: edge 0.628, t 0.502 -> 0.50; fade 10: edge 0.049 -> 0.20 at t 0.
  const Step steps[] = {{255, {255, 255, 255}}, {128, {255, 128, 0}}, {10, {50, 0, 0}}};
  // Fade 255 gives edge 1.251, and (1.251 - 1) / 0.251 = 1, so even the white texel of the blend
  // graph shows the image in full.
  for (const Step& step : steps) {
    const int target = MakeTarget(3, 1, {0, 0, 0, 255});
    ASSERT_EQ(SetDrawBlendGraph(fade, 1, step.fade, 64, 0, 0), 0);
    ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
    EXPECT_EQ(D3D11DrawSettings.pixelShaderIndex / 56, 2);
    const Image image = ReadTarget(target);
    for (int x = 0; x < 3; ++x)
      EXPECT_TRUE(NearRgba(image.At(x, 0), {step.red[x], 0, 0, 255}, 3)) << "fade " << step.fade << " x " << x;
    // Switched off so that the next round's MakeTarget fills its background without a blend graph
    // set.
    ASSERT_EQ(SetDrawBlendGraph(-1, 0, 0, 0, 0, 0), 0);
  }
}

// A plain TEST rather than the fixture, whose SetUp would start the library. The reset comes first
// because earlier tests in the same process may have started it.
TEST(Draw2DBeforeStart, EveryCallAnswersMinusOne) {
  screentest::ResetScreenLayer();
  int w = 0, h = 0;
  EXPECT_EQ(LoadImageGraph("a.png"), -1);
  EXPECT_EQ(LoadImageGraphW(u"a.png"), -1);
  const unsigned char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(LoadImageGraphFromMemory(bytes, 4), -1);
  EXPECT_EQ(DeleteImageGraph(0x04000000), -1);
  EXPECT_EQ(QueryGraphSize(0x04000000, &w, &h), -1);
  EXPECT_EQ(DrawImage(0, 0, 0x04000000, 0), -1);
  EXPECT_EQ(DrawImagePart(0, 0, 0, 0, 1, 1, 0x04000000, 0), -1);
  EXPECT_EQ(DrawImageStretched(0, 0, 1, 1, 0x04000000, 0), -1);
  EXPECT_EQ(DrawRect(0, 0, 1, 1, 0, 1), -1);
  EXPECT_EQ(DrawSegment(0, 0, 1, 1, 0), -1);
  EXPECT_EQ(SetBlendMode(VN_BLEND_ALPHA, 128), -1);
  EXPECT_EQ(SetDrawTint(1, 2, 3), -1);
}

}  // namespace
}  // namespace draw2dtest
