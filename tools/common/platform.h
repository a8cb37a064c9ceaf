// The few operating-system services ktl needs, behind one interface for POSIX and Windows:
// loading a shared library, finding the running executable, the terminal and the environment,
// and the file services that let an output be written whole or not at all.
#ifndef TOOLS_COMMON_PLATFORM_H_
#define TOOLS_COMMON_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ktl {


// A shared library opened with dlopen or LoadLibrary. Closed by the destructor; the symbols
// looked up in it must not be used after that.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  // Owns an OS handle: copying would close it twice.
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library at path. A name without a path separator is looked up as the system's
  // loader looks up libraries (its search path, and on Windows the usual DLL folders); write
  // ./NAME for a file in the current folder. False on failure, with the system's reason in
  // *error.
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
// The process's resident memory now in bytes, or 0 when the platform does not tell.
std::uint64_t residentMemoryBytes();
std::uint64_t processId();
// The current time as UTC text, e.g. "2024-05-01T12:34:56Z".
std::string utcNow();
// Removes an environment variable from this process (and the libraries it loads).
void unsetEnvironment(const char* name);

// Creates path as a new file and opens it for writing. Fails when anything already has that
// name, a link included, so nothing is ever written through a link planted there. ownerOnly
// gives mode 0600; otherwise 0666 less the umask. Null on failure, with the reason in *error.
std::FILE* createNewFile(const std::string& path, bool ownerOnly, std::string* error);
// The arguments after the program's name, in UTF-8. On Windows they are read again as UTF-16
// from the process's command line, since argv holds them in the ANSI code page, which cannot
// spell every folder name; the programs' manifest makes the narrow file functions take UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Creates a file for scratch data in folder, open for writing and reading ("w+b"), that is gone
// once it is closed or the process ends however it ends: on POSIX its name is removed at once,
// on Windows it is deleted on close. Null with the reason in *error.
std::FILE* createScratchFile(const std::string& folder, std::string* error);
// Creates a new folder parent + prefix + a unique suffix that only this user may enter (mode
// 0700 on POSIX; on Windows the parent's ACL, normally the user's own temporary folder) and
// returns its path, without a trailing separator. parent ends with a separator. Empty on
// failure, with the reason in *error.
std::string createPrivateFolder(const std::string& parent, const std::string& prefix,
                                std::string* error);
// Writes what the stream holds and asks the system to put it on disk (fsync,
// FlushFileBuffers). False when either fails.
bool flushToDisk(std::FILE* file);
// Writes what the stream holds and has the system start putting the file's bytes from offset
// from onwards on disk, without waiting for them, so that flushToDisk at the end finds little
// left to wait for. Only where the system offers it (Linux); elsewhere it does nothing. False
// when the stream's write fails.
bool startWriteBack(std::FILE* file, std::uint64_t from);
// Renames from to to, replacing what to names (a link there is replaced, never followed).
// False with the reason in *error.
bool replaceFile(const std::string& from, const std::string& to, std::string* error);
// Puts the folder's entries (a rename into it) on disk: fsync of the folder on POSIX; on
// Windows replaceFile already writes through, so this does nothing.
void syncFolder(const std::string& folder);

// Which file a name or a stream is: the device and the file's number on it (the volume serial
// and file index on Windows).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool regular = false;  // a regular file, not a folder, device, pipe or terminal
  bool operator==(const FileIdentity& other) const {
    return device == other.device && file == other.file;
  }
};
// The identity of what path names, after following every link. False when it does not exist.
bool identifyFile(const std::string& path, FileIdentity* identity);
// The identity of what an open standard stream is connected to. False when it cannot be told.
bool identifyStream(std::FILE* stream, FileIdentity* identity);

// Holds an exclusive lock on a folder while alive, so that two ktl processes replacing files
// in one folder take turns (flock on the folder). On Windows it does nothing: there the
// replacement of one file is still whole, but two runs on one output set may interleave.
class FolderLock {
 public:
  // Waits for the lock on folder. Without the lock (a folder that cannot be opened) the
  // object still exists and holds nothing.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  // Owns an open folder handle: copying would unlock twice.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Temporary files that a termination signal (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C,
// Ctrl-Break and closing the console) removes before the process ends as the signal would end
// it. The registry is a fixed table written with atomics, so the handler only reads it and
// calls unlink (and, after every file, removes the empty folders registered, so a private
// folder goes with the files in it). Installs the handlers on first use. False when the table is
// full (the file is then only removed by its owner).
bool removeOnSignal(const std::string& path);
// Installs those handlers now, for a program that handles the signals from its start (ktl).
void handleTerminationSignals();
// removeOnSignal, but only in a process whose handlers are installed already: a library loaded
// by a host that handles these signals itself (a database server) must not take them over.
// False when path was not registered.
bool removeOnSignalIfHandled(const std::string& path);
// Takes path out of the registry (it was renamed or removed by its owner).
void forgetOnSignal(const std::string& path);
// Defers termination signals while alive, so that a set of renames is never cut halfway; a
// signal that arrived meanwhile takes effect when the last holder ends. On Windows the console
// handler waits instead.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace ktl

#endif  // TOOLS_COMMON_PLATFORM_H_
