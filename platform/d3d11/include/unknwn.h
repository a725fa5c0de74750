// COM basics of the Direct3D / DXGI subset: GUIDs, IIDs and IUnknown.
#pragma once

#include <windows.h>

#include <cstring>
#include <type_traits>

// Supplies COM identity and lifetime: the GUID type with its comparisons, a trait that maps an
// interface to its IID, and the IUnknown base. VN_DECLARE_INTERFACE_IID fills the trait that
// __uuidof and IID_PPV_ARGS read, so it has to come before either is used on an interface.
typedef unsigned char UINT8;

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
#endif
typedef GUID IID;
#ifndef VN_REFIID_DEFINED
#define VN_REFIID_DEFINED
typedef const GUID& REFIID;
typedef const GUID& REFGUID;
// Comparing raw bytes works because the fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding
// between them.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualIID(const GUID& a, const GUID& b) { return a == b; }
#endif

// __uuidof(Interface) and IID_PPV_ARGS work as with the Windows compilers:
// every interface declares its IID with VN_DECLARE_INTERFACE_IID.
template <typename T> struct VnInterfaceIid;
#define VN_DECLARE_INTERFACE_IID(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)       \
  struct type;                                                                         \
  inline constexpr GUID IID_##type = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};    \
  template <> struct VnInterfaceIid<type> { static constexpr const GUID& value = IID_##type; };
#ifndef __uuidof
#define __uuidof(T) (VnInterfaceIid<std::remove_cv_t<std::remove_reference_t<decltype(std::declval<T>())>>>::value)
#endif
#ifndef IID_PPV_ARGS
// Expands to two arguments. The double dereference sits inside decltype and is not evaluated, so
// the pointer that pp points to may still be null.
#define IID_PPV_ARGS(pp) \
  VnInterfaceIid<std::remove_cv_t<std::remove_reference_t<decltype(**(pp))>>>::value, reinterpret_cast<void**>(pp)
#endif

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

#ifndef E_NOTIMPL
// Going through int32_t keeps the top bit as the sign, so the value is negative and tests as a
// failure.
#define E_NOTIMPL ((HRESULT)(int32_t)0x80004001u)
#endif
#ifndef E_POINTER
#define E_POINTER ((HRESULT)(int32_t)0x80004003u)
#endif

#ifndef __IUnknown_INTERFACE_DEFINED__
#define __IUnknown_INTERFACE_DEFINED__
VN_DECLARE_INTERFACE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected and non-virtual: nobody can delete through an interface pointer, and the vtable
  // keeps its three COM entries.
  ~IUnknown() = default;
};
#endif
