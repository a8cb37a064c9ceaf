// The DLL's entry point (MinGW builds): gives back at unload what the statically linked C++
// runtime took at load, so that a host that loads and unloads the plug-in again and again does
// not grow its heap each time. Kept apart from the exports, whose header clashes with
// <windows.h> over GetVersion.
#include <windows.h>

#include <cstdlib>

namespace __gnu_cxx {
// libstdc++'s own release of its emergency exception buffer (some 73 KiB, allocated when the
// runtime starts); meant for leak checkers, and safe once nothing throws any more.
void __freeres();
}  // namespace __gnu_cxx

static void releaseRuntimeBuffers() { __gnu_cxx::__freeres(); }

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  // Registered at attach, so it runs at unload after everything registered later, the
  // processor's destruction included (the processor is built on first use).
  if (reason == DLL_PROCESS_ATTACH) std::atexit(releaseRuntimeBuffers);
  return TRUE;
}
