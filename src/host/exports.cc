// The plug-in's exported functions: thin forwarders to the shared processor, each through
// one guard so that no exception leaves the library.
#include <utility>

#include "host/processor.h"
#include "ktl1920/plugin.h"

constexpr char kPluginName[] = "KTL_1920";
constexpr char kPluginType[] = "Processor";
constexpr char kProtocol[] = "JSON";
constexpr char kDescription[] = "KTL 2019/20 Planning Tool";
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kInterfaceVersion = 11;

// The result of call, or fallback when anything is thrown.
template <typename Result, typename Call>
static Result guarded(Result fallback, Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    return fallback;
  }
}

extern "C" {

const char* CS_PluginName(void) { return kPluginName; }
int CS_VersionMjr(void) { return kVersionMajor; }
int CS_VersionMnr(void) { return kVersionMinor; }
const char* CS_ProtocolFormat(void) { return kProtocol; }
const char* CS_Description(void) { return kDescription; }
int GetVersion(void) { return kInterfaceVersion; }

PluginInfo* Info(PluginInfo* info) {
  if (info == nullptr) return nullptr;
  info->version[0] = kVersionMajor;
  info->version[1] = kVersionMinor;
  info->name = kPluginName;
  info->type = kPluginType;
  info->protocol = kProtocol;
  info->description = kDescription;
  return info;
}

int CS_GetSchema(char* buffer, size_t capacity) {
  return guarded(0, [&] { return ktl::sharedProcessor().GetSchema(buffer, capacity); });
}

bool CS_Prepare(const char* folder) {
  return guarded(false, [&] { return ktl::sharedProcessor().Prepare(folder); });
}

int CS_Process(int reserved, const char* request, char* buffer, size_t capacity) {
  return guarded(
      0, [&] { return ktl::sharedProcessor().Process(reserved, request, buffer, capacity); });
}

int CS_ProcessTrace(int reserved, const char* request, char* buffer, size_t capacity) {
  return guarded(
      0, [&] { return ktl::sharedProcessor().ProcessTrace(reserved, request, buffer, capacity); });
}

int CS_PrepareReport(char* buffer, size_t capacity) {
  return guarded(0, [&] {
    return ktl::writePrepareReport(ktl::sharedProcessor().prepareReport(), buffer, capacity);
  });
}

IProcessor* GetPlugin(void) {
  return guarded<IProcessor*>(nullptr, [] { return &ktl::sharedProcessor(); });
}

}  // extern "C"
