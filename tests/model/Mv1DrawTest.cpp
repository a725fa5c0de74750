// MV1 files and asynchronous loads with the library running, read back from
// the screen: every project test model converted to MV1 draws the same
// pixels as its source, a skinned X file posed as well; a model loaded on the loader pool is refused while
// it loads, then draws like a synchronous load; deleting it while it loads
// leaves nothing behind.
#include <atomic>
#include <cstdio>

#include "../graphics/Draw2DTestSupport.h"
#include "ModelTestSupport.h"
#include "Mv1TestSupport.h"
#include "XFileTestSupport.h"

namespace {

using screentest::Image;
using screentest::Rgba;

constexpr int kWidth = 320, kHeight = 180;

// Cuts __FILE__ at its last "/tests/model/" to find the project root, so the compiler must be
// given a path that contains that directory. Without it rfind gives npos, substr keeps the whole
// path, and the model is looked for below this source file.
std::string CorpusPath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/model/")) + "/tests/fuzz/corpus/mqo_load/" + name;
}

// A unit square in the xy plane with one material, whose texture is the name passed in. The UV
// pairs put v = 1 at y = 0 and v = 0 at y = 1, so the picture stands upright with its first row at
// the top.
std::string TexturedQuad(const std::string& texture) {
  return std::string(kMqoHeader) + "Material 1 {\r\n\t\"m\" col(1 1 1 1) dif(1) amb(1) tex(\"" + texture +
         "\")\r\n}\r\nObject \"q\" {\r\n\tdepth 0\r\n\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n"
         "\t\t0 1 0\r\n\t}\r\n\tface 1 {\r\n\t\t4 V(0 1 2 3) M(0) UV(0 1 1 1 1 0 0 0)\r\n\t}\r\n}\r\nEof\r\n";
}

// Handles of this kind still registered. The tests expect 0 after their releases, so a model left
// open by an earlier step of the same test would fail them.
int LiveModels() { return HandleManager.types[VN_HANDLETYPE_MODEL].count; }
int LiveBases() { return HandleManager.types[VN_HANDLETYPE_MODELBASE].count; }

// Tasks that hold the pool's running workers until released, so that a
// model load queued behind them stays unstarted.
std::atomic<int> gReleaseBlockers{0};
// Polls with 1 ms sleeps and returns when the flag is nonzero. Until someone sets the flag, the
// worker running this task stays occupied.
void HoldWorker(AsyncTask*) {
  while (!gReleaseBlockers.load()) WinAPI.Sleep(1);
}

class Mv1DrawTest : public draw2dtest::Draw2DTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_EQ(Start(kWidth, kHeight, 1), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
    // The eyes used below stand between 1.6 and about 280 units from their targets, inside this
    // range. A model placed nearer than 0.5 or beyond 1000 would be clipped away.
    SetCameraClipRange(0.5f, 1000.0f);
    dir_ = TestRuntimeDirectory() + "/mv1_draw";
    std::filesystem::create_directories(dir_);
    FileAccessTable* files = GetFileAccessTable();
    // The name is expected to match nothing. Should a stream come back after all, it is closed
    // here so that it does not stay open through the test.
    if (FileStreamHandle file = files->FileOpen(u"no-such-file.png", 0, 1, 0)) files->FileClose(file);
  }
  // The order matters: held workers must be let go before the library is taken down, because their
  // tasks do not end on their own. Asynchronous loading and the active limit are put back so that
  // the next test starts without them.
  void TearDown() override {
    ReleaseBlockers();
    SetUseAsyncLoad(0);
    ScreenTest::TearDown();
    AsyncSetActiveLimit(0);
  }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  // Clears to the grey that DiffersFromBackground looks for, so the two places must keep the same
  // 64. A failed render is recorded but does not stop the test, and the screen is still read.
  Image Draw(int model) {
    SetClearColor(64, 64, 64, 0);
    ClearDrawTarget();
    EXPECT_EQ(MV1RenderModel(model), 0);
    return ReadScreen();
  }
  // Counts pixels with at least one colour channel off the clear colour; alpha plays no part. A
  // model pixel that happens to be exactly 64, 64, 64 counts as background.
  static int DiffersFromBackground(const Image& image) {
    int count = 0;
    for (const Rgba& c : image.pixels) count += (c.r != 64 || c.g != 64 || c.b != 64);
    return count;
  }
  void BlockWorkers() {
    AsyncSetActiveLimit(1);
    // The flag must be cleared before the tasks go in. After an earlier release it still holds 1,
    // and HoldWorker would return at once and hold nothing.
    gReleaseBlockers = 0;
    // One running worker, one more allowed at times, and a spare.
    for (int i = 0; i < 3; i++) {
      AsyncTask* task = AsyncAllocTask(0);
      ASSERT_NE(task, nullptr);
      // The function is set before the task is added, as a worker may pick it up immediately
      // afterwards.
      task->Run = HoldWorker;
      ASSERT_GE(AsyncAddTask(task), 0);
    }
    blocked_ = true;
  }
  void ReleaseBlockers() {
    // Makes a second call harmless: a test can release the workers itself and TearDown can still
    // call this without pumping again.
    if (!blocked_) return;
    gReleaseBlockers = 1;
    screentest::PumpFor(2000, [] { return AsyncQueuedCount() == 0; });
    blocked_ = false;
  }
  // Pumps until the pool is idle and deferred deletions are done.
  void Drain() {
    screentest::PumpFor(3000, [] { return AsyncQueuedCount() == 0; });
    PumpMessages();
  }

  std::string dir_;
  bool blocked_ = false;
};

TEST_F(Mv1DrawTest, ConvertedModelsDrawTheSamePixelsAsTheirSources) {
  // A texture whose alpha comes from the automatic "_a" file, and one that is missing.
  std::vector<unsigned char> rgba, grey;
  // Red rises with x from 0 to 224 while green falls from 255 to 31, and blue follows y, so a
  // flipped or shifted texture changes the pixels. The grey ramp y * 36 runs from 0 to 252 and
  // crosses 128, the value given to MV1SetAlphaTest below, between row 3 (108) and row 4 (144).
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      const unsigned char v = static_cast<unsigned char>(x * 32);
      rgba.insert(rgba.end(), {v, static_cast<unsigned char>(255 - v), static_cast<unsigned char>(y * 32), 255});
      grey.insert(grey.end(), {static_cast<unsigned char>(y * 36), static_cast<unsigned char>(y * 36),
                               static_cast<unsigned char>(y * 36), 255});
    }
  ASSERT_TRUE(WriteBytes(Path("tex.png"), MakePng(8, 8, rgba)));
  ASSERT_TRUE(WriteBytes(Path("tex_a.png"), MakePng(8, 8, grey)));
  ASSERT_TRUE(WriteBytes(Path("quad.mqo"), TexturedQuad("tex.png")));
  ASSERT_TRUE(WriteBytes(Path("missing.mqo"), TexturedQuad("nowhere.png")));
  struct Case {
    std::string source;
    Vec3f eye, target;
    int alphaTest;  // material 0 drawn with the alpha test as well
  } cases[] = {
      {AssetPath("AlphaTest.mqo"), {0, 110, -280}, {0, 100, 0}, 1},
      {AssetPath("AlphaTest.mqoz"), {0, 110, -280}, {0, 100, 0}, 1},
      {CorpusPath("hierarchy.mqo"), {5, 5, 30}, {5, 5, 0}, 0},
      {Path("quad.mqo"), {0.5f, 0.5f, 1.6f}, {0.5f, 0.5f, 0}, 1},
      {Path("missing.mqo"), {0.5f, 0.5f, 1.6f}, {0.5f, 0.5f, 0}, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The camera is set once per case, so source and converted model are seen from the same place.
    SetCameraLookAt(c.eye, c.target);
    const std::string mv1 = Path("model" + std::to_string(index) + ".mv1");
    ASSERT_TRUE(ConvertToMv1(c.source, mv1));
    const int source = MV1OpenModel(c.source.c_str()), converted = MV1OpenModel(mv1.c_str());
    ASSERT_NE(source, -1);
    ASSERT_NE(converted, -1);
    // The pass number doubles as the switch for the alpha test: with alphaTest 0 the loop draws
    // once with it off, with 1 it draws again with it on. Both models get the same setting before
    // either is drawn.
    for (int pass = 0; pass <= c.alphaTest; pass++) {
      MV1SetAlphaTest(source, 0, pass, 5, 128);
      MV1SetAlphaTest(converted, 0, pass, 5, 128);
      const Image a = Draw(source), b = Draw(converted);
      // Two empty screens would also match. Asking for more than 200 of the 57600 pixels to differ
      // from the clear colour shows that something was drawn.
      EXPECT_GT(DiffersFromBackground(a), 200);
      // Reads the expected colour for each position from the source's picture. An empty string
      // means no pixel was out of line; otherwise the text describes the mismatch in the failure
      // message.
      EXPECT_EQ(screentest::Mismatches(b, [&](int x, int y) { return a.At(x, y); }, true), "");
      if (pass == c.alphaTest) SavePng(b, Path("mv1_" + std::to_string(index) + ".png"));
    }
    EXPECT_EQ(MV1ReleaseModel(source), 0);
    EXPECT_EQ(MV1ReleaseModel(converted), 0);
    index++;
  }
  // Covers the temporary bases that ConvertToMv1 loads as well as the two models of each case.
  EXPECT_EQ(LiveModels(), 0);
  EXPECT_EQ(LiveBases(), 0);
}

#ifdef VN_VNMODEL_PATH
TEST_F(Mv1DrawTest, XFilesConvertedByVnmodelDrawTheSamePixelsAsTheirSources) {
  // Bone3 of skinned.x turned a quarter about z and moved, for the posed pass.
  Matrix4x3 bent{};
  // The first three rows are the turned axes and the fourth is the move. The x axis goes to +y and
  // the y axis to -x, so the point (1, 0, 0) lands on (0.5, 2, 0).
  bent.m[0][1] = 1, bent.m[1][0] = -1, bent.m[2][2] = 1;
  bent.m[3][0] = 0.5f, bent.m[3][1] = 1;
  struct Case {
    const char* file;
    Vec3f eye, target;
    const char* posedFrame;  // null: the bind pose only
  } cases[] = {
      {"frames.x", {10, 5, -6}, {10, 5, 0}, nullptr},
      {"frames.bin32.x", {10, 5, -6}, {10, 5, 0}, nullptr},
      {"frames.bin64.x", {10, 5, -6}, {10, 5, 0}, nullptr},
      {"poly40.x", {0, 0, -3}, {0, 0, 0}, nullptr},
      {"poly40.bin32.x", {0, 0, -3}, {0, 0, 0}, nullptr},
      {"poly40.bin64.x", {0, 0, -3}, {0, 0, 0}, nullptr},
      {"skinned.x", {0, 5, -14}, {0, 5, 0}, "Bone3"},
      {"skinned.bin32.x", {0, 5, -14}, {0, 5, 0}, "Bone3"},
      {"skinned.bin64.x", {0, 5, -14}, {0, 5, 0}, "Bone3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SetCameraLookAt(c.eye, c.target);
    const std::string source = XDataPath(c.file), mv1 = Path(std::string(c.file) + ".mv1");
    // The tool runs as a separate process through the shell; the single quotes keep a path with
    // spaces together as one argument.
    const std::string command = std::string("'") + VN_VNMODEL_PATH + "' convert '" + source + "' '" + mv1 + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const int from = MV1OpenModel(source.c_str()), converted = MV1OpenModel(mv1.c_str());
    ASSERT_NE(from, -1);
    ASSERT_NE(converted, -1);
    // The frame is looked up by name in the source model and its index is then used for both,
    // which relies on the conversion keeping the order of frames. Cases without a posed frame skip
    // the loop and leave -1.
    int frame = -1;
    for (int f = 0; c.posedFrame && f < MV1GetFrameCount(from); f++)
      if (std::strcmp(GetModelInstance(from)->base->frames[f].name, c.posedFrame) == 0) frame = f;
    // Keeps the converted model's picture from the previous pass. If the matrix had no effect on
    // either model, both would still agree with each other, and the comparison with this picture
    // is what catches that.
    Image bind;
    for (int pass = 0; pass < (c.posedFrame ? 2 : 1); pass++) {
      if (pass == 1) {
        ASSERT_NE(frame, -1);
        // Both models take the same local matrix, so a difference after this comes from the skin
        // data and not from the pose.
        ASSERT_EQ(SetModelFrameLocalMatrix(from, frame, &bent), 0);
        ASSERT_EQ(SetModelFrameLocalMatrix(converted, frame, &bent), 0);
      }
      const Image a = Draw(from), b = Draw(converted);
      EXPECT_GT(DiffersFromBackground(a), 200);
      EXPECT_EQ(screentest::Mismatches(b, [&](int x, int y) { return a.At(x, y); }, true), "");
      SavePng(b, Path(std::string("mv1_") + c.file + (pass ? "_posed" : "") + ".png"));
      // The pose really moved the skin.
      if (pass == 1) {
        EXPECT_NE(screentest::Mismatches(b, [&](int x, int y) { return bind.At(x, y); }, true), "");
      }
      bind = b;
    }
    EXPECT_EQ(MV1ReleaseModel(from), 0);
    EXPECT_EQ(MV1ReleaseModel(converted), 0);
  }
  EXPECT_EQ(LiveModels(), 0);
  EXPECT_EQ(LiveBases(), 0);
}
#endif

TEST_F(Mv1DrawTest, UsingAModelThatIsLoadingWaitsForItThenDrawsLikeASynchronousLoad) {
  SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0});
  const int sync = MV1OpenModel(AssetPath("AlphaTest.mqo").c_str());
  ASSERT_NE(sync, -1);
  // The reference is drawn from a plain synchronous load and released before the cases begin, so
  // the handle counts at the end concern the asynchronous models too.
  const Image expected = Draw(sync);
  MV1ReleaseModel(sync);
  const std::string mv1 = Path("alphatest.mv1");
  ASSERT_TRUE(ConvertToMv1(AssetPath("AlphaTest.mqo"), mv1));

  struct Case {
    std::string file;
    // Each case uses a different call as the first use: rendering, a query, a setter and the
    // explicit wait. The setter passes 0 as its switch, so the picture should still equal the
    // reference.
    std::function<void(int)> firstUse;  // on the model while it loads
  } cases[] = {
      {AssetPath("AlphaTest.mqo"), [&](int m) { EXPECT_EQ(MV1RenderModel(m), 0); }},
      {mv1, [&](int m) { EXPECT_EQ(MV1GetFrameCount(m), 2); }},
      {AssetPath("AlphaTest.mqoz"), [&](int m) { EXPECT_EQ(MV1SetAlphaTest(m, 0, 0, 5, 128), 0); }},
      {mv1, [&](int m) { EXPECT_EQ(WaitHandleLoaded(m), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BlockWorkers();
    // Asynchronous loading is on for the open call alone. The handle comes back before the file
    // has been read, and what follows runs with the setting off again.
    SetUseAsyncLoad(1);
    const int model = MV1OpenModel(c.file.c_str());
    SetUseAsyncLoad(0);
    ASSERT_NE(model, -1);
    // Held workers keep its task queued: only the first use runs it.
    EXPECT_EQ(IsHandleLoading(model), 1);
    c.firstUse(model);
    EXPECT_EQ(IsHandleLoading(model), 0);
    const Image drawn = Draw(model);
    EXPECT_EQ(screentest::Mismatches(drawn, [&](int x, int y) { return expected.At(x, y); }, true), "");
    EXPECT_EQ(MV1ReleaseModel(model), 0);
    // The workers are freed before the next case, since BlockWorkers clears the flag and adds
    // three new tasks each time.
    ReleaseBlockers();
  }
  EXPECT_EQ(LiveModels(), 0);
  EXPECT_EQ(LiveBases(), 0);
}

TEST_F(Mv1DrawTest, DeletingWhileLoadingLeavesNothingBehind) {
  // Warm the caches a first load fills (shaders, the texture path) outside the count.
  const int warm = MV1OpenModel(AssetPath("AlphaTest.mqo").c_str());
  ASSERT_NE(warm, -1);
  MV1RenderModel(warm);
  MV1ReleaseModel(warm);
  // Taken after the warm-up load, because memory that the first load keeps would otherwise look
  // like a leak at the end.
  const int64_t before = TrackedTotalSize();

  // Not started: the task is dropped without running.
  BlockWorkers();
  SetUseAsyncLoad(1);
  const int queued = MV1OpenModel(AssetPath("AlphaTest.mqo").c_str());
  ASSERT_NE(queued, -1);
  EXPECT_EQ(MV1ReleaseModel(queued), 0);
  // -1 instead of 0 or 1: the handle is already invalid after the release, even though the workers
  // are still held.
  EXPECT_EQ(IsHandleLoading(queued), -1);
  ReleaseBlockers();

  // Started or not, as the workers take them: deletion waits for a running load.
  std::vector<int> handles;
  // Mixes the timings: odd models are released right after opening, even ones after the loop. The
  // 2 ms sleep at i = 0, 3, 6 and 9 gives a worker time to begin, so the releases at 3 and 9 are
  // the likeliest to meet a running load.
  for (int i = 0; i < 12; i++) {
    handles.push_back(MV1OpenModel(AssetPath(i % 2 ? "AlphaTest.mqo" : "AlphaTest.mqoz").c_str()));
    ASSERT_NE(handles.back(), -1);
    if (i % 3 == 0) WinAPI.Sleep(2);
    if (i % 2) {
      EXPECT_EQ(MV1ReleaseModel(handles.back()), 0);
    }
  }
  SetUseAsyncLoad(0);
  for (size_t i = 0; i < handles.size(); i += 2) EXPECT_EQ(MV1ReleaseModel(handles[i]), 0);
  // Handles and memory can be counted only after the pool has finished, as a release during a load
  // may take effect later.
  Drain();
  EXPECT_EQ(LiveModels(), 0);
  EXPECT_EQ(LiveBases(), 0);
  EXPECT_EQ(TrackedTotalSize(), before);
}

TEST_F(Mv1DrawTest, AFailedAsynchronousLoadGoesAwayWithItsReasonLogged) {
  const int64_t before = TrackedTotalSize();
  const size_t mark = LogMark();
  SetUseAsyncLoad(1);
  // A valid handle comes back although the file does not exist: opening queues the load, and the
  // failure shows at the first use.
  const int model = MV1OpenModel(Path("absent.mqo").c_str());
  SetUseAsyncLoad(0);
  ASSERT_NE(model, -1);
  // The first use waits for the load, which fails.
  EXPECT_EQ(MV1RenderModel(model), -1);
  EXPECT_EQ(MV1GetFrameCount(model), -1);
  Drain();
  // The failed load removes its own handle; the test never calls MV1ReleaseModel for it.
  EXPECT_EQ(GetHandleRecord(model), nullptr);
  EXPECT_EQ(MV1RenderModel(model), -1);
  EXPECT_EQ(LiveModels(), 0);
  EXPECT_EQ(TrackedTotalSize(), before);
  bool logged = false;
  for (const std::string& line : LogSince(mark)) logged = logged || line.find("Model File Open Error : ") == 0;
  EXPECT_TRUE(logged);
}

TEST_F(Mv1DrawTest, EndingTheLibraryWhileModelsLoadFinishesOrDropsThem) {
  BlockWorkers();
  SetUseAsyncLoad(1);
  std::vector<int> handles;
  for (int i = 0; i < 6; i++) handles.push_back(MV1OpenModel(AssetPath("AlphaTest.mqo").c_str()));
  SetUseAsyncLoad(0);
  // Sets the flag by hand instead of calling ReleaseBlockers, which would pump until the queue is
  // empty. EndLibrary should meet loads that are still waiting or running.
  gReleaseBlockers = 1;
  // Keeps TearDown from pumping the pool again after the library has ended.
  blocked_ = false;
  EXPECT_EQ(EndLibrary(), 0);
  for (int h : handles) {
    EXPECT_NE(h, -1);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
  }
  EXPECT_EQ(AsyncQueuedCount(), 0);
}

}  // namespace
