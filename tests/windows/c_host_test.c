/* A Windows host written in C, so that no compiler's C++ ABI is assumed: it drives the DLL the
 * way a host built with Visual C++ does, through the IProcessor virtual table read by hand and
 * the class members looked up by their Visual C++ names, and as real hosts set up their
 * process: settings put into the process environment after loading, folders named in UTF-8,
 * the DLL loaded and unloaded again and again. Prints one line per check and ends with
 * "N failure(s)".
 *
 *   c_host_test vtable DLL FOLDER REQUESTS    the table's slots against the C exports
 *   c_host_test pure-call DLL                 calls a pure slot: the process must stop
 *   c_host_test environment DLL FOLDER KEY    key settings made with SetEnvironmentVariableW
 *   c_host_test unicode DLL FOLDER KEY WORK   folder and key file names outside the code page
 *   c_host_test reload DLL FOLDER             C runtime heap growth over load/unload cycles
 * FOLDER is a reference folder with its trailing separator, KEY its key file, REQUESTS a file
 * of JSON requests one a line, WORK a folder for the copies the test makes. */
#include <malloc.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The slots as Visual C++ code calls them on x64: the object first, then the arguments. */
typedef void* (*DestructorSlot)(void* self, unsigned int flags);
typedef int (*ProcessSlot)(void* self, int reserved, const char* request, char* buffer,
                           size_t capacity);
typedef int (*GetSchemaSlot)(void* self, char* buffer, size_t capacity);
typedef bool (*PrepareSlot)(void* self, const char* folder);
typedef void** VirtualTable;

/* The members under their Visual C++ names: constructors return the object they built. */
typedef void* (*Constructor)(void* self);
typedef void* (*CopyConstructor)(void* self, const void* other);
typedef void (*Destructor)(void* self);
typedef void* (*Assignment)(void* self, const void* other);

typedef int (*ProcessFn)(int, const char*, char*, size_t);
typedef int (*BufferFn)(char*, size_t);
typedef bool (*PrepareFn)(const char*);
typedef void* (*GetPluginFn)(void);

/* Virtual tables and GetProcAddress give code addresses; ISO C has no cast between object
 * and function pointers, so the address is copied bit for bit (both are 8 bytes here). */
#define FUNCTION_AT(out, address)      \
  do {                                 \
    const void* at_ = (address);       \
    memcpy(&(out), &at_, sizeof(out)); \
  } while (0)

static void* exportAddress(HMODULE dll, const char* name) {
  FARPROC function = GetProcAddress(dll, name);
  void* address = NULL;
  memcpy(&address, &function, sizeof address);
  return address;
}

static int failures = 0;

static void check(bool ok, const char* what) {
  printf("%s - %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) ++failures;
}

static int finish(void) {
  printf("%d failure(s)\n", failures);
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}

typedef struct Plugin {
  HMODULE dll;
  ProcessFn process;
  BufferFn getSchema;
  BufferFn prepareReport;
  PrepareFn prepare;
  GetPluginFn getPlugin;
} Plugin;

static bool loadPlugin(const char* path, Plugin* plugin) {
  memset(plugin, 0, sizeof *plugin);
  plugin->dll = LoadLibraryA(path);
  if (plugin->dll == NULL) {
    printf("FAIL - LoadLibrary(%s) (error %lu)\n", path, GetLastError());
    ++failures;
    return false;
  }
  FUNCTION_AT(plugin->process, exportAddress(plugin->dll, "CS_Process"));
  FUNCTION_AT(plugin->getSchema, exportAddress(plugin->dll, "CS_GetSchema"));
  FUNCTION_AT(plugin->prepareReport, exportAddress(plugin->dll, "CS_PrepareReport"));
  FUNCTION_AT(plugin->prepare, exportAddress(plugin->dll, "CS_Prepare"));
  FUNCTION_AT(plugin->getPlugin, exportAddress(plugin->dll, "GetPlugin"));
  const bool found = plugin->process && plugin->getSchema && plugin->prepareReport &&
                     plugin->prepare && plugin->getPlugin;
  if (!found) {
    printf("FAIL - the C exports of %s are found\n", path);
    ++failures;
  }
  return found;
}

/* The last preparation's report, in a buffer the caller frees. */
static char* prepareReport(const Plugin* plugin) {
  const int length = plugin->prepareReport(NULL, 0);
  char* report = calloc((size_t)length + 2, 1);
  if (report != NULL) plugin->prepareReport(report, (size_t)length + 2);
  return report;
}

static void printReport(const Plugin* plugin) {
  char* report = prepareReport(plugin);
  printf("  report: %s\n", report != NULL ? report : "(none)");
  free(report);
}

/* True when address lies in executable memory of module. */
static bool isCodeOf(HMODULE module, const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (address == NULL || VirtualQuery(address, &region, sizeof region) == 0) return false;
  const DWORD executable =
      PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return region.AllocationBase == (void*)module && (region.Protect & executable) != 0;
}

static char* readFile(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  const long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* text = malloc((size_t)length + 1);
  if (text != NULL) {
    *size = fread(text, 1, (size_t)length, file);
    text[*size] = '\0';
  }
  fclose(file);
  return text;
}

/* Compares one call of slot 1 with one of CS_Process on the same request and capacity:
 * results and whole buffers. */
static bool sameProcess(const Plugin* plugin, void* object, const char* request, size_t capacity) {
  ProcessSlot slot;
  FUNCTION_AT(slot, (*(VirtualTable*)object)[1]);
  char* viaTable = malloc(capacity);
  char* viaExport = malloc(capacity);
  memset(viaTable, '#', capacity);
  memset(viaExport, '#', capacity);
  const int tableResult = slot(object, 0, request, viaTable, capacity);
  const int exportResult = plugin->process(0, request, viaExport, capacity);
  const bool same = tableResult == exportResult && memcmp(viaTable, viaExport, capacity) == 0;
  free(viaTable);
  free(viaExport);
  return same;
}

static bool sameSchema(const Plugin* plugin, void* object, size_t capacity) {
  GetSchemaSlot slot;
  FUNCTION_AT(slot, (*(VirtualTable*)object)[2]);
  char* viaTable = malloc(capacity + 1);
  char* viaExport = malloc(capacity + 1);
  memset(viaTable, '#', capacity + 1);
  memset(viaExport, '#', capacity + 1);
  const int tableResult = slot(object, viaTable, capacity);
  const int exportResult = plugin->getSchema(viaExport, capacity);
  const bool same = tableResult == exportResult && tableResult > 0 &&
                    memcmp(viaTable, viaExport, capacity + 1) == 0;
  free(viaTable);
  free(viaExport);
  return same;
}

/* Slot 3 against CS_Prepare on one folder: the results and the reports they leave. */
static bool samePrepare(const Plugin* plugin, void* object, const char* folder, bool expected) {
  PrepareSlot slot;
  FUNCTION_AT(slot, (*(VirtualTable*)object)[3]);
  const bool exportResult = plugin->prepare(folder);
  char* exportReport = prepareReport(plugin);
  const bool tableResult = slot(object, folder);
  char* tableReport = prepareReport(plugin);
  const bool same = exportResult == expected && tableResult == expected && exportReport != NULL &&
                    tableReport != NULL && strcmp(exportReport, tableReport) == 0;
  free(exportReport);
  free(tableReport);
  return same;
}

static int runVtable(const char* dllPath, const char* folder, const char* requestsPath) {
  Plugin plugin;
  if (!loadPlugin(dllPath, &plugin)) return finish();
  void* object = plugin.getPlugin();
  check(object != NULL && object == plugin.getPlugin(), "GetPlugin gives one object");
  if (object == NULL) return finish();
  VirtualTable table = *(VirtualTable*)object;
  check(isCodeOf(plugin.dll, table[0]) && isCodeOf(plugin.dll, table[1]) &&
            isCodeOf(plugin.dll, table[2]) && isCodeOf(plugin.dll, table[3]),
        "the processor's slots 0 to 3 are code of the DLL");

  /* Before preparation: no modes, and every request names an unknown one. */
  const char unknown[] =
      "{\"Group\":\"XXX\",\"Spell\":{\"Id\":\"1\",\"Episodes\":[{\"Id\":\"1\"}]}}";
  check(sameSchema(&plugin, object, 4096), "slot 2 = CS_GetSchema before preparation");
  check(sameProcess(&plugin, object, unknown, 4096), "slot 1 = CS_Process before preparation");
  check(samePrepare(&plugin, object, "no-such-folder/", false),
        "slot 3 = CS_Prepare on a missing folder (false, same report)");
  check(samePrepare(&plugin, object, folder, true),
        "slot 3 = CS_Prepare on the sample folder (true, same report)");
  check(sameSchema(&plugin, object, 8192), "slot 2 = CS_GetSchema after preparation");
  check(sameSchema(&plugin, object, 100), "slot 2 = CS_GetSchema cut to 100 bytes");

  size_t size = 0;
  char* requests = readFile(requestsPath, &size);
  check(requests != NULL, "the requests file is read");
  if (requests == NULL) return finish();
  int count = 0;
  int differing = 0;
  for (char* line = requests; *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end != NULL) *end = '\0';
    if (*line != '\0') {
      ++count;
      /* Every spell at full size, and one in a hundred cut short too. */
      if (!sameProcess(&plugin, object, line, 1 << 16)) ++differing;
      if (count % 100 == 1 && !sameProcess(&plugin, object, line, 300)) ++differing;
    }
    if (end == NULL) break;
    line = end + 1;
  }
  free(requests);
  char what[128];
  snprintf(what, sizeof what, "slot 1 = CS_Process, byte for byte, on %d sample requests", count);
  check(count > 0 && differing == 0, what);

  /* What delete does in a Visual C++ host: slot 0 with the flag that frees the memory. */
  DestructorSlot destroy;
  FUNCTION_AT(destroy, table[0]);
  check(destroy(object, 1) == object, "slot 0 with the deleting flag returns the object");
  check(destroy(object, 0) == object, "slot 0 without it returns the object");
  check(plugin.getPlugin() == object && *(VirtualTable*)object == table,
        "after slot 0 the object is still GetPlugin's, with the same table");
  check(sameProcess(&plugin, object, unknown, 4096) && sameSchema(&plugin, object, 8192),
        "slots 1 and 2 still answer as the C exports after slot 0");
  const char nac[] = "{\"Group\":\"NAC\",\"Spell\":{\"Episodes\":[]}}";
  char buffer[4096];
  check(plugin.process(0, nac, buffer, sizeof buffer) == 150,
        "the processor still holds its prepared modes after slot 0");

  /* The class members under their Visual C++ names. */
  static const char* const kNames[] = {
      "??0IProcessor@@QEAA@XZ", "??0IProcessor@@QEAA@AEBV0@@Z",
      "??1IProcessor@@UEAA@XZ", "??4IProcessor@@QEAAAEAV0@AEBV0@@Z",
      "??_7IProcessor@@6B@",
  };
  void* found[5];
  for (size_t i = 0; i < 5; ++i) {
    found[i] = exportAddress(plugin.dll, kNames[i]);
    snprintf(what, sizeof what, "GetProcAddress finds %s", kNames[i]);
    check(found[i] != NULL, what);
  }
  if (failures > 0) return finish();
  Constructor construct;
  CopyConstructor copy;
  Destructor destruct;
  Assignment assign;
  DestructorSlot ownSlot0;
  FUNCTION_AT(construct, found[0]);
  FUNCTION_AT(copy, found[1]);
  FUNCTION_AT(destruct, found[2]);
  FUNCTION_AT(assign, found[3]);
  VirtualTable vftable = (VirtualTable)found[4];
  void* ourTable = exportAddress(plugin.dll, "_ZTV10IProcessor");
  check(ourTable != NULL && (void*)((char*)ourTable + 2 * sizeof(void*)) == (void*)vftable,
        "??_7IProcessor@@6B@ is slot 0 of the DLL's own table of the class");

  void* first[1] = {NULL};
  void* second[1] = {NULL};
  check(construct(first) == (void*)first, "the default constructor returns the object");
  check(first[0] == (void*)vftable, "it gives the object the exported four-slot table");
  check(copy(second, first) == (void*)second && second[0] == (void*)vftable,
        "the copy constructor returns the object, with the same table");
  check(assign(second, first) == (void*)second && second[0] == (void*)vftable,
        "the assignment returns the object and keeps its table");
  bool callable = true;
  for (int slot = 0; slot < 4; ++slot) callable = callable && isCodeOf(plugin.dll, vftable[slot]);
  check(callable, "every slot of the exported table is code of the DLL (none is null)");
  check(vftable[1] == vftable[2] && vftable[2] == vftable[3] && vftable[1] != vftable[0],
        "the three pure slots lead to the one pure-call handler");
  FUNCTION_AT(ownSlot0, vftable[0]);
  check(ownSlot0(first, 1) == (void*)first,
        "the class's own slot 0 with the deleting flag frees nothing and returns the object");
  destruct(second);
  destruct(first);
  check(true, "the destructor runs");

  check(FreeLibrary(plugin.dll) != 0, "FreeLibrary");
  return finish();
}

/* Builds an IProcessor of the class itself and calls its Process: this must stop the process
 * with a message, as a pure call does in Visual C++ programs, never return. */
static int runPureCall(const char* dllPath) {
  HMODULE dll = LoadLibraryA(dllPath);
  void* address = dll == NULL ? NULL : exportAddress(dll, "??0IProcessor@@QEAA@XZ");
  check(address != NULL, "the default constructor is found");
  if (address == NULL) return finish();
  Constructor construct;
  FUNCTION_AT(construct, address);
  void* object[1] = {NULL};
  construct(object);
  printf("calling a pure slot\n");
  fflush(stdout);
  char buffer[512];
  ProcessSlot process;
  FUNCTION_AT(process, ((VirtualTable)object[0])[1]);
  const int result = process(object, 0, "{}", buffer, sizeof buffer);
  printf("FAIL - returned from a pure slot (result %d)\n", result);
  return 1;
}

/* Sets or removes a variable of the process environment, as a host built with any tool does. */
static void setVariable(const wchar_t* name, const wchar_t* value) {
  SetEnvironmentVariableW(name, value);
}

/* Removes the key settings from the C runtime's copy of the environment too (which the host
 * shares with the DLL), so that only what this host sets later in the process environment can
 * reach the plug-in. */
static void clearKeySettings(void) {
  _putenv("KTL_REFERENCE_KEY=");
  _putenv("KTL_REFERENCE_KEY_FILE=");
  setVariable(L"KTL_REFERENCE_KEY", NULL);
  setVariable(L"KTL_REFERENCE_KEY_FILE", NULL);
}

/* The key file's text without its line end, as wide characters. */
static bool readKey(const char* keyPath, wchar_t* key, size_t capacity) {
  size_t size = 0;
  char* text = readFile(keyPath, &size);
  if (text == NULL) return false;
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) text[--size] = '\0';
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, key, (int)capacity);
  free(text);
  return length > 0;
}

static bool widen(const char* text, wchar_t* wide, size_t capacity) {
  return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, (int)capacity) > 0;
}

static int runEnvironment(const char* dllPath, const char* folder, const char* keyPath) {
  /* The C runtime's copy of the environment is made when the host starts: whatever is set
   * below is seen only by a plug-in that reads the process environment. */
  clearKeySettings();
  Plugin plugin;
  if (!loadPlugin(dllPath, &plugin)) return finish();
  wchar_t key[64];
  wchar_t keyFile[MAX_PATH];
  wchar_t missing[MAX_PATH];
  check(readKey(keyPath, key, 64) && widen(keyPath, keyFile, MAX_PATH), "the sample key is read");
  swprintf(missing, MAX_PATH, L"%ls.absent", keyFile);
  struct Case {
    const char* name;
    const wchar_t* keyText;
    const wchar_t* keyFile;
    bool prepares;
  };
  const struct Case kCases[] = {
      {"no setting", NULL, NULL, false},
      {"KTL_REFERENCE_KEY", key, NULL, true},
      {"KTL_REFERENCE_KEY_FILE", NULL, keyFile, true},
      {"KTL_REFERENCE_KEY before KTL_REFERENCE_KEY_FILE", key, missing, true},
      {"a key of 5 characters", L"short", keyFile, false},
      {"a key file that does not exist", NULL, missing, false},
      {"a key outside the code page",
       L"\x0436\x0436\x0436\x0436\x0436\x0436\x0436\x0436"
       L"\x0436\x0436\x0436\x0436\x0436\x0436\x0436\x0436",
       NULL, false},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const struct Case* c = &kCases[i];
    setVariable(L"KTL_REFERENCE_KEY", c->keyText);
    setVariable(L"KTL_REFERENCE_KEY_FILE", c->keyFile);
    const bool prepared = plugin.prepare(folder);
    char what[160];
    snprintf(what, sizeof what, "%s set with SetEnvironmentVariableW: CS_Prepare is %s", c->name,
             c->prepares ? "true" : "false");
    check(prepared == c->prepares, what);
    if (prepared != c->prepares) printReport(&plugin);
  }
  FreeLibrary(plugin.dll);
  return finish();
}

/* Makes folder (wide name) holding copies of the six reference files and the key file. */
static bool copyReferenceSet(const char* from, const char* keyPath, const wchar_t* folder) {
  static const wchar_t* const kFiles[] = {
      L"ValidationLists.csv.enc",   L"Lists.csv.enc",
      L"RuleDefs.csv.enc",          L"TriggerAndRulesToHrg.csv.enc",
      L"ServiceLineToNPoC.csv.enc", L"ServiceLineToOutputCode.csv.enc",
  };
  wchar_t source[MAX_PATH];
  wchar_t target[MAX_PATH];
  wchar_t fromWide[MAX_PATH];
  if (!widen(from, fromWide, MAX_PATH)) return false;
  if (!CreateDirectoryW(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  for (size_t i = 0; i < 6; ++i) {
    swprintf(source, MAX_PATH, L"%ls%ls", fromWide, kFiles[i]);
    swprintf(target, MAX_PATH, L"%ls\\%ls", folder, kFiles[i]);
    if (!CopyFileW(source, target, FALSE)) return false;
  }
  if (!widen(keyPath, source, MAX_PATH)) return false;
  swprintf(target, MAX_PATH, L"%ls\\sample.key", folder);
  return CopyFileW(source, target, FALSE) != 0;
}

static int runUnicode(const char* dllPath, const char* folder, const char* keyPath,
                      const char* work) {
  /* The cases below spell one folder in the bytes of code page 1252 ("r\xe9f"). */
  char what[400];
  snprintf(what, sizeof what, "the ANSI code page is 1252 (it is %u)", GetACP());
  check(GetACP() == 1252, what);
  wchar_t workWide[MAX_PATH];
  wchar_t accented[MAX_PATH];
  wchar_t cyrillic[MAX_PATH];
  check(widen(work, workWide, MAX_PATH), "the work folder's name");
  CreateDirectoryW(workWide, NULL);
  swprintf(accented, MAX_PATH,
           L"%ls\\r\x00e9"
           L"f",
           workWide);
  swprintf(cyrillic, MAX_PATH, L"%ls\\\x0436\x0434", workWide);
  check(copyReferenceSet(folder, keyPath, accented) && copyReferenceSet(folder, keyPath, cyrillic),
        "the sample set is copied into folders named r\xc3\xa9"
        "f and \xd0\xb6\xd0\xb4");
  if (failures > 0) return finish();

  clearKeySettings();
  Plugin plugin;
  if (!loadPlugin(dllPath, &plugin)) return finish();
  wchar_t keyInCyrillic[MAX_PATH];
  swprintf(keyInCyrillic, MAX_PATH, L"%ls\\sample.key", cyrillic);
  char keyInCyrillicUtf8[3 * MAX_PATH];
  snprintf(keyInCyrillicUtf8, sizeof keyInCyrillicUtf8, "%s/\xd0\xb6\xd0\xb4/sample.key", work);
  const char fileNote[] = "the file name was read as UTF-8";
  const char keyNote[] = "\"KeyNote\":\"the key file name was read as UTF-8";
  struct Case {
    const char* name;
    const char* subfolder; /* bytes appended to WORK, then the separator */
    bool keyAsUtf8Bytes;   /* the key file set as UTF-8 bytes through the ANSI API */
    bool prepares;
    bool fileNoted;
  };
  const struct Case kCases[] = {
      {"r\xe9"
       "f in code page bytes",
       "r\xe9"
       "f",
       false, true, false},
      {"r\xc3\xa9"
       "f in UTF-8",
       "r\xc3\xa9"
       "f",
       false, true, true},
      {"\xd0\xb6\xd0\xb4 in UTF-8", "\xd0\xb6\xd0\xb4", false, true, true},
      {"\xd0\xb6\xd0\xb4 in UTF-8, key file named in UTF-8 bytes", "\xd0\xb6\xd0\xb4", true, true,
       true},
      {"bytes that are not UTF-8 and name nothing", "\xff\xfe", false, false, false},
      {"UTF-8 that names nothing", "\xd0\xb6", false, false, false},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const struct Case* c = &kCases[i];
    if (c->keyAsUtf8Bytes) {
      SetEnvironmentVariableA("KTL_REFERENCE_KEY_FILE", keyInCyrillicUtf8);
    } else {
      SetEnvironmentVariableW(L"KTL_REFERENCE_KEY_FILE", keyInCyrillic);
    }
    char path[3 * MAX_PATH];
    snprintf(path, sizeof path, "%s/%s/", work, c->subfolder);
    const bool prepared = plugin.prepare(path);
    char* report = prepareReport(&plugin);
    const bool fileNoted = report != NULL && strstr(report, fileNote) != NULL;
    const bool keyNoted = report != NULL && strstr(report, keyNote) != NULL;
    snprintf(what, sizeof what, "%s: CS_Prepare is %s", c->name, c->prepares ? "true" : "false");
    check(prepared == c->prepares, what);
    snprintf(what, sizeof what, "%s: the report %s the UTF-8 reading of the files", c->name,
             c->fileNoted ? "notes" : "does not note");
    check(fileNoted == c->fileNoted, what);
    if (c->prepares) {
      snprintf(what, sizeof what, "%s: the report %s the UTF-8 reading of the key file", c->name,
               c->keyAsUtf8Bytes ? "notes" : "does not note");
      check(keyNoted == c->keyAsUtf8Bytes, what);
    }
    if (prepared != c->prepares || fileNoted != c->fileNoted) {
      printf("  report: %s\n", report != NULL ? report : "(none)");
    }
    free(report);
  }
  FreeLibrary(plugin.dll);
  return finish();
}

/* Bytes in use on the C runtime's heap. */
static size_t heapInUse(void) {
  _HEAPINFO entry;
  entry._pentry = NULL;
  size_t used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}

/* One cycle: load, prepare the sample when folder is not null, unload. */
static bool cycle(const char* dllPath, const char* folder) {
  Plugin plugin;
  if (!loadPlugin(dllPath, &plugin)) return false;
  bool prepared = true;
  if (folder != NULL) {
    prepared = plugin.prepare(folder);
    if (!prepared) printReport(&plugin);
  }
  return FreeLibrary(plugin.dll) != 0 && prepared;
}

/* The DLL gives back at unload what it took, but for the C++ runtime's bookkeeping of the
 * first guarded static (the processor): its threads library keeps under 1 KiB a cycle. */
static int runReload(const char* dllPath, const char* folder) {
  enum { kCycles = 20 };
  struct Case {
    const char* name;
    const char* folder;
    long long bound; /* bytes, for all cycles together */
  };
  const struct Case kCases[] = {
      {"no call between load and unload", NULL, 4096},
      {"a full preparation", folder, kCycles * 1024},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const struct Case* c = &kCases[i];
    /* The first cycle may leave what the C runtime sets up once per process. */
    bool ok = cycle(dllPath, c->folder);
    const size_t before = heapInUse();
    for (int n = 0; n < kCycles && ok; ++n) ok = cycle(dllPath, c->folder);
    const long long growth = (long long)heapInUse() - (long long)before;
    char what[200];
    snprintf(what, sizeof what, "%s: %d cycles load, run and unload", c->name, kCycles + 1);
    check(ok, what);
    snprintf(what, sizeof what,
             "%s: %d cycles grow the C runtime heap by %lld bytes in all (bound %lld)", c->name,
             kCycles, growth, c->bound);
    check(before > 0 && growth < c->bound, what);
  }
  return finish();
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "vtable") == 0 && argc == 5) return runVtable(argv[2], argv[3], argv[4]);
  if (strcmp(mode, "pure-call") == 0 && argc == 3) return runPureCall(argv[2]);
  if (strcmp(mode, "environment") == 0 && argc == 5)
    return runEnvironment(argv[2], argv[3], argv[4]);
  if (strcmp(mode, "unicode") == 0 && argc == 6)
    return runUnicode(argv[2], argv[3], argv[4], argv[5]);
  if (strcmp(mode, "reload") == 0 && argc == 4) return runReload(argv[2], argv[3]);
  fprintf(stderr,
          "usage: c_host_test vtable DLL FOLDER REQUESTS | pure-call DLL |\n"
          "       environment DLL FOLDER KEY | unicode DLL FOLDER KEY WORK | reload DLL FOLDER\n");
  return 2;
}
