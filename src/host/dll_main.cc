// The DLL's entry point (MinGW builds): gives back at unload what the statically linked C++
// runtime took at load, so that a host that loads and unloads the plug-in again and again does
// not grow its heap each time. Kept apart from the exports, whose header clashes with
// <windows.h> over GetVersion.
//
// What stays behind: building the processor (a guarded static) makes the C++ runtime take two
// mutexes (24 bytes each) from its threads library, which in turn records the calling thread
// (480 bytes) in its table of threads (256 bytes). Neither library offers a way to free these,
// so each load and unload of a DLL that was used leaves 784 bytes (64-bit, under Wine), and one
// that was never called leaves nothing.
#include <windows.h>

#include <cstdlib>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s own release of its emergency exception buffer (some 73 KiB, allocated when the
// runtime starts); meant for leak checkers, and safe once nothing throws any more.
void __freeres();
}  // namespace __gnu_cxx
#endif

static void releaseRuntimeBuffers() {
#if defined(__GLIBCXX__)
  __gnu_cxx::__freeres();
#endif
}

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  // Registered at attach, so it runs at unload after everything registered later, the
  // processor's destruction included (the processor is built on first use).
  if (reason == DLL_PROCESS_ATTACH) std::atexit(releaseRuntimeBuffers);
  return TRUE;
}
