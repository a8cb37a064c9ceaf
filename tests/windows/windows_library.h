// Loading a DLL for the Windows test host. Kept apart from the plug-in's header because
// <windows.h> declares kernel32's GetVersion, which the plug-in's GetVersion export would clash
// with in one translation unit.
#ifndef TESTS_WINDOWS_WINDOWS_LIBRARY_H_
#define TESTS_WINDOWS_WINDOWS_LIBRARY_H_

// LoadLibrary; null on failure, with the system error code in *error.
void* loadLibrary(const char* path, unsigned long* error);
// GetProcAddress: the address of an export looked up by its undecorated name, or null.
void* findExport(void* library, const char* name);
// FreeLibrary; true on success.
bool freeLibrary(void* library);

#endif  // TESTS_WINDOWS_WINDOWS_LIBRARY_H_
