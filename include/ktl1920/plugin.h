/* The grouping plug-in's boundary: what a host compiles against to load and drive it.
 *
 * Conventions of this boundary:
 *  1. Buffers are always owned by the caller and passed as (char* buffer, size_t capacity).
 *     The plug-in never allocates memory for the host and never keeps a pointer it was given.
 *  2. The JSON-producing calls return the length of the whole document. When the document and
 *     its terminating NUL fit, the result is the length plus 1. When they do not, the buffer
 *     holds the first capacity - 1 characters and a NUL, and the result is the full length
 *     (at least capacity): call again with a buffer of at least result + 1 bytes.
 *  3. CS_Process writes nothing and returns 0 when buffer is null or capacity is below 256.
 *     CS_GetSchema and CS_PrepareReport write nothing and return the full length when buffer
 *     is null or capacity is 0.
 *  4. All texts returned by the descriptive calls are static, NUL-terminated and owned by the
 *     plug-in: never free them.
 *  5. Problems with a request are reported inside the response, never by the result; a failed
 *     preparation is reported by CS_Prepare's false, and CS_PrepareReport tells why.
 *  6. No C++ exception ever leaves an export, nor an IProcessor call. A failure inside
 *     CS_Process (running out of memory, say) discards what was written and answers {}
 *     (result 3); one inside CS_GetSchema or CS_PrepareReport returns 0; CS_Prepare returns
 *     false; GetPlugin returns null only when the processor could not be built at all.
 *  7. Threads: CS_Prepare must not overlap any other call. After a successful CS_Prepare,
 *     any number of threads may call CS_Process (and CS_GetSchema) at the same time: every
 *     call keeps its state local and only reads the prepared tables.
 *  8. The reference key is read at CS_Prepare from the environment variable KTL_REFERENCE_KEY
 *     (the 16-byte key text) or, when that is unset, from the file that KTL_REFERENCE_KEY_FILE
 *     names. There is no built-in key. On Windows both are read from the process environment
 *     (GetEnvironmentVariableW), so a host may set them at any time before CS_Prepare and in
 *     any way, SetEnvironmentVariable included; the key text is taken in the ANSI code page.
 *  9. Windows file names: the folder given to CS_Prepare (and a key file name given as bytes)
 *     is taken in the ANSI code page, as the C runtime takes names. When that names no file
 *     and the bytes are valid UTF-8, they are taken as UTF-8 through the wide-character API,
 *     so a host may name any folder in UTF-8; CS_PrepareReport then notes, for each file so
 *     opened, "the file name was read as UTF-8: ..." (and "KeyNote" for the key file). A key
 *     file named in KTL_REFERENCE_KEY_FILE is opened by its wide name as set; if that names
 *     nothing, its ANSI bytes are tried as UTF-8 in the same way.
 */
#ifndef KTL1920_PLUGIN_H_
#define KTL1920_PLUGIN_H_

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(PLUGIN_BUILDING)
#define PLUGIN_API __declspec(dllexport)
#else
#define PLUGIN_API __declspec(dllimport)
#endif
#else
#define PLUGIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
/* The object behind the C exports. GetPlugin() returns the one instance; the host must not
 * delete it.
 *
 * Windows: the virtual table has four slots, in this order: 0 the destructor, 1 Process,
 * 2 GetSchema, 3 Prepare, each taking the object first and then the arguments as declared, in
 * the Windows x64 convention. That is the table a host built with Visual C++ expects, whichever
 * compiler built the DLL: Visual C++ gives a virtual destructor one slot, the "scalar deleting
 * destructor" (void* (unsigned int flags), bit 0 of flags asking for the memory to be freed),
 * and for it this header declares the virtual destructor as such. GCC and Clang targeting
 * MinGW follow another C++ ABI, which gives a virtual destructor two slots and would move
 * Process to slot 2; so for them this header declares no virtual destructor but that slot
 * itself, as ScalarDeletingDestructor, and a protected destructor, so that such a host cannot
 * delete through the pointer either. In the DLL built with MinGW, slot 0 destroys nothing and
 * frees nothing: the plug-in owns the one processor, and a host that deletes it anyway (a
 * Visual C++ host compiled with `delete plugin`) leaves it working. The DLL also exports the
 * class's members under the names Visual C++ gives them (??0IProcessor@@QEAA@XZ and so on),
 * so such a host can link against them as well.
 *
 * Linux: the class follows the usual C++ ABI of its compilers, a virtual destructor (two slots
 * there) and the three operations after it; hosts built with GCC or Clang share that ABI with
 * the library. */
#if defined(_WIN32) && !defined(_MSC_VER)
#define PLUGIN_SCALAR_DELETING_DESTRUCTOR_SLOT 1
#endif

class PLUGIN_API IProcessor {
 public:
  IProcessor();
  IProcessor(const IProcessor& other);
#if defined(PLUGIN_SCALAR_DELETING_DESTRUCTOR_SLOT)
  /* Slot 0, as Visual C++ calls a virtual destructor: returns this. IProcessor's own version
   * destroys and frees nothing; a class whose objects a host may delete overrides it. */
  virtual void* ScalarDeletingDestructor(unsigned int flags);
#else
  virtual ~IProcessor();
#endif
  /* Copies nothing: an IProcessor has no state of its own. */
  IProcessor& operator=(const IProcessor& other);

  virtual int Process(int reserved, const char* request, char* buffer, size_t capacity) = 0;
  virtual int GetSchema(char* buffer, size_t capacity) = 0;
  virtual bool Prepare(const char* folder) = 0;

#if defined(PLUGIN_SCALAR_DELETING_DESTRUCTOR_SLOT)
 protected:
  ~IProcessor();
#endif
};

extern "C" {
#else
typedef struct IProcessor IProcessor;
#endif

/* Filled by Info(): 40 bytes on a 64-bit platform. The texts are static. */
typedef struct PluginInfo {
  int version[2]; /* {1, 0}: CS_VersionMjr, CS_VersionMnr; as one little-endian 64-bit value, 1 */
  const char* name;
  const char* type;
  const char* protocol;
  const char* description;
} PluginInfo;

PLUGIN_API const char* CS_PluginName(void);     /* "KTL_1920" */
PLUGIN_API int CS_VersionMjr(void);             /* 1 */
PLUGIN_API int CS_VersionMnr(void);             /* 0 */
PLUGIN_API const char* CS_ProtocolFormat(void); /* "JSON" */
PLUGIN_API const char* CS_Description(void);    /* "KTL 2019/20 Planning Tool" */

/* Writes the schema document: the grouping modes registered now, with their fields. */
PLUGIN_API int CS_GetSchema(char* buffer, size_t capacity);

/* Loads the six reference files from folder, which is used as a plain prefix of their names
 * (so it ends with a path separator), and initialises the modes. True when everything loaded
 * and both modes initialised. A null folder gives false. */
PLUGIN_API bool CS_Prepare(const char* folder);

/* Groups one spell: request is a NUL-terminated JSON request; the response goes to buffer. */
PLUGIN_API int CS_Process(int reserved, const char* request, char* buffer, size_t capacity);

/* Writes a JSON report of the last CS_Prepare: each reference file in load order with what it
 * gave (a file that could not be opened, was refused or does not decrypt to text also has
 * "Path", as tried, and "Problem"), the load's "Error" (the cause: a file that could not be
 * opened, a folder without its final separator, a key that is probably wrong) and each mode's
 * initialisation. Never contains key material. Buffer and result rules as for CS_GetSchema. */
PLUGIN_API int CS_PrepareReport(char* buffer, size_t capacity);

/* Groups one spell as CS_Process does and answers {"Response": R, "Trace": T}, where R is
 * CS_Process's response to the same request, byte for byte, and T tells why: per episode the
 * validation failures, the procedure codes weighed for the dominant procedure ("Rank" values
 * compared), each trigger key with its gated groups and rows, every rule set evaluated with
 * its rules (type, item, positions, threshold, list, outcome "held", "failed" or "not run")
 * or why it was not ("not a candidate": its first rule cannot hold; "not reached"; "key
 * already decided"), the service lines chosen, the dominant service line's candidates
 * ("Priority" values compared, the tie rule) and the NPoC looked up; then the same for the
 * spell. For a request that cannot be read, R is {} and T names the problem. Buffer, result
 * and thread rules as for CS_Process; a trace is far longer than its response. */
PLUGIN_API int CS_ProcessTrace(int reserved, const char* request, char* buffer, size_t capacity);

/* 11. On Windows, <windows.h> declares a GetVersion of its own: a host keeps its
 * LoadLibrary/GetProcAddress code in a file that does not include this header. */
PLUGIN_API int GetVersion(void);
PLUGIN_API PluginInfo* Info(PluginInfo* info); /* fills *info and returns info; NULL gives NULL */

/* The one processor object, built on first use (see 6 for the only null). */
PLUGIN_API IProcessor* GetPlugin(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KTL1920_PLUGIN_H_ */
