// For the tests that drive the built plug-in as a host does: the library opened by its file
// name, its working exports, and the reference key setting pointed at the test key.
#ifndef TESTS_TEST_UTIL_H_
#define TESTS_TEST_UTIL_H_

#include <cstddef>
#include <cstdlib>
#include <string>

#include "ktl1920/plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ktl {

using ProcessFn = int(int, const char*, char*, size_t);
using BufferFn = int(char*, size_t);
using PrepareFn = bool(const char*);

// The working exports of the library at path, opened once and kept open as a host keeps it.
// A member is null when the library or the export could not be found.
struct PluginExports {
  ProcessFn* process = nullptr;
  BufferFn* schema = nullptr;
  PrepareFn* prepare = nullptr;
  BufferFn* prepareReport = nullptr;

  bool isComplete() const {
    return process != nullptr && schema != nullptr && prepare != nullptr &&
           prepareReport != nullptr;
  }
};

template <typename F>
F* findExport(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<F*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return reinterpret_cast<F*>(dlsym(handle, name));
#endif
}

inline const PluginExports& openPlugin(const char* path) {
  static const PluginExports exports = [path] {
#if defined(_WIN32)
    void* handle = LoadLibraryA(path);
#else
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    PluginExports found;
    found.process = findExport<ProcessFn>(handle, "CS_Process");
    found.schema = findExport<BufferFn>(handle, "CS_GetSchema");
    found.prepare = findExport<PrepareFn>(handle, "CS_Prepare");
    found.prepareReport = findExport<BufferFn>(handle, "CS_PrepareReport");
    return found;
  }();
  return exports;
}

// Makes the next CS_Prepare read the reference key from keyFile.
inline void useReferenceKeyFile(const char* keyFile) {
#if defined(_WIN32)
  _putenv_s("KTL_REFERENCE_KEY", "");
  _putenv_s("KTL_REFERENCE_KEY_FILE", keyFile);
#else
  unsetenv("KTL_REFERENCE_KEY");
  setenv("KTL_REFERENCE_KEY_FILE", keyFile, 1);
#endif
}

// A whole document written by one of the buffer exports, and the export's result.
struct Document {
  std::string text;
  int result = 0;
};

inline Document processRequest(const PluginExports& plugin, const std::string& request) {
  std::string buffer(1 << 16, '#');
  Document document;
  document.result = plugin.process(0, request.c_str(), buffer.data(), buffer.size());
  document.text = buffer.substr(0, buffer.find('\0'));
  return document;
}

inline Document writeDocument(BufferFn* write) {
  Document document;
  const int length = write(nullptr, 0);
  std::string buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '#');
  document.result = write(buffer.data(), buffer.size());
  document.text = buffer.substr(0, buffer.find('\0'));
  return document;
}

}  // namespace ktl

#endif  // TESTS_TEST_UTIL_H_
