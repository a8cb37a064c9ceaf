// For the tests that drive the built plug-in as a host does: the library opened by its file
// name, its working exports, and the reference key setting pointed at the test key.
#ifndef TESTS_TEST_UTIL_H_
#define TESTS_TEST_UTIL_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "ktl1920/plugin.h"
#include "reference_key_setting.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ktl {

using ProcessFn = int(int, const char*, char*, size_t);
using BufferFn = int(char*, size_t);
using PrepareFn = bool(const char*);

// The working exports of one plug-in library. A member is null when the library or the export could
// not be found.
struct PluginExports {
  ProcessFn* process = nullptr;
  BufferFn* schema = nullptr;
  PrepareFn* prepare = nullptr;
  BufferFn* prepareReport = nullptr;
  ProcessFn* processTrace = nullptr;  // not among the working exports isComplete asks for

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

// The working exports of the library at path. Each path is opened once and kept open, as a
// host keeps it; the reference stays valid for the whole run.
inline const PluginExports& openPlugin(const char* path) {
  static std::mutex mutex;
  static std::map<std::string, PluginExports> opened;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = opened.find(path);
  if (found != opened.end()) return found->second;
#if defined(_WIN32)
  void* handle = LoadLibraryA(path);
#else
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  PluginExports exports;
  exports.process = findExport<ProcessFn>(handle, "CS_Process");
  exports.schema = findExport<BufferFn>(handle, "CS_GetSchema");
  exports.prepare = findExport<PrepareFn>(handle, "CS_Prepare");
  exports.prepareReport = findExport<BufferFn>(handle, "CS_PrepareReport");
  exports.processTrace = findExport<ProcessFn>(handle, "CS_ProcessTrace");
  return opened.emplace(path, exports).first->second;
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
