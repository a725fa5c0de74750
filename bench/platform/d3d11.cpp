// The Direct3D 11 stand-in's speed, side by side with the same work written
// directly in OpenGL:
// - draw-call overhead: 10,000 draws of two triangles, with a state change
//   every draw and with none (draws per second);
// - a 64 KiB dynamic buffer mapped with write-discard and drawn every frame
//   at 1280 x 720 headless, VN_VSYNC=off (frames per second);
// - present pacing: 120 presents with vsync on a 60 Hz output (2.0 s).
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>
#include <d3d11.h>
#include <dxgi1_6.h>
#include <unistd.h>
#include <vnsh_format.h>
#include <win32_native.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchD3D11.h"

namespace {

constexpr int kDraws = 10000;

// Both sides compile these two sources, so the shading work is the same. Positions pass through
// untransformed: the vertex data is already in clip space. Locations 0 and 1 have to match the
// input list in CompileVnsh and the attribute numbers in GlScene::Create.
const char* kVertexGlsl = R"(#version 450
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec4 COLOR;
layout(location = 0) out vec4 vColor;
void main() { gl_Position = vec4(POSITION, 1.0); vColor = COLOR; }
)";
const char* kPixelGlsl = R"(#version 450
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = vColor; }
)";

// GLSL -> SPIR-V with glslangValidator, wrapped as VNSH with the
// signature the shaders above declare.
std::vector<uint8_t> CompileVnsh(const char* source, bool vertex) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/vnbench-XXXXXX";
  if (!mkdtemp(dir)) return {};
  // The compiler picks the shader stage from the extension, .vert or .frag.
  const std::string glsl = std::string(dir) + (vertex ? "/s.vert" : "/s.frag"), spv = std::string(dir) + "/s.spv";
  // The temporary stream closes at the end of this statement, so the source is on disk before the
  // compiler reads it.
  std::ofstream(glsl) << source;
  const std::string command = "glslangValidator -G -o " + spv + " " + glsl + " > /dev/null";
  std::vector<uint8_t> code;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(spv, std::ios::binary);
    code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // rmdir removes only an empty directory, so both files go first. This also runs after a failed
  // compile, where code stays empty and the function returns an empty vector.
  std::remove(glsl.c_str());
  std::remove(spv.c_str());
  rmdir(dir);
  if (code.empty()) return {};
  std::vector<VnshInput> inputs;
  // The last number of each entry is the location that kVertexGlsl gives that input. The pixel
  // stage lists no inputs.
  if (vertex) inputs = {{"POSITION", 0, 0}, {"COLOR", 0, 1}};
  VnshHeader h{};
  std::memcpy(h.magic, "VNSH", 4);
  h.version = kVnshVersion;
  h.stage = vertex ? kVnshVertex : kVnshPixel;
  h.inputCount = uint16_t(inputs.size());
  // headerSize covers the fixed header and the input table behind it, so the SPIR-V starts at
  // blob.data() + headerSize. The three copies below fill the blob in that order without gaps.
  h.headerSize = uint32_t(sizeof h + inputs.size() * sizeof(VnshInput));
  h.spirvSize = uint32_t(code.size());
  std::vector<uint8_t> blob(h.headerSize + code.size());
  std::memcpy(blob.data(), &h, sizeof h);
  if (!inputs.empty()) std::memcpy(blob.data() + sizeof h, inputs.data(), inputs.size() * sizeof(VnshInput));
  std::memcpy(blob.data() + h.headerSize, code.data(), code.size());
  return blob;
}

// 12 bytes of position and 4 of colour make 16 bytes. The offset 12 in both input layouts and the
// vertex count of the dynamic buffer rest on this size.
struct Vertex {
  float x, y, z;
  uint8_t color[4];
};

// Two triangles in the top-left corner of the target.
const Vertex kQuad[6] = {{-1, 1, 0.5f, {255, 0, 0, 128}},     {-0.9f, 1, 0.5f, {255, 0, 0, 128}},
                         {-1, 0.9f, 0.5f, {255, 0, 0, 128}},  {-1, 0.9f, 0.5f, {255, 0, 0, 128}},
                         {-0.9f, 1, 0.5f, {255, 0, 0, 128}},  {-0.9f, 0.9f, 0.5f, {255, 0, 0, 128}}};

// ---- the stand-in ------------------------------------------------------------

struct D3DScene {
  // All pointers start null and are owned here. Create may stop halfway, and the destructor then
  // releases just what exists.
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11Buffer* vb = nullptr;
  // Entry 0 has blending off, entry 1 has it on.
  ID3D11BlendState* blend[2] = {};

  // Makes everything a draw needs and leaves it bound, so that a caller can go straight to Draw.
  // Width and height size the off-screen target and the viewport.
  bool Create(UINT width, UINT height) {
    if (!CreateBenchDevice(&device, &context)) return false;
    D3D11_TEXTURE2D_DESC td{width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_RENDER_TARGET, 0, 0};
    device->CreateTexture2D(&td, nullptr, &target);
    // The staging copy reuses the description because CopyResource needs the same size and format
    // on both sides. A staging texture can't have bind flags, so they are cleared.
    td.Usage = D3D11_USAGE_STAGING, td.BindFlags = 0, td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    device->CreateTexture2D(&td, nullptr, &staging);
    device->CreateRenderTargetView(target, nullptr, &rtv);
    std::vector<uint8_t> vsCode = CompileVnsh(kVertexGlsl, true), psCode = CompileVnsh(kPixelGlsl, false);
    if (device->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, &vs) != S_OK ||
        device->CreatePixelShader(psCode.data(), psCode.size(), nullptr, &ps) != S_OK)
      return false;
    // UNORM turns a colour byte of 255 into 1.0, which is what the vec4 COLOR input expects. The
    // layout is checked against the vertex shader's signature, so the vertex blob is passed along
    // with it.
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    device->CreateInputLayout(elements, 2, vsCode.data(), vsCode.size(), &layout);
    D3D11_BUFFER_DESC bd{sizeof kQuad, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{kQuad, 0, 0};
    device->CreateBuffer(&bd, &init, &vb);
    for (int i = 0; i < 2; ++i) {
      D3D11_BLEND_DESC d{};
      // The two states differ in the enable flag alone, so switching between them costs a state
      // change with no other variation. The final 15 lets all four channels be written.
      d.RenderTarget[0] = {i == 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                           D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 15};
      device->CreateBlendState(&d, &blend[i]);
    }
    Bind(width, height, vb, sizeof(Vertex));
    // These creations weren't checked one by one; a null pointer here reports their failure.
    return layout && vb && blend[1];
  }
  // Sets the whole pipeline apart from the blend state. Bindings persist in the context, so the
  // draw loops change only what differs from one draw or frame to the next.
  void Bind(UINT width, UINT height, ID3D11Buffer* buffer, UINT stride) {
    context->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(width), float(height), 0, 1};
    context->RSSetViewports(1, &vp);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    context->VSSetShader(vs, nullptr, 0);
    context->PSSetShader(ps, nullptr, 0);
  }
  // Waits for the GPU through a read-back, as a frame's end would.
  void Finish() {
    // The copy is queued behind the draws, and a read Map without the do-not-wait flag blocks
    // until the copy is done. When Map returns, the draws before it have finished too.
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE m;
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &m) == S_OK) context->Unmap(staging, 0);
  }
  // Objects made from the device are released before the context and the device.
  ~D3DScene() {
    SafeRelease(blend[0]);
    SafeRelease(blend[1]);
    SafeRelease(vb);
    SafeRelease(layout);
    SafeRelease(ps);
    SafeRelease(vs);
    SafeRelease(rtv);
    SafeRelease(staging);
    SafeRelease(target);
    SafeRelease(context);
    SafeRelease(device);
  }
};

void StandInDraws(benchmark::State& state, bool changeState) {
  // Device, shaders and buffers are made before the loop and so are not timed.
  D3DScene scene;
  if (!scene.Create(256, 256)) {
    state.SkipWithError("device or shaders could not be created");
    return;
  }
  const float clear[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    scene.context->ClearRenderTargetView(scene.rtv, clear);
    for (int i = 0; i < kDraws; ++i) {
      // Even draws turn blending off and odd draws turn it on. With 10,000 draws the last one uses
      // entry 1 and the next iteration begins with entry 0, so the state differs at that border as
      // well.
      if (changeState) scene.context->OMSetBlendState(scene.blend[i & 1], nullptr, 0xffffffff);
      scene.context->Draw(6, 0);
    }
    // Waiting inside the iteration makes the time cover the rendering and not just the recording
    // of the calls.
    scene.Finish();
  }
  // The total number of draws is given; kIsRate makes the library divide it by the elapsed time,
  // which UseRealTime below makes wall-clock time.
  state.counters["draws_per_second"] = benchmark::Counter(double(kDraws) * state.iterations(), benchmark::Counter::kIsRate);
}
void BM_StandIn_Draws_StateChangeEveryDraw(benchmark::State& s) { StandInDraws(s, true); }
void BM_StandIn_Draws_NoStateChange(benchmark::State& s) { StandInDraws(s, false); }

// ---- the same in OpenGL --------------------------------------------------------

#define GL_FUNCS(X)                                                                                     \
  X(PFNGLCREATESHADERPROC, glCreateShader) X(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
  X(PFNGLCOMPILESHADERPROC, glCompileShader) X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                 \
  X(PFNGLATTACHSHADERPROC, glAttachShader) X(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
  X(PFNGLUSEPROGRAMPROC, glUseProgram) X(PFNGLCREATEBUFFERSPROC, glCreateBuffers)                       \
  X(PFNGLNAMEDBUFFERDATAPROC, glNamedBufferData) X(PFNGLCREATEVERTEXARRAYSPROC, glCreateVertexArrays)   \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray) X(PFNGLENABLEVERTEXARRAYATTRIBPROC, glEnableVertexArrayAttrib) \
  X(PFNGLVERTEXARRAYATTRIBFORMATPROC, glVertexArrayAttribFormat)                                        \
  X(PFNGLVERTEXARRAYATTRIBBINDINGPROC, glVertexArrayAttribBinding)                                      \
  X(PFNGLVERTEXARRAYVERTEXBUFFERPROC, glVertexArrayVertexBuffer) X(PFNGLCREATETEXTURESPROC, glCreateTextures) \
  X(PFNGLTEXTURESTORAGE2DPROC, glTextureStorage2D) X(PFNGLCREATEFRAMEBUFFERSPROC, glCreateFramebuffers) \
  X(PFNGLNAMEDFRAMEBUFFERTEXTUREPROC, glNamedFramebufferTexture) X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) \
  X(PFNGLVIEWPORTPROC, glViewport) X(PFNGLENABLEPROC, glEnable) X(PFNGLDISABLEPROC, glDisable)          \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate) X(PFNGLDRAWARRAYSPROC, glDrawArrays)               \
  X(PFNGLCLEARNAMEDFRAMEBUFFERFVPROC, glClearNamedFramebufferfv) X(PFNGLREADPIXELSPROC, glReadPixels)   \
  X(PFNGLCLIPCONTROLPROC, glClipControl)

// Does the work of D3DScene with direct state access calls. The GL_FUNCS list is expanded twice,
// so a function added there is both declared and loaded.
struct GlScene {
// One null function pointer per list entry, as a member named like the GL function. Inside Create,
// a plain glDrawArrays therefore means the member.
#define DECLARE(type, name) type name = nullptr;
  GL_FUNCS(DECLARE)
#undef DECLARE
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint fbo = 0;

  // Sets up the same scene as D3DScene::Create. The clip control call gives Direct3D's upper-left
  // origin and its 0 to 1 depth range, so kQuad's coordinates mean the same on both sides.
  bool Create(int width, int height) {
    // The surfaceless platform needs no window or display server. There is no default framebuffer
    // to draw into, so a texture in a framebuffer object takes its place.
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (!eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return false;
    // Version 4.5 is the one that brings the direct state access functions and clip control into
    // the core, and it matches the shaders' #version 450.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;
// #name turns the identifier into the string that is looked up. The context is current by now, so
// the calls that follow can use the pointers at once.
#define LOAD(type, name) name = reinterpret_cast<type>(eglGetProcAddress(#name));
    GL_FUNCS(LOAD)
#undef LOAD
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    GLuint program = glCreateProgram();
    // Each pair holds the stage and its source. The shaders stay attached to the program and live
    // as long as the context.
    for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, kVertexGlsl}, std::pair{GL_FRAGMENT_SHADER, kPixelGlsl}}) {
      GLuint s = glCreateShader(type);
      glShaderSource(s, 1, &source, nullptr);
      glCompileShader(s);
      glAttachShader(program, s);
    }
    glLinkProgram(program);
    glUseProgram(program);
    GLuint buffer, vao, texture;
    glCreateBuffers(1, &buffer);
    glNamedBufferData(buffer, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    glCreateVertexArrays(1, &vao);
    glEnableVertexArrayAttrib(vao, 0);
    glEnableVertexArrayAttrib(vao, 1);
    glVertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    // GL_TRUE normalizes the colour bytes to 0 to 1, like the UNORM format in D3DScene. 12 is the
    // colour's offset in Vertex.
    glVertexArrayAttribFormat(vao, 1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12);
    // Both attributes read from binding point 0, where the next call attaches the buffer with a
    // stride of 16 bytes.
    glVertexArrayAttribBinding(vao, 0, 0);
    glVertexArrayAttribBinding(vao, 1, 0);
    glVertexArrayVertexBuffer(vao, 0, buffer, 0, sizeof(Vertex));
    glBindVertexArray(vao);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, width, height);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture, 0);
    // Stays bound for the draws and for the glReadPixels at the end of each iteration.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    // The same factors as in D3DScene's blend states. They are set once, and GlDraws only switches
    // blending on and off.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
    return true;
  }
  ~GlScene() {
    // A context that is still current is not destroyed until it is released, so it is detached
    // first. The GL objects go with it.
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
  }
};

void GlDraws(benchmark::State& state, bool changeState) {
  GlScene gl;
  if (!gl.Create(256, 256)) {
    state.SkipWithError("no GL context");
    return;
  }
  const float clear[4] = {0, 0, 0, 1};
  uint8_t pixel[4];
  for (auto _ : state) {
    gl.glClearNamedFramebufferfv(gl.fbo, GL_COLOR, 0, clear);
    for (int i = 0; i < kDraws; ++i) {
      // The counterpart of the alternating blend states in StandInDraws.
      if (changeState) (i & 1) ? gl.glEnable(GL_BLEND) : gl.glDisable(GL_BLEND);
      gl.glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    // Reading into client memory blocks until the draws before it are done, as Finish does for
    // Direct3D. One pixel is enough for that.
    gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  }
  state.counters["draws_per_second"] = benchmark::Counter(double(kDraws) * state.iterations(), benchmark::Counter::kIsRate);
}
void BM_DirectGL_Draws_StateChangeEveryDraw(benchmark::State& s) { GlDraws(s, true); }
void BM_DirectGL_Draws_NoStateChange(benchmark::State& s) { GlDraws(s, false); }

// ---- frames through a swap chain -------------------------------------------------

// The swap-chain window; the display closes with it, so that each benchmark
// sees VN_DISPLAY afresh.
struct Window : BenchSwapChainWindow {
  // The window has to go before its display. The base destructor calls Close again afterwards,
  // which does nothing because the handles are null by then.
  ~Window() {
    Close();
    VnWin32ShutdownDisplay();
  }
};

void BM_StandIn_MapDiscardDraw64KiB_1280x720_VsyncOff(benchmark::State& state) {
  // Both variables are set before the device and the window exist.
  setenv("VN_DISPLAY", "headless", 1);
  setenv("VN_VSYNC", "off", 1);
  {
    // The inner block destroys the window and the scene before VN_VSYNC is unset. The window is
    // declared second and so destroyed first, which releases the swap chain before the device.
    D3DScene scene;
    Window window;
    // The 16 x 16 target only satisfies Create. Frames go to the back buffer, and shaders, layout
    // and topology stay as Create bound them.
    if (!scene.Create(16, 16) || !window.Open(scene.device, 1280, 720)) {
      state.SkipWithError("no headless swap chain");
      return;
    }
    ID3D11Texture2D* back = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    // With the discard swap effect, buffer 0 is the back buffer in every frame, so one view made
    // before the loop serves them all.
    window.chain->GetBuffer(0, IID_PPV_ARGS(&back));
    scene.device->CreateRenderTargetView(back, nullptr, &view);
    D3D11_BUFFER_DESC bd{65536, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer* dynamic = nullptr;
    scene.device->CreateBuffer(&bd, nullptr, &dynamic);
    // 65536 / 16 = 4096 vertices, rounded down to whole triangles: 4095 vertices, or 1365
    // triangles.
    const UINT vertices = 65536 / sizeof(Vertex) / 3 * 3;
    const float clear[4] = {0.25f, 0.25f, 0.25f, 0};
    int frame = 0;
    for (auto _ : state) {
      D3D11_MAPPED_SUBRESOURCE m;
      // Discard gives up the old contents so that the CPU needn't wait for a draw still reading
      // them. The new memory is undefined, so the loop rewrites every vertex that is drawn.
      scene.context->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &m);
      auto* v = static_cast<Vertex*>(m.pData);
      for (UINT i = 0; i < vertices; ++i) {
        // Small triangles spread over the screen, moving every frame.
        const float cx = float((i / 3 * 37 + frame) % 100) / 50 - 1, cy = float((i / 3 * 53) % 100) / 50 - 1;
        // The three corners share i / 3 and so the same centre; corner 1 moves right and corner 2
        // down. Triangle 1 in frame 0 has cx = 37 / 50 - 1 = -0.26 and cy = 53 / 50 - 1 = 0.06,
        // and in frame 1 cx = -0.24.
        const float dx = (i % 3 == 1) ? 0.04f : 0, dy = (i % 3 == 2) ? -0.06f : 0;
        v[i] = {cx + dx, cy + dy, 0.5f, {uint8_t(i), 128, 255, 255}};
      }
      scene.context->Unmap(dynamic, 0);
      scene.context->ClearRenderTargetView(view, clear);
      scene.context->OMSetRenderTargets(1, &view, nullptr);
      // Replaces the 16 x 16 viewport that Create left behind.
      D3D11_VIEWPORT vp{0, 0, 1280, 720, 0, 1};
      scene.context->RSSetViewports(1, &vp);
      const UINT stride = sizeof(Vertex), offset = 0;
      scene.context->IASetVertexBuffers(0, 1, &dynamic, &stride, &offset);
      scene.context->Draw(vertices, 0);
      // Asks for one vertical blank as a game would; VN_VSYNC=off is what takes the pacing away.
      window.chain->Present(1, 0);
      ++frame;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    SafeRelease(dynamic);
    SafeRelease(view);
    SafeRelease(back);
  }
  unsetenv("VN_VSYNC");
}

void BM_StandIn_Present120_Vsync60Hz(benchmark::State& state) {
  setenv("VN_DISPLAY", "headless", 1);
  // The presents have to be paced here, so a value from outside or from an earlier benchmark is
  // removed.
  unsetenv("VN_VSYNC");
  D3DScene scene;
  Window window;
  if (!scene.Create(16, 16) || !window.Open(scene.device, 640, 360)) {
    state.SkipWithError("no headless swap chain");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 120; ++i) window.chain->Present(1, 0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // UseManualTime takes the iteration time from this call, so set-up and loop overhead stay out
    // of it.
    state.SetIterationTime(elapsed);
    seconds = elapsed;
  }
  // The time of the last iteration, not an average.
  state.counters["seconds_for_120"] = seconds;
}

}  // namespace

// Rates are per wall-clock second: llvmpipe renders on threads of its own.
BENCHMARK(BM_StandIn_Draws_StateChangeEveryDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectGL_Draws_StateChangeEveryDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_Draws_NoStateChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectGL_Draws_NoStateChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_MapDiscardDraw64KiB_1280x720_VsyncOff)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// The count is fixed at three because each iteration should last 120 / 60 = 2 seconds.
BENCHMARK(BM_StandIn_Present120_Vsync60Hz)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
