#include "windows_library.h"

#include <windows.h>

void* loadLibrary(const char* path, unsigned long* error) {
  HMODULE library = LoadLibraryA(path);
  *error = library == nullptr ? GetLastError() : 0;
  return reinterpret_cast<void*>(library);
}

void* findExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool freeLibrary(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }
