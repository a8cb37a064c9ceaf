#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#if defined(_WIN32)
#define PSAPI_VERSION 2
#include "windows_headers.h"
// psapi.h needs the types windows.h declares.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>
#include <stdlib.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#endif

namespace ktl {

// The registry of temporary files for the termination handlers. A slot is free (0), being
// filled or emptied by its owner (1), or names a file to remove (2); the handler reads only
// slots in state 2, so it never sees half a name.
namespace {
constexpr std::size_t kRegistrySlots = 64;
constexpr std::size_t kRegistryPathBytes = 4096;
struct RegistrySlot {
  std::atomic<int> state{0};
  char path[kRegistryPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
RegistrySlot g_registry[kRegistrySlots];
std::atomic<int> g_signalsHeld{0};
std::atomic<bool> g_handlersInstalled{false};
}  // namespace

static void installTerminationHandlers();

bool removeOnSignal(const std::string& path) {
  installTerminationHandlers();
  if (path.size() >= kRegistryPathBytes) return false;
  for (RegistrySlot& slot : g_registry) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return true;
  }
  return false;
}

void handleTerminationSignals() { installTerminationHandlers(); }

bool removeOnSignalIfHandled(const std::string& path) {
  return g_handlersInstalled.load() && removeOnSignal(path);
}

void forgetOnSignal(const std::string& path) {
  for (RegistrySlot& slot : g_registry) {
    int expected = 2;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    if (path == slot.path) {
      slot.state.store(0);
      return;
    }
    slot.state.store(2);
  }
}

#if defined(_WIN32)

static std::string lastErrorText() {
  DWORD code = GetLastError();
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool SharedLibrary::open(const std::string& path, std::string* error) {
  // The altered search path lets the library find the DLLs that sit beside it.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = lastErrorText();
    return false;
  }
  handle_ = module;
  return true;
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

const char* pluginFileName() { return "ktl1920.dll"; }

std::string executableDirectory() {
  char path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(sizeof path));
  if (length == 0 || length >= sizeof path) return std::string();
  std::string text(path, length);
  std::string::size_type slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

char pathSeparator() { return '\\'; }

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void setBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool setEnvironment(const char* name, const std::string& value) {
  return _putenv_s(name, value.c_str()) == 0;
}

std::uint64_t peakMemoryKiB() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize / 1024;
}

std::uint64_t residentMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

std::uint64_t processId() { return GetCurrentProcessId(); }

void unsetEnvironment(const char* name) { _putenv_s(name, ""); }

std::FILE* createNewFile(const std::string& path, bool /*ownerOnly: the folder's ACL applies*/,
                         std::string* error) {
  // CREATE_NEW fails on any existing name, a link or junction included. FILE_SHARE_DELETE
  // lets the console handler delete the file while it is still open here.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = lastErrorText();
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(handle);
    *error = "cannot open a descriptor for the file";
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    *error = std::strerror(errno);
  }
  return file;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    arg.pop_back();  // the terminating NUL
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

std::FILE* createScratchFile(const std::string& folder, std::string* error) {
  static std::atomic<unsigned> counter{0};
  const std::string path = (folder.empty() ? std::string(".") : folder) + "\\ktl-scratch-" +
                           std::to_string(processId()) + "-" + std::to_string(GetTickCount64()) +
                           "-" + std::to_string(counter.fetch_add(1));
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = lastErrorText();
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
  if (fd < 0) {
    CloseHandle(handle);
    *error = "cannot open a descriptor for the file";
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w+b");
  if (file == nullptr) {
    _close(fd);
    *error = std::strerror(errno);
  }
  return file;
}

std::string createPrivateFolder(const std::string& parent, const std::string& prefix,
                                std::string* error) {
  // CreateDirectory fails on any existing name, so a folder planted in advance is never used.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    const std::string path = parent + prefix + suffix;
    if (CreateDirectoryA(path.c_str(), nullptr) != 0) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *error = lastErrorText();
  return std::string();
}

bool flushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

// Windows has no write-back to start early: FlushFileBuffers writes the whole file at the end.
bool startWriteBack(std::FILE*, std::uint64_t) { return true; }

bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = lastErrorText();
  return false;
}

void syncFolder(const std::string&) {}

static bool identifyHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
    return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return true;
}

bool identifyFile(const std::string& path, FileIdentity* identity) {
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = identifyHandle(handle, identity);
  CloseHandle(handle);
  return known;
}

bool identifyStream(std::FILE* stream, FileIdentity* identity) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && identifyHandle(handle, identity);
}

FolderLock::FolderLock(const std::string&) {}
FolderLock::~FolderLock() {}

static void removeRegistered() {
  for (RegistrySlot& slot : g_registry) {
    if (slot.state.load() == 2) DeleteFileA(slot.path);
  }
  // Folders last, once the files in them are gone.
  for (RegistrySlot& slot : g_registry) {
    if (slot.state.load() == 2) RemoveDirectoryA(slot.path);
  }
}

// Runs on a thread of its own. Returning FALSE lets the default handler end the process.
static BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // Let a set of renames finish first, for at most a few seconds.
  for (int waited = 0; g_signalsHeld.load() > 0 && waited < 300; ++waited) Sleep(10);
  removeRegistered();
  return FALSE;
}

static void installTerminationHandlers() {
  if (!g_handlersInstalled.exchange(true)) SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalsHeld::SignalsHeld() { g_signalsHeld.fetch_add(1); }
SignalsHeld::~SignalsHeld() { g_signalsHeld.fetch_sub(1); }

#else

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool SharedLibrary::open(const std::string& path, std::string* error) {
  // As dlopen takes it: a bare name is the system loader's to find (an installed
  // libktl1920.so.1), a name with a slash a file.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
    return false;
  }
  return true;
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

#if defined(__APPLE__)
const char* pluginFileName() { return "libktl1920.dylib"; }
#else
const char* pluginFileName() { return "libktl1920.so"; }
#endif

std::string executableDirectory() {
  std::string text;
#if defined(__APPLE__)
  char path[4096];
  uint32_t size = sizeof path;
  if (_NSGetExecutablePath(path, &size) != 0) return std::string();
  text = path;
#else
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  text.assign(path, static_cast<size_t>(length));
#endif
  std::string::size_type slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

char pathSeparator() { return '/'; }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void setBinaryMode(std::FILE*) {}

bool setEnvironment(const char* name, const std::string& value) {
  return setenv(name, value.c_str(), 1) == 0;
}

std::uint64_t peakMemoryKiB() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
#if defined(__APPLE__)
  return static_cast<std::uint64_t>(usage.ru_maxrss) / 1024;  // bytes there
#else
  return static_cast<std::uint64_t>(usage.ru_maxrss);
#endif
}

std::uint64_t residentMemoryBytes() {
#if defined(__linux__)
  // The second of statm's counts is the resident pages.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
  std::fclose(statm);
  const long page = sysconf(_SC_PAGESIZE);
  return read && page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
#else
  return 0;
#endif
}

std::uint64_t processId() { return static_cast<std::uint64_t>(getpid()); }

void unsetEnvironment(const char* name) { unsetenv(name); }

std::FILE* createNewFile(const std::string& path, bool ownerOnly, std::string* error) {
  // O_EXCL fails on any existing name, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        ownerOnly ? 0600 : 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* createScratchFile(const std::string& folder, std::string* error) {
  std::string path = (folder.empty() ? std::string(".") : folder) + "/ktl-scratch-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // Nameless from here on: no exit, signal or kill can leave it behind.
  ::unlink(path.c_str());
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    *error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

std::string createPrivateFolder(const std::string& parent, const std::string& prefix,
                                std::string* error) {
  std::string path = parent + prefix + "XXXXXX";
  // mkdtemp makes a new folder of mode 0700 under a name nobody else held.
  if (::mkdtemp(&path[0]) == nullptr) {
    *error = std::strerror(errno);
    return std::string();
  }
  return path;
}

bool flushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0; }

bool startWriteBack(std::FILE* file, std::uint64_t from) {
#if defined(__linux__)
  if (std::fflush(file) != 0) return false;
  // Only a start: a file that cannot be written back early (a pipe, say) still is by fsync.
  ::sync_file_range(fileno(file), static_cast<off_t>(from), 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)from;
#endif
  return true;
}

bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

static void identityOf(const struct stat& info, FileIdentity* identity) {
  identity->device = static_cast<std::uint64_t>(info.st_dev);
  identity->file = static_cast<std::uint64_t>(info.st_ino);
  identity->regular = S_ISREG(info.st_mode);
}

bool identifyFile(const std::string& path, FileIdentity* identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  identityOf(info, identity);
  return true;
}

bool identifyStream(std::FILE* stream, FileIdentity* identity) {
  struct stat info;
  if (::fstat(fileno(stream), &info) != 0) return false;
  identityOf(info, identity);
  return true;
}

FolderLock::FolderLock(const std::string& folder) {
  fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlink, rmdir, signal, sigprocmask and raise.
static void onTerminationSignal(int sig) {
  for (RegistrySlot& slot : g_registry) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  // Folders last, once the files in them are gone.
  for (RegistrySlot& slot : g_registry) {
    if (slot.state.load() == 2) ::rmdir(slot.path);
  }
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
}

static void installTerminationHandlers() {
  if (g_handlersInstalled.exchange(true)) return;
  for (const int sig : kTerminationSignals) {
    struct sigaction previous;
    // A signal ignored from the start (nohup) stays ignored.
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

namespace {
sigset_t g_maskBeforeHold;
}  // namespace

SignalsHeld::SignalsHeld() {
  if (g_signalsHeld.fetch_add(1) > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (const int sig : kTerminationSignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &g_maskBeforeHold);
}

SignalsHeld::~SignalsHeld() {
  if (g_signalsHeld.fetch_sub(1) == 1) pthread_sigmask(SIG_SETMASK, &g_maskBeforeHold, nullptr);
}

#endif

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts;
#if defined(_WIN32)
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace ktl
