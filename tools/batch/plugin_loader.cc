#include "batch/plugin_loader.h"

#include <cstring>

namespace ktl {
namespace batch {

template <typename Fn>
static bool lookUp(const SharedLibrary& library, const char* name, Fn* fn, std::string* missing) {
  void* address = library.symbol(name);
  if (address == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  // Converting an object pointer to a function pointer is how dlsym and GetProcAddress are
  // meant to be used; going through memcpy keeps it free of a cast the compiler may warn about.
  static_assert(sizeof(Fn) == sizeof(void*), "function and object pointers differ in size");
  std::memcpy(fn, &address, sizeof address);
  return true;
}

// Without --plugin, ktl takes the library beside itself (the build tree, the Windows folder), or
// else the installed one: bin/ktl finds lib/libktl1920.so.1 through the path from bin to lib.
static bool openDefault(SharedLibrary& library, std::string* path, std::string* error) {
  const std::string folder = executableDirectory();
  *path = folder + pluginFileName();
  std::string reason;
  if (library.open(*path, &reason)) return true;
  *error = "cannot load the plug-in " + *path + ": " + reason;
#ifdef KTL_INSTALLED_PLUGIN
  const std::string installed = folder + KTL_INSTALLED_PLUGIN;
  std::string installedReason;
  if (library.open(installed, &installedReason)) {
    *path = installed;
    return true;
  }
  *error += "\n  nor the installed one " + installed + ": " + installedReason;
#endif
  *error += "\n  (looked beside the ktl executable; pass --plugin PATH to name the library)";
  return false;
}

bool Plugin::open(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (!openDefault(library_, &path_, error)) return false;
  } else {
    path_ = path;
    std::string reason;
    if (!library_.open(path_, &reason)) {
      *error = "cannot load the plug-in " + path_ + ": " + reason +
               "\n  (check the path given with --plugin)";
      return false;
    }
  }
  std::string missing;
  bool ok = lookUp(library_, "CS_PluginName", &pluginName_, &missing);
  ok = lookUp(library_, "CS_VersionMjr", &versionMajor_, &missing) && ok;
  ok = lookUp(library_, "CS_VersionMnr", &versionMinor_, &missing) && ok;
  ok = lookUp(library_, "CS_ProtocolFormat", &protocolFormat_, &missing) && ok;
  ok = lookUp(library_, "CS_Description", &description_, &missing) && ok;
  ok = lookUp(library_, "CS_GetSchema", &getSchema_, &missing) && ok;
  ok = lookUp(library_, "CS_Prepare", &prepare_, &missing) && ok;
  ok = lookUp(library_, "CS_Process", &process_, &missing) && ok;
  ok = lookUp(library_, "CS_PrepareReport", &prepareReport_, &missing) && ok;
  ok = lookUp(library_, "GetVersion", &getVersion_, &missing) && ok;
  ok = lookUp(library_, "Info", &info_, &missing) && ok;
  // Optional: a plug-in without it groups as well, but cannot explain.
  std::string absent;
  if (!lookUp(library_, "CS_ProcessTrace", &processTrace_, &absent)) processTrace_ = nullptr;
  if (!ok) {
    *error = path_ + " is not a grouping plug-in ktl can drive: it does not export " + missing;
    return false;
  }
  return true;
}

static std::string textOf(const char* text) { return text != nullptr ? text : ""; }

std::string Plugin::name() const { return textOf(pluginName_()); }
std::string Plugin::description() const { return textOf(description_()); }
std::string Plugin::protocol() const { return textOf(protocolFormat_()); }
std::string Plugin::version() const {
  return std::to_string(versionMajor_()) + "." + std::to_string(versionMinor_());
}

PluginInfo Plugin::info() const {
  PluginInfo record{};
  info_(&record);
  return record;
}

static std::string readDocument(int (*fn)(char*, std::size_t)) {
  std::vector<char> buffer(4096);
  std::string_view text;
  std::size_t retries = 0;
  if (!callGrowing(fn, buffer, &text, &retries)) return std::string();
  return std::string(text);
}

std::string Plugin::schema() const { return readDocument(getSchema_); }
std::string Plugin::prepareReport() const { return readDocument(prepareReport_); }

bool Plugin::process(const std::string& request, std::vector<char>& buffer,
                     std::string_view* response, std::size_t* retries) const {
  return call(process_, request, buffer, response, retries);
}

bool Plugin::processTrace(const std::string& request, std::vector<char>& buffer,
                          std::string_view* answer, std::size_t* retries) const {
  return processTrace_ != nullptr && call(processTrace_, request, buffer, answer, retries);
}

bool Plugin::call(ProcessFn fn, const std::string& request, std::vector<char>& buffer,
                  std::string_view* response, std::size_t* retries) {
  if (buffer.size() < kMinProcessBuffer) buffer.resize(kMinProcessBuffer);
  const char* text = request.c_str();
  return callGrowing(
      [fn, text](char* out, std::size_t capacity) { return fn(0, text, out, capacity); }, buffer,
      response, retries);
}

}  // namespace batch
}  // namespace ktl
