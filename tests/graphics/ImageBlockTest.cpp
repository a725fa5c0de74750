// The block decoders against the machine's OpenGL (Mesa), which decodes
// DXT1, DXT3, DXT5 and BC7 textures itself: random blocks of every mode,
// uploaded as compressed textures and read back as RGBA8.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "graphics/VnGraphicsBaseImage.h"

namespace {

// Signatures for the functions fetched by name at run time. The casts in GlDecoder aren't checked
// by the compiler, so these have to match OpenGL's own declarations.
typedef void (*CompressedTexImage2D)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*);
typedef void (*GetTexImage)(GLenum, GLint, GLenum, GLenum, void*);
typedef void (*GenTextures)(GLsizei, GLuint*);
typedef void (*BindTexture)(GLenum, GLuint);
typedef void (*PixelStorei)(GLenum, GLint);
typedef GLenum (*GetError)();

// A surfaceless OpenGL context of its own, current while the test runs.
class GlDecoder {
 public:
  // Reports no error: every early return leaves ready_ false, and the test then skips itself on
  // machines without a suitable OpenGL.
  GlDecoder() {
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
      return;
    // BC7 textures belong to core OpenGL since 4.2, so a 4.5 context has them.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    // No surface is bound: the test uploads textures and reads them back, and doesn't render
    // anything.
    if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return;
    compressed_ = reinterpret_cast<CompressedTexImage2D>(eglGetProcAddress("glCompressedTexImage2D"));
    get_ = reinterpret_cast<GetTexImage>(eglGetProcAddress("glGetTexImage"));
    gen_ = reinterpret_cast<GenTextures>(eglGetProcAddress("glGenTextures"));
    bind_ = reinterpret_cast<BindTexture>(eglGetProcAddress("glBindTexture"));
    store_ = reinterpret_cast<PixelStorei>(eglGetProcAddress("glPixelStorei"));
    error_ = reinterpret_cast<GetError>(eglGetProcAddress("glGetError"));
    ready_ = compressed_ && get_ && gen_ && bind_ && store_ && error_;
    if (ready_) {
      gen_(1, &texture_);
      bind_(GL_TEXTURE_2D, texture_);
      // Rows are packed without padding, as the side x side x 4 buffer in Decode expects.
      store_(GL_PACK_ALIGNMENT, 1);
    }
  }
  ~GlDecoder() {
    if (context_ != EGL_NO_CONTEXT) {
      // The context is released from the thread first; destroying a current one would only be
      // deferred.
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
  }
  bool ready() const { return ready_; }
  // A texture of side x side pixels from its blocks, as RGBA8 rows.
  std::vector<uint8_t> Decode(GLenum format, const std::vector<uint8_t>& blocks, int side) {
    // The size passed has to be exactly (side / 4) x (side / 4) blocks of the format, or OpenGL
    // raises an error and stores nothing.
    compressed_(GL_TEXTURE_2D, 0, format, side, side, 0, static_cast<GLsizei>(blocks.size()), blocks.data());
    std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
    get_(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // An error comes back as an empty vector, which the size check in the test turns into a
    // failure.
    if (error_() != GL_NO_ERROR) rgba.clear();
    return rgba;
  }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ready_ = false;
  GLuint texture_ = 0;
  CompressedTexImage2D compressed_ = nullptr;
  GetTexImage get_ = nullptr;
  GenTextures gen_ = nullptr;
  BindTexture bind_ = nullptr;
  PixelStorei store_ = nullptr;
  GetError error_ = nullptr;
};

// formatCode and glFormat have to name the same format, and bytes is the size of one 4 x 4 block.
// BC7 gets tolerance 0 because its decoding is defined bit for bit.
struct BlockCase {
  const char* name;
  int formatCode;
  GLenum glFormat;
  int bytes;
  int tolerance;  // the S3TC interpolation's rounding is the decoder's choice
};

TEST(ImageBlock, BlocksDecodeAsOpenGLDecodesThem) {
  GlDecoder gl;
  if (!gl.ready()) GTEST_SKIP() << "no OpenGL context";
  const BlockCase cases[] = {
      {"DXT1", VN_COLORFORMAT_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 8, 2},
      {"DXT3", VN_COLORFORMAT_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16, 2},
      {"DXT5", VN_COLORFORMAT_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, 2},
      {"BC7", VN_COLORFORMAT_BC7, GL_COMPRESSED_RGBA_BPTC_UNORM, 16, 0},
  };
  // The fixed seed gives the same blocks on every run, so a reported block number can be looked up
  // again.
  std::mt19937 random(12345);
  constexpr int kSide = 256, kPerRow = kSide / 4, kBlocks = kPerRow * kPerRow;  // 4096 blocks a texture
  for (const BlockCase& c : cases) {
    std::vector<uint8_t> blocks(static_cast<size_t>(kBlocks) * c.bytes);
    // Plain random bytes would be uneven for BC7: half of all first bytes are odd, which means
    // mode 0, and just one in 256 means mode 7. Hence the rewrite below: block 3 gets a first byte
    // ending in binary 1000, mode 3, and each mode gets 4096 / 8 = 512 blocks.
    for (uint8_t& b : blocks) b = static_cast<uint8_t>(random());
    // BC7: every mode equally often (mode m: m zero bits, then a one).
    if (c.formatCode == VN_COLORFORMAT_BC7)
      for (int n = 0; n < kBlocks; ++n) blocks[16 * n] = static_cast<uint8_t>((blocks[16 * n] | 1) << (n % 8));
    const std::vector<uint8_t> theirs = gl.Decode(c.glFormat, blocks, kSide);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(kSide) * kSide * 4) << c.name;
    int worst = 0, failures = 0;
    for (int n = 0; n < kBlocks; ++n) {
      uint8_t ours[64];
      ASSERT_EQ(DecodeColorBlock(c.formatCode, &blocks[static_cast<size_t>(n) * c.bytes], ours), 0);
      for (int i = 0; i < 16; ++i) {
        // Finds pixel i of block n in the whole texture. Block 65 is column 1, row 1, so its pixel
        // 6 lies at x = 4 + 2 = 6, y = 4 + 1 = 5.
        const int x = n % kPerRow * 4 + i % 4, y = n / kPerRow * 4 + i / 4;
        const uint8_t* t = &theirs[(static_cast<size_t>(y) * kSide + x) * 4];
        // DecodeColorBlock writes blue first and OpenGL returns red first, so red and blue change
        // places before the comparison.
        const int mine[4] = {ours[4 * i + 2], ours[4 * i + 1], ours[4 * i], ours[4 * i + 3]};
        for (int k = 0; k < 4; ++k) {
          const int d = std::abs(mine[k] - t[k]);
          if (d > worst) worst = d;
          // Counts only differences beyond the tolerance and prints the first three for each
          // format, which keeps a broken decoder from flooding the log; the check on worst still
          // covers the rest.
          if (d > c.tolerance && ++failures <= 3)
            ADD_FAILURE() << c.name << " block " << n << " pixel " << i << " channel " << k << ": " << mine[k]
                          << " vs " << static_cast<int>(t[k]);
        }
      }
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
}

}  // namespace
