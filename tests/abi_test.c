/* The public header compiled as C, and the plug-in driven through it as a C host does. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ktl1920/plugin.h"

static int failures = 0;

#define CHECK(condition)                                                     \
  do {                                                                       \
    if (!(condition)) {                                                      \
      fprintf(stderr, "%s:%d: CHECK(%s)\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                            \
    }                                                                        \
  } while (0)

static const char kEmptySchema[] =
    "{\"SchemaHeader\":{\"Format\":\"SpellEpisode\",\"Version\":\"1.4\"},"
    "\"SpellEpisode\":{\"Modes\":[]}}";

static void checkInfoLayout(void) {
  PluginInfo info;
  uint64_t version = 0;
  memset(&info, 0, sizeof info);
  if (sizeof(void*) == 8) {
    CHECK(sizeof(PluginInfo) == 40);
    CHECK(offsetof(PluginInfo, name) == 8);
    CHECK(offsetof(PluginInfo, type) == 16);
    CHECK(offsetof(PluginInfo, protocol) == 24);
    CHECK(offsetof(PluginInfo, description) == 32);
  }
  CHECK(Info(&info) == &info);
  memcpy(&version, &info, sizeof version);
  CHECK(version == 1); /* little-endian {1, 0} */
  CHECK(strcmp(info.name, "KTL_1920") == 0);
  CHECK(strcmp(info.type, "Processor") == 0);
  CHECK(strcmp(info.protocol, "JSON") == 0);
  CHECK(strcmp(info.description, "KTL 2019/20 Planning Tool") == 0);
}

static void checkDescriptiveCalls(void) {
  CHECK(strcmp(CS_PluginName(), "KTL_1920") == 0);
  CHECK(CS_VersionMjr() == 1);
  CHECK(CS_VersionMnr() == 0);
  CHECK(strcmp(CS_ProtocolFormat(), "JSON") == 0);
  CHECK(strcmp(CS_Description(), "KTL 2019/20 Planning Tool") == 0);
  CHECK(GetVersion() == 11);
}

static void checkWorkingCalls(void) {
  char buffer[512];
  const char request[] =
      "{\"Group\":\"XXX\",\"Spell\":{\"Id\":\"1\",\"Episodes\":[{\"Id\":\"11\"}]}}";
  const bool prepared = CS_Prepare(NULL);

  CHECK(CS_GetSchema(buffer, sizeof buffer) == 87);
  CHECK(strcmp(buffer, kEmptySchema) == 0);
  CHECK(CS_GetSchema(NULL, 0) == 86);
  CHECK(!prepared);
  CHECK(CS_Process(0, request, buffer, sizeof buffer) == 187);
  CHECK(strncmp(buffer, "{\"Success\":false,\"Errors\":[{\"Field\":\"PLUGIN\"", 43) == 0);
  CHECK(CS_Process(0, request, buffer, 255) == 0);
  CHECK(CS_PrepareReport(buffer, sizeof buffer) > 3);
  CHECK(strncmp(buffer, "{\"Attempted\":true,", 18) == 0);
  CHECK(GetPlugin() != NULL);
  CHECK(GetPlugin() == GetPlugin());
}

int main(void) {
  checkInfoLayout();
  checkDescriptiveCalls();
  checkWorkingCalls();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  return 0;
}
