// The few operating-system services ktl needs, behind one interface for POSIX and Windows:
// loading a shared library, finding the running executable, the terminal and the environment.
#ifndef TOOLS_COMMON_PLATFORM_H_
#define TOOLS_COMMON_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace ktl {
namespace cli {

// A shared library opened with dlopen or LoadLibrary. Closed by the destructor; the symbols
// looked up in it must not be used after that.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  // Owns an OS handle: copying would close it twice.
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library at path. False on failure, with the system's reason in *error.
  bool open(const std::string& path, std::string* error);
  // The address of the exported name, or null when the library does not export it.
  void* symbol(const char* name) const;
  bool isOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// The file name of the plug-in on this platform ("libktl1920.so", "ktl1920.dll").
const char* pluginFileName();
// The folder that holds the running executable, with a trailing separator; empty if unknown.
std::string executableDirectory();
// The path separator that ends a folder name on this platform.
char pathSeparator();

bool isTerminal(std::FILE* stream);
// Switches a standard stream to binary mode, so that output is byte for byte the same on
// every platform (no newline translation on Windows).
void setBinaryMode(std::FILE* stream);
// Sets an environment variable for this process and the libraries it loads.
bool setEnvironment(const char* name, const std::string& value);
// The process's peak resident memory in KiB, or 0 when the platform does not tell.
std::uint64_t peakMemoryKiB();
std::uint64_t processId();
// The current time as UTC text, e.g. "2024-05-01T12:34:56Z".
std::string utcNow();

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_COMMON_PLATFORM_H_
