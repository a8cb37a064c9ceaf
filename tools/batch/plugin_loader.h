// The grouping plug-in as ktl drives it: opened at run time, its exports looked up by name, and
// its JSON answers always read in full.
#ifndef TOOLS_BATCH_PLUGIN_LOADER_H_
#define TOOLS_BATCH_PLUGIN_LOADER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ktl1920/plugin.h"
#include "platform.h"

namespace ktl {
namespace batch {

// The smallest buffer CS_Process accepts.
constexpr std::size_t kMinProcessBuffer = 256;

// Calls write(buffer, capacity), which follows the plug-in's buffer rule, until the whole
// document fits: when the result says the buffer was too small, buffer grows to the size
// reported and the call is repeated. On success returns true with the document (without its
// NUL) in *text, which points into buffer; *retries counts the repeated calls. False when the
// writer reports nothing usable (a result of 0 or below) or keeps asking for more.
template <typename Write>
bool callGrowing(Write&& write, std::vector<char>& buffer, std::string_view* text,
                 std::size_t* retries);

// The opened plug-in. Every function pointer is valid once open() has succeeded.
class Plugin {
 public:
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Opens the plug-in at path, or beside the executable when path is empty. False with a
  // message that says what to do when the file cannot be loaded or lacks an export.
  bool open(const std::string& path, std::string* error);
  const std::string& path() const { return path_; }

  std::string name() const;
  std::string version() const;  // "1.0"
  std::string description() const;
  std::string protocol() const;
  int interfaceVersion() const { return getVersion_(); }
  PluginInfo info() const;

  bool prepare(const std::string& folder) const { return prepare_(folder.c_str()); }
  // The schema document and the report of the last preparation, in full.
  std::string schema() const;
  std::string prepareReport() const;
  // Groups one request. buffer is the caller's reusable response buffer (at least
  // kMinProcessBuffer bytes); the response stays in it. Safe to call from many threads at once
  // after a successful prepare, each with its own buffer.
  bool process(const std::string& request, std::vector<char>& buffer, std::string_view* response,
               std::size_t* retries) const;
  // As process, through CS_ProcessTrace: the response and the trace of how it came about.
  // False also when the plug-in does not export CS_ProcessTrace (see hasTrace).
  bool processTrace(const std::string& request, std::vector<char>& buffer, std::string_view* answer,
                    std::size_t* retries) const;
  bool hasTrace() const { return processTrace_ != nullptr; }

 private:
  using NameFn = const char* (*)();
  using IntFn = int (*)();
  using DocumentFn = int (*)(char*, std::size_t);
  using PrepareFn = bool (*)(const char*);
  using ProcessFn = int (*)(int, const char*, char*, std::size_t);
  using InfoFn = PluginInfo* (*)(PluginInfo*);

  static bool call(ProcessFn fn, const std::string& request, std::vector<char>& buffer,
                   std::string_view* response, std::size_t* retries);

  SharedLibrary library_;
  std::string path_;
  NameFn pluginName_ = nullptr;
  IntFn versionMajor_ = nullptr;
  IntFn versionMinor_ = nullptr;
  NameFn protocolFormat_ = nullptr;
  NameFn description_ = nullptr;
  DocumentFn getSchema_ = nullptr;
  PrepareFn prepare_ = nullptr;
  ProcessFn process_ = nullptr;
  ProcessFn processTrace_ = nullptr;  // null when the plug-in lacks it
  DocumentFn prepareReport_ = nullptr;
  IntFn getVersion_ = nullptr;
  InfoFn info_ = nullptr;
};

template <typename Write>
bool callGrowing(Write&& write, std::vector<char>& buffer, std::string_view* text,
                 std::size_t* retries) {
  // The document's length never changes between calls, so a buffer one longer than the
  // reported length always holds it. Eight rounds only guard against a writer that misbehaves.
  for (int round = 0; round < 8; ++round) {
    const std::size_t capacity = buffer.size();
    const int result = write(buffer.data(), capacity);
    if (result <= 0) return false;
    const std::size_t reported = static_cast<std::size_t>(result);
    // A result below the capacity is always the length plus its NUL. A result equal to it is
    // either that or the length of a document cut short by one character; only after a
    // retry, when the buffer is known to exceed the length, is it certainly complete.
    if (reported < capacity || (round > 0 && reported == capacity)) {
      *text = std::string_view(buffer.data(), reported - 1);
      return true;
    }
    buffer.resize(reported + 1);
    ++*retries;
  }
  return false;
}

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_PLUGIN_LOADER_H_
