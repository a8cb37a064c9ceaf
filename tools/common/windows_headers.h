// <windows.h> as the tools include it: without its rarely used parts, and without the min and
// max macros, which would break std::min, std::max and numeric_limits<T>::max(). Include it
// only where _WIN32 is defined.
#ifndef TOOLS_COMMON_WINDOWS_HEADERS_H_
#define TOOLS_COMMON_WINDOWS_HEADERS_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // TOOLS_COMMON_WINDOWS_HEADERS_H_
