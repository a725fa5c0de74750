// The graphics restore routine, run directly as a backend that lost its
// textures would run it: graphs are refilled from their files, memory
// images and kept base images; neighbouring graphs of one source share one
// decode; a source that no longer decodes is logged and skipped; the hook,
// the fonts' hook and the asynchronous-loading setting around them.
#include "ScreenTestSupport.h"

#include <cstdio>

#include "core/VnHandle.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "graphics/VnGraphicsRestore.h"

namespace {

using screentest::Image;
using screentest::Rgba;

// The library's raw "BGRA" image: magic, channel depth 0x08080808, width,
// height, then blue, green, red, alpha per pixel. Decoded here by an
// application decoder, which also counts the decodes.
int g_decodes = 0;

// Answers -1 for a header it does not recognise. A decode is counted once the header is accepted,
// before the headerOnly exit, so a header-only call counts as well. Tests that compare g_decodes
// therefore zero it right before the restore.
int DecodeBgra(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  unsigned char header[16];
  if (functions->Read(header, 1, 16, stream) != 16 || std::memcmp(header, "BGRA", 4) != 0) return -1;
  uint32_t depth, width, height;
  std::memcpy(&depth, header + 4, 4);
  std::memcpy(&width, header + 8, 4);
  std::memcpy(&height, header + 12, 4);
  // The 4096 limit keeps the later arithmetic in range: the largest image has a pitch of 16384 and
  // needs 67108864 bytes.
  if (depth != 0x08080808u || width == 0 || height == 0 || width > 4096 || height > 4096) return -1;
  ++g_decodes;
  MakeARGB8Format(&image->colour);
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  if (headerOnly) return 0;
  // Rows are packed without padding, as BgraImage writes them. A width of 40 gives a pitch of 160,
  // so one read can fill the whole block.
  image->pitch = image->width * 4;
  const size_t bytes = static_cast<size_t>(image->pitch) * height;
  image->pixels = VN_ALLOC(bytes);
  if (image->pixels == nullptr) return -1;
  if (functions->Read(image->pixels, 1, bytes, stream) != bytes) return -1;
  return 0;
}

// The product is taken before the mask: x = 39 gives 351 & 255 = 95. Blue is 200 and alpha 255 at
// every pixel.
Rgba PatternA(int x, int y) { return Rgba{x * 9 & 255, y * 5 & 255, 200, 255}; }
// Alpha varies here, so a restore that lost the alpha channel would show up. Pixel (23, 19) has
// alpha 42 * 4 = 168.
Rgba PatternB(int x, int y) { return Rgba{30, x * 3 & 255, y * 11 & 255, (x + y) * 4 & 255}; }

// Builds the layout DecodeBgra reads, 16 header bytes and then packed rows. A 40 x 30 image takes
// 16 + 4800 = 4816 bytes.
std::vector<unsigned char> BgraImage(int width, int height, Rgba (*pattern)(int, int)) {
  std::vector<unsigned char> bytes(16 + static_cast<size_t>(width) * height * 4);
  std::memcpy(bytes.data(), "BGRA", 4);
  const uint32_t fields[3] = {0x08080808u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  std::memcpy(bytes.data() + 4, fields, 12);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba c = pattern(x, y);
      unsigned char* p = &bytes[16 + (static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<unsigned char>(c.b);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.r);
      p[3] = static_cast<unsigned char>(c.a);
    }
  }
  return bytes;
}

// A failed ASSERT_NE returns from this helper only, so the calling SetUp goes on with the failure
// recorded.
void WriteFile(const char* name, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// What a device reset leaves in a texture.
void Wipe(int graph) {
  // The fill goes to the texture behind the handle, not to the handle's own rectangle. Wiping one
  // piece of a divided graph thus wipes the texture for the other pieces too.
  screentest::FillTexture(GetGraphRecord(graph)->texture->texture, [](int, int) { return Rgba{0, 0, 0, 0}; });
}

// An empty string means that the graph matches. A graph without a texture gets a text of its own,
// so it cannot pass as equal.
std::string Differences(int graph, const std::function<Rgba(int, int)>& expected) {
  const Image image = screentest::ReadGraph(graph);
  if (image.width == 0) return "no texture";
  return screentest::Mismatches(image, expected, true);
}

// The mark is the number of log lines present before the step under test. With nothing logged
// since then the result is an empty list.
std::vector<std::string> LogFrom(size_t mark) {
  std::vector<std::string> lines;
  const std::vector<std::string> all = ReadLogLines();
  for (size_t i = mark; i < all.size(); ++i) lines.push_back(StripLogStamp(all[i], false));
  return lines;
}

class RestoreGraphicsTest : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // started screen or without the decoder.
    ASSERT_EQ(Start(160, 120, 1), 0);
    ASSERT_EQ(RegisterImageDecoder(DecodeBgra), 0);
    WriteFile("a.bgra", BgraImage(40, 30, PatternA));
    WriteFile("b.bgra", BgraImage(24, 20, PatternB));
    g_decodes = 0;
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the decoder goes before the base fixture ends.
    UnregisterImageDecoder(DecodeBgra);
    ScreenTest::TearDown();
  }
};

TEST_F(RestoreGraphicsTest, RefillsGraphsFromFilesMemoryAndKeptImages) {
  // This block has to live until the restore has run, because the graph is decoded again from the
  // caller's memory and not from a copy.
  const std::vector<unsigned char> memoryImage = BgraImage(24, 20, PatternB);
  const int fromFile = LoadGraphFromFile(u"a.bgra", 0, 0);
  const int fromMemory = LoadGraphFromMemory(memoryImage.data(), static_cast<int64_t>(memoryImage.size()), 0, 0);
  // A base image with a grey alpha image whose values become the alpha.
  std::vector<unsigned char> colour(16 * 8 * 3), alpha(16 * 8);
  // i stays below 128, so 2 * i reaches at most 254 and nothing wraps. Pixel (3, 2) has i = 35:
  // blue 35, green 70, red 77, alpha 220.
  for (int i = 0; i < 16 * 8; ++i) {
    colour[i * 3] = static_cast<unsigned char>(i);          // blue
    colour[i * 3 + 1] = static_cast<unsigned char>(2 * i);  // green
    colour[i * 3 + 2] = 77;                                 // red
    alpha[i] = static_cast<unsigned char>(255 - i);
  }
  BaseImage colourImage{}, alphaImage{};
  MakeFullColorFormat(&colourImage.colour);
  colourImage.width = 16, colourImage.height = 8, colourImage.pitch = 48, colourImage.pixels = colour.data();
  MakeGreyPaletteFormat(&alphaImage.colour);
  alphaImage.width = 16, alphaImage.height = 8, alphaImage.pitch = 16, alphaImage.pixels = alpha.data();
  const int fromImage = MakeGraphFromBaseImage(&colourImage, &alphaImage, 1);
  // The kept copies, not the caller's blocks, are what the restore reads.
  std::fill(colour.begin(), colour.end(), 0);
  const int drawable = MakeDrawableGraph(8, 8);
  for (int graph : {fromFile, fromMemory, fromImage, drawable}) ASSERT_NE(graph, -1);
  const auto imageExpected = [](int x, int y) {
    const int i = y * 16 + x;
    return Rgba{77, 2 * i & 255, i, 255 - i};
  };
  // Checked once before the wipe, so a mismatch after the restore can be told from one made while
  // creating the graph.
  EXPECT_EQ(Differences(fromImage, imageExpected), "");

  for (int graph : {fromFile, fromMemory, fromImage, drawable}) Wipe(graph);
  // Taken after the graphs are made and wiped, so the comparison below sees only what the restore
  // logs.
  const size_t mark = ReadLogLines().size();
  RunGraphicsRestore();
  EXPECT_EQ(Differences(fromFile, PatternA), "");
  EXPECT_EQ(Differences(fromMemory, PatternB), "");
  EXPECT_EQ(Differences(fromImage, imageExpected), "");
  // A drawn graph has no source: it keeps what it holds.
  EXPECT_EQ(Differences(drawable, [](int, int) { return Rgba{0, 0, 0, 0}; }), "");
  // The list is exact: four graphs, one of them without a source, add no line between the start
  // and the end message.
  EXPECT_EQ(LogFrom(mark), (std::vector<std::string>{"グラフィックを復帰します", "グラフィックの復帰が完了しました"}));
}

// Sharing reaches only as far as the previous source. For a a b b a the restore decodes a, then b,
// then a again, which makes 3 and not 2.
TEST_F(RestoreGraphicsTest, NeighbouringGraphsOfOneSourceShareOneDecode) {
  // Both images are 8 x 8, so the same size alone must not make two memory sources count as one.
  const std::vector<unsigned char> m1 = BgraImage(8, 8, PatternA), m2 = BgraImage(8, 8, PatternB);
  struct Source {
    const char16_t* file;  // null: memory
    const std::vector<unsigned char>* memory;
    int keyColor;
  };
  struct Case {
    const char* name;
    std::vector<Source> graphs;
    int decodes;
  };
  // The key colour is part of what makes a source the same: a, aKeyed, aKeyed needs 2 decodes.
  // PatternA has blue 200 at every pixel, so none equals 0xFF00FF and the keyed graphs still
  // compare with the plain pattern.
  const Source a{u"a.bgra", nullptr, 0}, b{u"b.bgra", nullptr, 0}, aKeyed{u"a.bgra", nullptr, 0xFF00FF};
  const Source one{nullptr, &m1, 0}, two{nullptr, &m2, 0};
  // The last case expects 2 and not 3: a file decoded in between does not displace the memory
  // image, while a second memory image does, as one two one shows.
  const Case cases[] = {
      {"ten graphs of one file", std::vector<Source>(10, a), 1},
      {"files a a b b a", {a, a, b, b, a}, 3},
      {"one file with two key colours", {a, aKeyed, aKeyed}, 2},
      {"one memory image three times", {one, one, one}, 1},
      {"memory images one two one", {one, two, one}, 3},
      {"a file between memory images", {one, a, one}, 2},
  };
  for (const Case& c : cases) {
    std::vector<int> graphs;
    for (const Source& s : c.graphs) {
      const int graph = s.file != nullptr ? LoadGraphFromFile(s.file, s.keyColor, 0)
                                          : LoadGraphFromMemory(s.memory->data(), static_cast<int64_t>(s.memory->size()),
                                                                s.keyColor, 0);
      ASSERT_NE(graph, -1) << c.name;
      graphs.push_back(graph);
    }
    for (int graph : graphs) Wipe(graph);
    // Loading the graphs decoded them too, so the count starts again here.
    g_decodes = 0;
    RunGraphicsRestore();
    EXPECT_EQ(g_decodes, c.decodes) << c.name;
    for (size_t i = 0; i < graphs.size(); ++i) {
      const Source& s = c.graphs[i];
      // The files are told apart by the first letter of their name, the memory images by address.
      const auto pattern = (s.file != nullptr ? s.file[0] == u'a' : s.memory == &m1) ? PatternA : PatternB;
      EXPECT_EQ(Differences(graphs[i], pattern), "") << c.name << ", graph " << i;
    }
    // Graphs left over from one case would be restored in the next and add to its decode count.
    for (int graph : graphs) DeleteGraph(graph);
  }
}

// Ten pieces in 5 columns and 2 rows of 8 x 15 cover the 40 x 30 image exactly. Piece 7 lies at x
// = (7 % 5) * 8 = 16 and y = (7 / 5) * 15 = 15.
TEST_F(RestoreGraphicsTest, DividedGraphsRefillTheirSharedTextureOnce) {
  int handles[10];
  ASSERT_EQ(LoadDividedGraphFromFile(u"a.bgra", 10, 5, 2, 8, 15, handles), 0);
  const GraphTexture* shared = GetGraphRecord(handles[0])->texture;
  for (int i = 0; i < 10; ++i) {
    const GraphRecord* graph = GetGraphRecord(handles[i]);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->texture, shared);
    EXPECT_EQ((std::vector<int>{graph->x, graph->y, graph->width, graph->height}),
              (std::vector<int>{(i % 5) * 8, (i / 5) * 15, 8, 15}));
  }
  EXPECT_EQ(shared->references, 10);
  // One wipe is enough, since the ten handles share the texture.
  Wipe(handles[0]);
  g_decodes = 0;
  RunGraphicsRestore();
  EXPECT_EQ(g_decodes, 1);
  EXPECT_EQ(shared->restored, 1);
  // PatternA is compared unshifted although piece 7 starts at (16, 15), so the check covers the
  // shared texture from its origin and not just the piece.
  EXPECT_EQ(Differences(handles[7], PatternA), "");
}

TEST_F(RestoreGraphicsTest, ASourceThatNoLongerDecodesIsSkipped) {
  std::vector<unsigned char> memoryImage = BgraImage(24, 20, PatternB);
  const int gone = LoadGraphFromFile(u"b.bgra", 0, 0);
  const int broken = LoadGraphFromMemory(memoryImage.data(), static_cast<int64_t>(memoryImage.size()), 0, 0);
  // Loaded after the two sources that will fail, so its refill shows that the restore goes on past
  // them.
  const int after = LoadGraphFromFile(u"a.bgra", 0, 0);
  for (int graph : {gone, broken, after}) ASSERT_NE(graph, -1);
  ASSERT_EQ(std::remove("b.bgra"), 0);
  // Spoils the magic in the caller's block, which makes DecodeBgra answer -1 when the restore
  // reads the block again.
  memoryImage[0] = 'X';
  for (int graph : {gone, broken, after}) Wipe(graph);
  const size_t mark = ReadLogLines().size();
  RunGraphicsRestore();
  // The messages follow the order in which the graphs were loaded: the missing file first, then
  // the two lines for the memory image. The closing line is still logged after failures.
  EXPECT_EQ(LogFrom(mark), (std::vector<std::string>{"グラフィックを復帰します", "Image File Load Error : b.bgra",
                                                     "Image Decode Error : 画像の形式が不明か、データが壊れています",
                                                     "メモリからの画像データのローができませんでした",
                                                     "グラフィックの復帰が完了しました"}));
  const auto wiped = [](int, int) { return Rgba{0, 0, 0, 0}; };
  EXPECT_EQ(Differences(gone, wiped), "");
  EXPECT_EQ(Differences(broken, wiped), "");
  EXPECT_EQ(Differences(after, PatternA), "");
  // The skipped graphs keep their handles.
  EXPECT_NE(GetGraphRecord(gone), nullptr);
  EXPECT_NE(GetGraphRecord(broken), nullptr);
}

// Keeps the order of the calls as well as their number, so fonts before the routine would fail the
// comparison.
std::vector<std::string> g_calls;
// Holds -1 until the routine runs, which tells a routine that was not called from one that saw the
// setting as 0.
int g_asyncDuringRoutine = -1;
void CountingRoutine() {
  g_calls.push_back("routine");
  g_asyncDuringRoutine = GetUseAsyncLoad();
}
void CountingFonts() { g_calls.push_back("fonts"); }

TEST_F(RestoreGraphicsTest, RunsTheInstalledRoutineThenTheFontsWithAsynchronousLoadingOff) {
  void (*installed)() = GraphicsRestore.routine;
  EXPECT_EQ(installed, &RestoreGraphics);
  // Turned on first, so that both the 0 inside the routine and the return to 1 afterwards can be
  // observed.
  SetUseAsyncLoad(1);
  SetGraphicsRestoreRoutine(CountingRoutine);
  // Set for both cases. Only the registered Font type decides whether it is called.
  GraphicsRestore.restoreFonts = CountingFonts;
  struct Case {
    const char* name;
    bool fontsRegistered;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"without fonts", false, {"routine"}},
      {"with the Font type registered", true, {"routine", "fonts"}},
  };
  for (const Case& c : cases) {
    if (c.fontsRegistered) {
      ASSERT_EQ(RegisterKnownHandleType(VN_HANDLETYPE_FONT, 256, nullptr, nullptr, nullptr), 0);
    }
    g_calls.clear();
    g_asyncDuringRoutine = -1;
    const size_t mark = ReadLogLines().size();
    RunGraphicsRestore();
    EXPECT_EQ(g_calls, c.calls) << c.name;
    EXPECT_EQ(g_asyncDuringRoutine, 0) << c.name;
    EXPECT_EQ(GetUseAsyncLoad(), 1) << c.name;
    EXPECT_EQ(LogFrom(mark), std::vector<std::string>{}) << c.name;  // the default routine did not run
    if (c.fontsRegistered) UnregisterHandleType(VN_HANDLETYPE_FONT);
  }
  // Without a routine the default one runs.
  SetGraphicsRestoreRoutine(nullptr);
  // Null counts as no routine installed, yet the run below still logs the default routine's first
  // line.
  EXPECT_EQ(GraphicsRestoreRoutineInstalled(), 0);
  const size_t mark = ReadLogLines().size();
  RunGraphicsRestore();
  EXPECT_EQ(LogFrom(mark).front(), "グラフィックを復帰します");
  // These hooks and the setting are globals that this fixture's own SetUp and TearDown do not
  // touch, so the test puts them back itself.
  GraphicsRestore.restoreFonts = nullptr;
  SetGraphicsRestoreRoutine(installed);
  SetUseAsyncLoad(0);
}

}  // namespace
