// The OpenGL 4.5 core entry points the stand-in uses, loaded through
// eglGetProcAddress so that nothing but libEGL is linked.
#pragma once

#include <GL/glcorearb.h>

// sRGB forms of the S3TC formats (EXT_texture_sRGB), absent from glcorearb.h.
#ifndef GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT
#define GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT 0x8C4D
// The guard above tests the DXT1 name alone, so the three sRGB constants are added together or not
// at all, and a header that has the first is taken to have the other two. The values are the enum
// numbers handed to the driver and must stay as they are.
#define GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT 0x8C4E
// These blocks hold the same bits as those of the linear DXT5 constant below; only the conversion
// on sampling differs. It applies to red, green and blue, while alpha stays linear: a stored
// colour of 0.5 reads as about 0.21 here and as 0.5 through the linear format.
#define GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT 0x8C4F
#endif
#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
// The RGBA form of DXT1 keeps the one-bit transparency a block may encode, where the RGB form
// would read those texels as opaque. The guard is separate from the sRGB one because a header may
// have either set without the other. A DXT1 block takes 8 bytes, so a row of blocks 256 texels
// wide is 64 x 8 = 512 bytes.
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
// DXT3 stores alpha as 4 bits for each texel, apart from the colour: a stored 8 reads as 8 / 15,
// about 0.53. Its block is 16 bytes, twice that of DXT1, so the same 256-texel row of blocks takes
// 64 x 16 = 1024 bytes.
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
// DXT5 also takes 16 bytes a block, but interpolates alpha between two 8-bit end values kept in
// the block. Because the sizes agree, confusing it with DXT3 raises no size error and shows only
// as wrong alpha.
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

// One row per required entry point, expanded with a different X to declare, define and load the
// pointers, so a new function needs only a new row. For glFlush the rows become an extern
// declaration, a null definition and a lookup of the string "glFlush"; the name must therefore be
// spelled exactly as GL spells it. The type must be the one that belongs to the name, since the
// cast in the loader accepts any function pointer type. Rows have no separators, so X has to end
// its own statements. A single row that cannot be resolved makes LoadGlFunctions return false.
#define VN_GL_FUNCTIONS(X)                                                          \
  X(PFNGLGETERRORPROC, glGetError)                                                  \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                            \
  X(PFNGLGETSTRINGPROC, glGetString)                                                \
  X(PFNGLGETSTRINGIPROC, glGetStringi)                                              \
  X(PFNGLGETINTERNALFORMATIVPROC, glGetInternalformativ)                            \
  X(PFNGLENABLEPROC, glEnable)                                                      \
  X(PFNGLDISABLEPROC, glDisable)                                                    \
  X(PFNGLENABLEIPROC, glEnablei)                                                    \
  X(PFNGLDISABLEIPROC, glDisablei)                                                  \
  X(PFNGLCLIPCONTROLPROC, glClipControl)                                            \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                            \
  X(PFNGLFLUSHPROC, glFlush)                                                        \
  X(PFNGLFINISHPROC, glFinish)                                                      \
  X(PFNGLFENCESYNCPROC, glFenceSync)                                                \
  X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                      \
  X(PFNGLDELETESYNCPROC, glDeleteSync)                                              \
  X(PFNGLCREATEBUFFERSPROC, glCreateBuffers)                                        \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                        \
  X(PFNGLNAMEDBUFFERDATAPROC, glNamedBufferData)                                    \
  X(PFNGLNAMEDBUFFERSUBDATAPROC, glNamedBufferSubData)                              \
  X(PFNGLGETNAMEDBUFFERSUBDATAPROC, glGetNamedBufferSubData)                        \
  X(PFNGLMAPNAMEDBUFFERRANGEPROC, glMapNamedBufferRange)                            \
  X(PFNGLUNMAPNAMEDBUFFERPROC, glUnmapNamedBuffer)                                  \
  X(PFNGLCOPYNAMEDBUFFERSUBDATAPROC, glCopyNamedBufferSubData)                      \
  X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                                    \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                            \
  X(PFNGLCREATETEXTURESPROC, glCreateTextures)                                      \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                      \
  X(PFNGLTEXTURESTORAGE1DPROC, glTextureStorage1D)                                  \
  X(PFNGLTEXTURESTORAGE2DPROC, glTextureStorage2D)                                  \
  X(PFNGLTEXTURESTORAGE3DPROC, glTextureStorage3D)                                  \
  X(PFNGLTEXTURESTORAGE2DMULTISAMPLEPROC, glTextureStorage2DMultisample)            \
  X(PFNGLTEXTURESTORAGE3DMULTISAMPLEPROC, glTextureStorage3DMultisample)            \
  X(PFNGLTEXTURESUBIMAGE1DPROC, glTextureSubImage1D)                                \
  X(PFNGLTEXTURESUBIMAGE2DPROC, glTextureSubImage2D)                                \
  X(PFNGLTEXTURESUBIMAGE3DPROC, glTextureSubImage3D)                                \
  X(PFNGLCOMPRESSEDTEXTURESUBIMAGE2DPROC, glCompressedTextureSubImage2D)            \
  X(PFNGLCOMPRESSEDTEXTURESUBIMAGE3DPROC, glCompressedTextureSubImage3D)            \
  X(PFNGLGETTEXTURESUBIMAGEPROC, glGetTextureSubImage)                              \
  X(PFNGLGETCOMPRESSEDTEXTURESUBIMAGEPROC, glGetCompressedTextureSubImage)          \
  X(PFNGLTEXTUREPARAMETERIPROC, glTextureParameteri)                                \
  X(PFNGLTEXTUREVIEWPROC, glTextureView)                                            \
  X(PFNGLCOPYIMAGESUBDATAPROC, glCopyImageSubData)                                  \
  X(PFNGLBINDTEXTUREUNITPROC, glBindTextureUnit)                                    \
  X(PFNGLCREATESAMPLERSPROC, glCreateSamplers)                                      \
  X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                                      \
  X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)                                \
  X(PFNGLSAMPLERPARAMETERFPROC, glSamplerParameterf)                                \
  X(PFNGLSAMPLERPARAMETERFVPROC, glSamplerParameterfv)                              \
  X(PFNGLBINDSAMPLERPROC, glBindSampler)                                            \
  X(PFNGLCREATEFRAMEBUFFERSPROC, glCreateFramebuffers)                              \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                              \
  X(PFNGLNAMEDFRAMEBUFFERTEXTUREPROC, glNamedFramebufferTexture)                    \
  X(PFNGLNAMEDFRAMEBUFFERTEXTURELAYERPROC, glNamedFramebufferTextureLayer)          \
  X(PFNGLNAMEDFRAMEBUFFERDRAWBUFFERSPROC, glNamedFramebufferDrawBuffers)            \
  X(PFNGLNAMEDFRAMEBUFFERREADBUFFERPROC, glNamedFramebufferReadBuffer)              \
  X(PFNGLNAMEDFRAMEBUFFERDRAWBUFFERPROC, glNamedFramebufferDrawBuffer)              \
  X(PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC, glCheckNamedFramebufferStatus)            \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                    \
  X(PFNGLBLITNAMEDFRAMEBUFFERPROC, glBlitNamedFramebuffer)                          \
  X(PFNGLCLEARNAMEDFRAMEBUFFERFVPROC, glClearNamedFramebufferfv)                    \
  X(PFNGLCLEARNAMEDFRAMEBUFFERIVPROC, glClearNamedFramebufferiv)                    \
  X(PFNGLCLEARNAMEDFRAMEBUFFERUIVPROC, glClearNamedFramebufferuiv)                  \
  X(PFNGLCLEARNAMEDFRAMEBUFFERFIPROC, glClearNamedFramebufferfi)                    \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                              \
  X(PFNGLCREATEVERTEXARRAYSPROC, glCreateVertexArrays)                              \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                              \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                    \
  X(PFNGLENABLEVERTEXARRAYATTRIBPROC, glEnableVertexArrayAttrib)                    \
  X(PFNGLVERTEXARRAYATTRIBFORMATPROC, glVertexArrayAttribFormat)                    \
  X(PFNGLVERTEXARRAYATTRIBIFORMATPROC, glVertexArrayAttribIFormat)                  \
  X(PFNGLVERTEXARRAYATTRIBBINDINGPROC, glVertexArrayAttribBinding)                  \
  X(PFNGLVERTEXARRAYBINDINGDIVISORPROC, glVertexArrayBindingDivisor)                \
  X(PFNGLVERTEXARRAYVERTEXBUFFERPROC, glVertexArrayVertexBuffer)                    \
  X(PFNGLVERTEXARRAYELEMENTBUFFERPROC, glVertexArrayElementBuffer)                  \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                          \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                          \
  X(PFNGLSHADERBINARYPROC, glShaderBinary)                                          \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                            \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                  \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                        \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                        \
  X(PFNGLPROGRAMPARAMETERIPROC, glProgramParameteri)                                \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                          \
  X(PFNGLDETACHSHADERPROC, glDetachShader)                                          \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                            \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                          \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                \
  X(PFNGLCREATEPROGRAMPIPELINESPROC, glCreateProgramPipelines)                      \
  X(PFNGLDELETEPROGRAMPIPELINESPROC, glDeleteProgramPipelines)                      \
  X(PFNGLUSEPROGRAMSTAGESPROC, glUseProgramStages)                                  \
  X(PFNGLBINDPROGRAMPIPELINEPROC, glBindProgramPipeline)                            \
  X(PFNGLVIEWPORTINDEXEDFPROC, glViewportIndexedf)                                  \
  X(PFNGLDEPTHRANGEINDEXEDPROC, glDepthRangeIndexed)                                \
  X(PFNGLSCISSORINDEXEDPROC, glScissorIndexed)                                      \
  X(PFNGLVIEWPORTPROC, glViewport)                                                  \
  X(PFNGLBLENDFUNCSEPARATEIPROC, glBlendFuncSeparatei)                              \
  X(PFNGLBLENDEQUATIONSEPARATEIPROC, glBlendEquationSeparatei)                      \
  X(PFNGLCOLORMASKIPROC, glColorMaski)                                              \
  X(PFNGLCOLORMASKPROC, glColorMask)                                                \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                        \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                              \
  X(PFNGLSAMPLEMASKIPROC, glSampleMaski)                                            \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                                \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                                                \
  X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate)                            \
  X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate)                                \
  X(PFNGLSTENCILMASKSEPARATEPROC, glStencilMaskSeparate)                            \
  X(PFNGLPOLYGONMODEPROC, glPolygonMode)                                            \
  X(PFNGLCULLFACEPROC, glCullFace)                                                  \
  X(PFNGLFRONTFACEPROC, glFrontFace)                                                \
  X(PFNGLPOLYGONOFFSETPROC, glPolygonOffset)                                        \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                              \
  X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex)

namespace vngl {
// The extern matters: without it each source file that includes this header would define the
// pointers again and the link would fail on duplicates. The names are variables, not functions,
// and the namespace keeps their symbols apart from the functions of the same names that a GL
// library exports.
#define VN_GL_DECLARE(type, name) extern type name;
// The pointers are null until LoadGlFunctions has run, and a call through one before that is a
// call to address zero. EGL makes the addresses independent of display and context, so one set
// serves every device in the process. They are written inside a call_once, so a thread that has
// itself called LoadGlFunctions sees them filled, whichever thread did the loading.
VN_GL_FUNCTIONS(VN_GL_DECLARE)
#undef VN_GL_DECLARE
// Optional entry points: null when the driver lacks them.
extern PFNGLSPECIALIZESHADERPROC glSpecializeShader;
// Test this for null before calling it: its absence leaves the result of LoadGlFunctions
// unchanged, whereas glSpecializeShader above must be found for the load to succeed. Both stand
// outside the table because each has a second, suffixed name to try, which a row cannot express.
// Without this function glPolygonOffset from the table still applies the bias, but with no limit
// on it. The limit works by sign: a computed offset of 0.02 becomes 0.01 with a clamp of 0.01,
// stays 0.02 with a clamp of -0.01, and is not limited with a clamp of 0.
extern PFNGLPOLYGONOFFSETCLAMPPROC glPolygonOffsetClamp;

// Loads every entry point once; false when a required one is missing.
bool LoadGlFunctions();
// Drops any pending GL errors so that none reaches the next call.
void DrainGlErrors();
}  // namespace vngl
