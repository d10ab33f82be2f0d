// Test helper, Windows build: the Windows API as the helpers include it. Kernel calls only:
// without the window interface's macros (SendMessage and the like), which would rename the
// tests' own functions, and without the min/max macros.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOUSER
#define NOUSER
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
