// The Windows API as the Windows files of this program see it: <windows.h> with the defines they
// share, so that every file reads the same declarations (no min and max macros over the standard
// library's; the rarely used parts left out, which a file that needs one includes by its own
// header: <shellapi.h>, <shlobj.h>, <winsock2.h>, ...). Included instead of <windows.h>, by files
// built for Windows only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
