/*
 * Holds the process's single set of OpenGL function pointers and fills it through
 * eglGetProcAddress. The header's table is expanded twice here, first to define the pointers as
 * null, then to look each one up by its own name. LoadGlFunctions must run before a call through a
 * pointer, and that includes DrainGlErrors, which calls glGetError.
 */
#include "gl_api.h"

#define EGL_NO_X11
#include <EGL/egl.h>

#include <mutex>

namespace vngl {
#define VN_GL_DEFINE(type, name) type name = nullptr;
VN_GL_FUNCTIONS(VN_GL_DEFINE)
#undef VN_GL_DEFINE
PFNGLSPECIALIZESHADERPROC glSpecializeShader = nullptr;
PFNGLPOLYGONOFFSETCLAMPPROC glPolygonOffsetClamp = nullptr;

bool LoadGlFunctions() {
  static std::once_flag once;
  static bool complete = false;
  std::call_once(once, [] {
    bool ok = true;
#define VN_GL_LOAD(type, name)                                       \
  name = reinterpret_cast<type>(eglGetProcAddress(#name));           \
  if (!name) ok = false;
    VN_GL_FUNCTIONS(VN_GL_LOAD)
#undef VN_GL_LOAD
    glSpecializeShader = reinterpret_cast<PFNGLSPECIALIZESHADERPROC>(eglGetProcAddress("glSpecializeShader"));
    if (!glSpecializeShader)
      glSpecializeShader = reinterpret_cast<PFNGLSPECIALIZESHADERPROC>(eglGetProcAddress("glSpecializeShaderARB"));
    glPolygonOffsetClamp = reinterpret_cast<PFNGLPOLYGONOFFSETCLAMPPROC>(eglGetProcAddress("glPolygonOffsetClamp"));
    if (!glPolygonOffsetClamp)
      glPolygonOffsetClamp = reinterpret_cast<PFNGLPOLYGONOFFSETCLAMPPROC>(eglGetProcAddress("glPolygonOffsetClampEXT"));
    // A missing glSpecializeShader fails the load although it is resolved outside the table; a
    // missing glPolygonOffsetClamp does not.
    complete = ok && glSpecializeShader;
  });
  return complete;
}

void DrainGlErrors() {
  // Bounded: a lost context can report errors for ever.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}
}  // namespace vngl
