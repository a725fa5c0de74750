// The frame and the process life cycle beside their peers, at 1280 x 720,
// presents not waiting (VN_VSYNC=off, SDL vsync off):
// - headless (the default): the library's empty frame (SelectDrawTarget,
//   ClearDrawTarget, PresentFrame, PumpMessages) in window mode and in
//   desktop full screen (1920 x 1080), beside a raw EGL loop doing what a
//   frame needs at the least: clear colour + depth, blit into a second
//   buffer, flush;
// - on an X server (VN_BENCH_DISPLAY=x11, DISPLAY set; Xvfb for the figures):
//   the same empty frames beside SDL2's OpenGL renderer (SDL_RenderClear +
//   SDL_RenderPresent), and, in fresh processes, process start to the first
//   present and the teardown (EndLibrary; SDL_DestroyRenderer,
//   SDL_DestroyWindow, SDL_Quit).
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that the rounds of the two sides interleave, and read the medians.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "BenchMain.h"
#include "Vantle.h"

// Handed to posix_spawn, so a child sees the same display and vsync settings as this process.
extern char** environ;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

bool OnX11() {
  // Unset, or any value other than exactly "x11", means headless. The null test is needed because
  // strcmp may not be given a null pointer.
  const char* display = std::getenv("VN_BENCH_DISPLAY");
  return display && std::strcmp(display, "x11") == 0;
}

int64_t Now() {
  // On Linux the steady clock is the system-wide monotonic clock, so a time read in a child can be
  // set against one read in the parent. RunLifeCycle depends on this.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- the library --------------------------------------------------------------------

void EmptyFrame() {
  SelectDrawTarget(VN_DRAWTARGET_BACK);
  ClearDrawTarget();
  PresentFrame();
  PumpMessages();
}

void BM_LibraryEmptyFrame(benchmark::State& state) {
  SetScreenMode(kWidth, kHeight, 32, 60);
  SetClearColor(64, 64, 64, 0);
  // The argument is the window mode: 1 for a window, 0 for full screen. It is set before
  // StartLibrary, like the other screen settings.
  ChangeWindowMode(static_cast<int>(state.range(0)));
  if (StartLibrary() != 0) {
    state.SkipWithError("StartLibrary failed");
    return;
  }
  // Untimed frames, so that first-use costs don't fall into the measurement. The peers below warm
  // up with the same number.
  for (int i = 0; i < 10; ++i) EmptyFrame();
  for (auto _ : state) EmptyFrame();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "window 1280x720" : "full screen 1920x1080");
  EndLibrary();
}
// Registered statically, so it takes part in both the headless and the X11 runs, while its peers
// are chosen in RegisterBenchmarks.
BENCHMARK(BM_LibraryEmptyFrame)->Arg(1)->Arg(0)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- raw EGL (headless peer) -----------------------------------------------------------

template <typename F>
F Gl(const char* name) {
  // The cast is unchecked: F must be the exact type of the named function.
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

void BM_RawEglFrame(benchmark::State& state) {
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  // EGL binds OpenGL ES by default, so desktop OpenGL must be bound before the context is created.
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
    state.SkipWithError("no surfaceless EGL display");
    return;
  }
  // The functions that work on named objects without binding them, used throughout below, are core
  // from OpenGL 4.5, hence this version.
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  // The context is current without any surface, so there is no default framebuffer and all drawing
  // goes to the framebuffers made below.
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    state.SkipWithError("no OpenGL 4.5 context");
    eglTerminate(display);
    return;
  }
  auto createTextures = Gl<PFNGLCREATETEXTURESPROC>("glCreateTextures");
  auto textureStorage = Gl<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D");
  auto createFramebuffers = Gl<PFNGLCREATEFRAMEBUFFERSPROC>("glCreateFramebuffers");
  auto framebufferTexture = Gl<PFNGLNAMEDFRAMEBUFFERTEXTUREPROC>("glNamedFramebufferTexture");
  auto clearColor = Gl<PFNGLCLEARNAMEDFRAMEBUFFERFVPROC>("glClearNamedFramebufferfv");
  auto blit = Gl<PFNGLBLITNAMEDFRAMEBUFFERPROC>("glBlitNamedFramebuffer");
  auto flush = Gl<void (*)()>("glFlush");
  auto copyImage = Gl<PFNGLCOPYIMAGESUBDATAPROC>("glCopyImageSubData");
  // Argument 0 moves the picture with a framebuffer blit, 1 with a direct image copy.
  const bool copies = state.range(0) != 0;
  auto deleteTextures = Gl<void (*)(GLsizei, const GLuint*)>("glDeleteTextures");
  auto deleteFramebuffers = Gl<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
  GLuint textures[3], framebuffers[2];
  createTextures(GL_TEXTURE_2D, 3, textures);
  // Texture 0 is the colour buffer drawn to, 1 its depth buffer and 2 the buffer that receives the
  // finished picture. 0 and 2 share one size and format, so glCopyImageSubData can copy between
  // them.
  textureStorage(textures[0], 1, GL_RGBA8, kWidth, kHeight);
  textureStorage(textures[1], 1, GL_DEPTH_COMPONENT16, kWidth, kHeight);
  textureStorage(textures[2], 1, GL_RGBA8, kWidth, kHeight);
  createFramebuffers(2, framebuffers);
  framebufferTexture(framebuffers[0], GL_COLOR_ATTACHMENT0, textures[0], 0);
  framebufferTexture(framebuffers[0], GL_DEPTH_ATTACHMENT, textures[1], 0);
  framebufferTexture(framebuffers[1], GL_COLOR_ATTACHMENT0, textures[2], 0);
  // The same grey of 64 as in the other frames, about 0.251 as a float; one is the far end of the
  // depth range.
  const float grey[4] = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 0}, one = 1.0f;
  auto frame = [&] {
    clearColor(framebuffers[0], GL_COLOR, 0, grey);
    clearColor(framebuffers[0], GL_DEPTH, 0, &one);
    if (copies)
      copyImage(textures[0], GL_TEXTURE_2D, 0, 0, 0, 0, textures[2], GL_TEXTURE_2D, 0, 0, 0, 0, kWidth, kHeight, 1);
    else
      blit(framebuffers[0], framebuffers[1], 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT,
           GL_NEAREST);
    // Submits the commands but does not wait until they are finished.
    flush();
  };
  for (int i = 0; i < 10; ++i) frame();
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(copies ? "1280x720, glCopyImageSubData" : "1280x720, glBlitFramebuffer");
  // The objects are deleted while their context is still current; only then is it released and
  // destroyed, and the display closed last.
  deleteFramebuffers(2, framebuffers);
  deleteTextures(3, textures);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
}

// ---- SDL2 (X11 peer) ---------------------------------------------------------------

struct SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // May fail half way, with SDL started or a window made but no renderer. Close copes with each of
  // these states.
  bool Open() {
    // Both hints are read when the renderer is created, so they must be set before that.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    window = SDL_CreateWindow("bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight, 0);
    renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    return renderer != nullptr;
  }
  void Frame() {
    SDL_SetRenderDrawColor(renderer, 64, 64, 64, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
  }
  void Close() {
    // The renderer belongs to the window and is destroyed first. Both pointers are cleared at the
    // end, so they never outlive what they point to.
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    renderer = nullptr;
    window = nullptr;
  }
};

void BM_Sdl2RendererFrame(benchmark::State& state) {
  SdlWindow sdl;
  if (!sdl.Open()) {
    // The error text is read before Close, whose SDL calls could change it.
    state.SkipWithError(SDL_GetError());
    sdl.Close();
    return;
  }
  for (int i = 0; i < 10; ++i) sdl.Frame();
  for (auto _ : state) sdl.Frame();
  state.SetItemsProcessed(state.iterations());
  SDL_RendererInfo info{};
  // Needs the live renderer, so the label is made before Close. It shows which driver SDL really
  // chose, as the hint in Open is only a wish.
  SDL_GetRendererInfo(sdl.renderer, &info);
  state.SetLabel(std::string("window 1280x720, ") + (info.name ? info.name : "?"));
  sdl.Close();
}

// ---- process life cycle --------------------------------------------------------------

// A child process started with "--child=vantle" or "--child=sdl2" prints the
// monotonic time of its first present's return and how long its teardown
// took, in ns.
int RunChild(const char* which) {
  // Any name other than "vantle" runs the SDL2 side. A result of 1 becomes the exit status, by
  // which RunLifeCycle knows the start failed.
  int64_t presented = 0, teardown = 0;
  if (std::strcmp(which, "vantle") == 0) {
    SetScreenMode(kWidth, kHeight, 32, 60);
    ChangeWindowMode(1);
    if (StartLibrary() != 0) return 1;
    SelectDrawTarget(VN_DRAWTARGET_BACK);
    ClearDrawTarget();
    PresentFrame();
    presented = Now();
    EndLibrary();
    teardown = Now() - presented;
  } else {
    SdlWindow sdl;
    if (!sdl.Open()) return 1;
    sdl.Frame();
    presented = Now();
    sdl.Close();
    teardown = Now() - presented;
  }
  // Printed after both times are taken, so output is not measured. The parent parses from the
  // start of the text, so nothing else may be written to standard output before these two numbers.
  std::printf("%lld %lld\n", static_cast<long long>(presented), static_cast<long long>(teardown));
  return 0;
}

// Path of this executable, set in main before any benchmark runs. It is not const because argv
// needs a char*.
std::string gSelf;

// Spawns the child; false when it failed. Times in ns.
bool RunLifeCycle(const char* which, int64_t* startToPresent, int64_t* teardown) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the write end becomes standard output, so its printf reaches the parent through
  // the pipe.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  const std::string argument = std::string("--child=") + which;
  char* argv[] = {gSelf.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  // Taken right before the spawn, so creating the process and loading its libraries count towards
  // the first present.
  const int64_t start = Now();
  const int spawned = posix_spawn(&pid, gSelf.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end: while it stays open, the read loop below would never
  // see the end of the data.
  close(pipeEnds[1]);
  char text[128] = {};
  size_t got = 0;
  // A pipe may deliver the text in pieces, so this reads on until the child's end is closed or 127
  // bytes have come. The last byte of text stays zero, which ends the string for sscanf.
  for (ssize_t n; got < sizeof text - 1 && (n = read(pipeEnds[0], text + got, sizeof text - 1 - got)) > 0;)
    got += size_t(n);
  close(pipeEnds[0]);
  int status = 0;
  // Only a child that was really spawned has a pid to wait for; waiting also reaps it.
  if (spawned == 0) waitpid(pid, &status, 0);
  long long presented = 0, down = 0;
  // A child that crashed, returned an error or printed fewer than two numbers counts as failed,
  // and the outputs are then left untouched.
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text, "%lld %lld", &presented, &down) != 2)
    return false;
  *startToPresent = presented - start;
  *teardown = down;
  return true;
}

// Process start to the first present's return (time 0) and the teardown
// (time 1), from the same runs.
void BM_ProcessLifeCycle(benchmark::State& state, const char* which, int part) {
  for (auto _ : state) {
    int64_t startToPresent = 0, teardown = 0;
    if (!RunLifeCycle(which, &startToPresent, &teardown)) {
      state.SkipWithError("the child process failed");
      return;
    }
    // Each iteration runs a whole child but reports one part of it. The library wants seconds, so
    // 50,000,000 ns is passed as 0.05 and shown as 50 ms.
    state.SetIterationTime(double(part == 0 ? startToPresent : teardown) / 1e9);
  }
}

void RegisterBenchmarks() {
  // The peer depends on the environment, so registration happens at run time, and main does it
  // before the benchmarks are run.
  if (OnX11()) {
    benchmark::RegisterBenchmark("BM_Sdl2RendererFrame", BM_Sdl2RendererFrame)
        ->MinTime(2.0)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    // The names are string literals, so the pointers kept by the registered benchmarks stay valid
    // until they run. Each iteration starts a process, so the count is fixed at 5 instead of being
    // found by time.
    for (const char* which : {"vantle", "sdl2"}) {
      benchmark::RegisterBenchmark((std::string("BM_StartToFirstPresent/") + which).c_str(), BM_ProcessLifeCycle,
                                   which, 0)
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("BM_Teardown/") + which).c_str(), BM_ProcessLifeCycle, which, 1)
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
    }
  } else {
    benchmark::RegisterBenchmark("BM_RawEglFrame", BM_RawEglFrame)
        ->Arg(0)
        ->Arg(1)
        ->MinTime(2.0)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that a child neither registers nor runs benchmarks. The 8 is the length of
  // "--child=", so "--child=sdl2" passes on "sdl2".
  if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0) return RunChild(argv[1] + 8);
  // Resolves the link to an absolute path, so the children start from the right file whatever the
  // working directory is by then.
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  RegisterBenchmarks();
  return RunInPrivateDirectory(argc, argv, OnX11() ? "x11" : "headless");
}
