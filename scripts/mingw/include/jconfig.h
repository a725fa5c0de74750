// The Windows build of libjpeg-turbo adds this to jconfig.h: windows.h
// (rpcndr.h) types boolean itself, so jmorecfg.h must not type it again.
#include_next <jconfig.h>

#ifndef __RPCNDR_H__
typedef unsigned char boolean;
#endif
#ifndef HAVE_BOOLEAN
#define HAVE_BOOLEAN
#endif
