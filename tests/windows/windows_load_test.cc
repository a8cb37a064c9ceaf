// A Windows host in miniature: loads the DLL with LoadLibrary, finds every export by its
// undecorated name and checks the documented answers of each entry point, the object returned
// by GetPlugin included (this host is built with the DLL's own compiler against the same
// header, so it sees IProcessor's four-slot table as the DLL has it). Prints one line per
// check and exits non-zero when any check fails.
//
//   windows_load_test DLL [REFERENCE-FOLDER]
// With a folder, the checks that need prepared reference data run too.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ktl1920/plugin.h"
#include "windows_library.h"

namespace {

using TextFn = const char* (*)();
using IntFn = int (*)();
using BufferFn = int (*)(char*, size_t);
using PrepareFn = bool (*)(const char*);
using ProcessFn = int (*)(int, const char*, char*, size_t);
using InfoFn = PluginInfo* (*)(PluginInfo*);
using GetPluginFn = IProcessor* (*)();

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s - %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

void checkText(const char* actual, const char* expected, const std::string& what) {
  check(actual != nullptr && std::strcmp(actual, expected) == 0,
        what + " is \"" + expected + "\" (got " +
            (actual != nullptr ? "\"" + std::string(actual) + "\"" : "null") + ")");
}

void checkInt(long long actual, long long expected, const std::string& what) {
  check(actual == expected,
        what + " is " + std::to_string(expected) + " (got " + std::to_string(actual) + ")");
}

// Looks an export up by name; a missing one fails and yields null.
template <typename Fn>
Fn find(void* dll, const char* name) {
  void* address = findExport(dll, name);
  check(address != nullptr, std::string("export ") + name + " is found");
  return reinterpret_cast<Fn>(address);
}

const char kUnknownGroup[] = R"({"Group":"XXX","Spell":{"Id":"1","Episodes":[{"Id":"11"}]}})";
const char kUnknownGroupResponse[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"11","Success":false}]})";
const char kEmptySchema[] =
    R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";
const char kNacWithoutEpisodes[] = R"({"Group":"NAC","Spell":{"Episodes":[]}})";
const char kNacWithoutEpisodesResponse[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error","Value":"","Index":"","Section":"episode"}],"Episodes":[]})";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: windows_load_test DLL [REFERENCE-FOLDER]\n");
    return 2;
  }
  unsigned long error = 0;
  void* dll = loadLibrary(argv[1], &error);
  if (dll == nullptr) {
    std::printf("FAIL - LoadLibrary(%s) (error %lu)\n", argv[1], error);
    return 1;
  }
  check(true, std::string("LoadLibrary(") + argv[1] + ")");

  auto pluginName = find<TextFn>(dll, "CS_PluginName");
  auto versionMjr = find<IntFn>(dll, "CS_VersionMjr");
  auto versionMnr = find<IntFn>(dll, "CS_VersionMnr");
  auto protocolFormat = find<TextFn>(dll, "CS_ProtocolFormat");
  auto description = find<TextFn>(dll, "CS_Description");
  auto getSchema = find<BufferFn>(dll, "CS_GetSchema");
  auto prepare = find<PrepareFn>(dll, "CS_Prepare");
  auto process = find<ProcessFn>(dll, "CS_Process");
  auto prepareReport = find<BufferFn>(dll, "CS_PrepareReport");
  auto processTrace = find<ProcessFn>(dll, "CS_ProcessTrace");
  auto getVersion = find<IntFn>(dll, "GetVersion");
  auto info = find<InfoFn>(dll, "Info");
  auto getPlugin = find<GetPluginFn>(dll, "GetPlugin");
  if (failures > 0) return 1;

  checkText(pluginName(), "KTL_1920", "CS_PluginName");
  checkInt(versionMjr(), 1, "CS_VersionMjr");
  checkInt(versionMnr(), 0, "CS_VersionMnr");
  checkText(protocolFormat(), "JSON", "CS_ProtocolFormat");
  checkText(description(), "KTL 2019/20 Planning Tool", "CS_Description");
  checkInt(getVersion(), 11, "GetVersion");

  PluginInfo record;
  std::memset(&record, 0, sizeof record);
  checkInt(sizeof record, 40, "sizeof(PluginInfo)");
  check(info(&record) == &record, "Info returns its argument");
  std::uint64_t version = 0;
  std::memcpy(&version, &record, sizeof version);
  checkInt(static_cast<long long>(version), 1, "Info's first 8 bytes as a little-endian integer");
  checkText(record.name, "KTL_1920", "PluginInfo.name");
  checkText(record.type, "Processor", "PluginInfo.type");
  checkText(record.protocol, "JSON", "PluginInfo.protocol");
  checkText(record.description, "KTL 2019/20 Planning Tool", "PluginInfo.description");

  // Before preparation: no modes.
  std::string buffer(4096, '#');
  int result = getSchema(&buffer[0], buffer.size());
  checkInt(result, 87, "CS_GetSchema before CS_Prepare");
  checkText(buffer.c_str(), kEmptySchema, "the schema before CS_Prepare");

  buffer.assign(4096, '#');
  result = process(0, kUnknownGroup, &buffer[0], buffer.size());
  checkInt(result, 187, "CS_Process before CS_Prepare");
  checkText(buffer.c_str(), kUnknownGroupResponse, "the response before CS_Prepare");

  IProcessor* plugin = getPlugin();
  check(plugin != nullptr && plugin == getPlugin(), "GetPlugin returns the same object each time");
  std::string throughObject(4096, '#');
  result = plugin->Process(0, kUnknownGroup, &throughObject[0], throughObject.size());
  checkInt(result, 187, "IProcessor::Process");
  check(throughObject == buffer, "IProcessor::Process and CS_Process fill the buffer alike");
  throughObject.assign(4096, '#');
  result = plugin->GetSchema(&throughObject[0], throughObject.size());
  checkInt(result, 87, "IProcessor::GetSchema before Prepare");
  checkText(throughObject.c_str(), kEmptySchema, "IProcessor::GetSchema's document");

  // The buffer rules: truncation keeps capacity - 1 characters and a NUL and returns the
  // full length; CS_Process needs at least 256 bytes.
  buffer.assign(128, '#');
  result = getSchema(&buffer[0], 20);
  checkInt(result, 86, "CS_GetSchema into 20 bytes returns the full length");
  check(buffer.compare(0, 19, kEmptySchema, 19) == 0 && buffer[19] == '\0',
        "CS_GetSchema into 20 bytes keeps 19 characters and a NUL");
  check(buffer.substr(20) == std::string(108, '#'), "nothing is written past the capacity");
  buffer.assign(300, '#');
  checkInt(process(0, kUnknownGroup, &buffer[0], 100), 0, "CS_Process with capacity 100");
  checkInt(process(0, kUnknownGroup, &buffer[0], 255), 0, "CS_Process with capacity 255");
  check(buffer == std::string(300, '#'), "capacities 100 and 255 leave the buffer untouched");
  checkInt(process(0, kUnknownGroup, &buffer[0], 256), 187, "CS_Process with capacity 256");
  checkInt(process(0, "not json", &buffer[0], 256), 3, "CS_Process with text that is not JSON");
  checkText(buffer.c_str(), "{}", "the response to text that is not JSON");

  check(!prepare("no-such-folder/"), "CS_Prepare on a missing folder is false");
  checkInt(prepareReport(nullptr, 0) > 0 ? 1 : 0, 1, "CS_PrepareReport gives a length");

  if (argc > 2) {
    const bool prepared = prepare(argv[2]);
    check(prepared, std::string("CS_Prepare(") + argv[2] + ")");
    if (!prepared) {
      std::string report(65536, '\0');
      prepareReport(&report[0], report.size());
      std::printf("CS_PrepareReport: %s\n", report.c_str());
    }
    buffer.assign(8192, '#');
    result = getSchema(&buffer[0], buffer.size());
    checkInt(result, 2888, "CS_GetSchema after CS_Prepare");
    check(buffer.find(
              R"x({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,)x") !=
              std::string::npos,
          "the prepared schema lists APC");
    std::string cut(128, '#');
    checkInt(getSchema(&cut[0], 100), 2887,
             "the prepared schema into 100 bytes returns the full length");
    check(cut.compare(0, 99, buffer, 0, 99) == 0 && cut[99] == '\0' && cut[100] == '#',
          "the prepared schema into 100 bytes keeps 99 characters and a NUL");
    throughObject.assign(8192, '#');
    check(plugin->GetSchema(&throughObject[0], throughObject.size()) == result &&
              throughObject == buffer,
          "IProcessor::GetSchema and CS_GetSchema agree after CS_Prepare");
    buffer.assign(4096, '#');
    result = process(0, kNacWithoutEpisodes, &buffer[0], buffer.size());
    checkInt(result, 150, "CS_Process of a NAC spell without episodes");
    checkText(buffer.c_str(), kNacWithoutEpisodesResponse, "its response");
    std::string traced(8192, '#');
    result = processTrace(0, kNacWithoutEpisodes, &traced[0], traced.size());
    const std::string head = std::string(R"({"Response":)") + kNacWithoutEpisodesResponse +
                             R"(,"Trace":{"Mode":"NAC","Episodes":[],"OutputCodes":{}}})";
    checkInt(result, static_cast<long long>(head.size() + 1), "CS_ProcessTrace's length");
    checkText(traced.c_str(), head.c_str(), "CS_ProcessTrace holds CS_Process's response");

#if defined(PLUGIN_SCALAR_DELETING_DESTRUCTOR_SLOT)
    // What delete does in a Visual C++ host, through this header's name for slot 0: the
    // processor stays, and slots 1 and 3 still reach Process and Prepare.
    check(plugin->ScalarDeletingDestructor(1) == plugin,
          "slot 0 with the deleting flag returns the object");
    check(plugin->Prepare(argv[2]), "IProcessor::Prepare after slot 0");
    throughObject.assign(4096, '#');
    checkInt(plugin->Process(0, kNacWithoutEpisodes, &throughObject[0], throughObject.size()), 150,
             "IProcessor::Process after slot 0");
#endif
  }

  check(freeLibrary(dll), "FreeLibrary");
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
