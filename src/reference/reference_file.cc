#include "reference/reference_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>

#include "reference/windows_path.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ktl {

std::string describeSize(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

static std::string describeOpenError(int error) {
  if (error == ENOENT || error == ENOTDIR) return "does not exist";
  if (error == EACCES) return "cannot be read (permission denied)";
  return std::string("cannot be opened (") + std::strerror(error) + ")";
}

static std::string describeTooLarge(std::uint64_t size, std::uint64_t maxSize) {
  return "has " + std::to_string(size) + " bytes, above the limit of " + describeSize(maxSize);
}

static std::string describeKind(unsigned mode) {
  if ((mode & S_IFMT) == S_IFDIR) return "is a folder, not a file";
#if defined(S_IFIFO)
  if ((mode & S_IFMT) == S_IFIFO) return "is a FIFO (named pipe), not a regular file";
#endif
#if defined(S_IFCHR)
  if ((mode & S_IFMT) == S_IFCHR) return "is a character device, not a regular file";
#endif
#if defined(S_IFBLK)
  if ((mode & S_IFMT) == S_IFBLK) return "is a block device, not a regular file";
#endif
#if defined(S_IFSOCK)
  if ((mode & S_IFMT) == S_IFSOCK) return "is a socket, not a regular file";
#endif
  return "is not a regular file";
}

#if defined(_WIN32)

bool isRegularFileWithin(std::FILE* file, std::uint64_t maxSize, std::string& problem) {
  const int descriptor = _fileno(file);
  // Reading a console, a printer port or a pipe could wait for ever or never end.
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
  if (type == FILE_TYPE_CHAR) {
    problem = "is a character device, not a regular file";
    return false;
  }
  if (type == FILE_TYPE_PIPE) {
    problem = "is a pipe, not a regular file";
    return false;
  }
  struct _stat64 status {};
  if (type != FILE_TYPE_DISK || _fstat64(descriptor, &status) != 0 ||
      (status.st_mode & S_IFMT) != S_IFREG) {
    problem = type == FILE_TYPE_DISK ? describeKind(status.st_mode) : "is not a regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(status.st_size) > maxSize) {
    problem = describeTooLarge(static_cast<std::uint64_t>(status.st_size), maxSize);
    return false;
  }
  return true;
}

std::FILE* openRegularFile(const std::string& path, std::uint64_t maxSize, std::string& problem,
                           bool* readAsUtf8) {
  struct _stat64 status {};
  if (_stat64(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) != S_IFREG) {
    problem = describeKind(status.st_mode);
    return nullptr;
  }
  // Others may hold the file open; reading must not lock them out, nor they us.
  PathReading reading = PathReading::CodePage;
  errno = 0;
  std::FILE* file = openSharedForReading(path, &reading);
  if (file == nullptr) {
    problem = describeOpenError(errno != 0 ? errno : ENOENT);
    return nullptr;
  }
  if (readAsUtf8 != nullptr) *readAsUtf8 = reading == PathReading::Utf8;
  if (!isRegularFileWithin(file, maxSize, problem)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

#else

static bool isRegularDescriptorWithin(int descriptor, std::uint64_t maxSize, std::string& problem) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    problem = describeOpenError(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = describeKind(static_cast<unsigned>(status.st_mode));
    return false;
  }
  if (static_cast<std::uint64_t>(status.st_size) > maxSize) {
    problem = describeTooLarge(static_cast<std::uint64_t>(status.st_size), maxSize);
    return false;
  }
  return true;
}

bool isRegularFileWithin(std::FILE* file, std::uint64_t maxSize, std::string& problem) {
  return isRegularDescriptorWithin(::fileno(file), maxSize, problem);
}

std::FILE* openRegularFile(const std::string& path, std::uint64_t maxSize, std::string& problem,
                           bool* readAsUtf8) {
  if (readAsUtf8 != nullptr) *readAsUtf8 = false;
  // The kind is told before opening, since opening a FIFO for reading waits for a writer.
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    problem = describeOpenError(errno);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = describeKind(static_cast<unsigned>(status.st_mode));
    return nullptr;
  }
  // The name may have been replaced since: open without waiting, then look again at what was
  // opened, and only then read normally.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    problem = describeOpenError(errno);
    return nullptr;
  }
  if (!isRegularDescriptorWithin(descriptor, maxSize, problem)) {
    ::close(descriptor);
    return nullptr;
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    problem = describeOpenError(errno);
    ::close(descriptor);
    return nullptr;
  }
  std::FILE* file = ::fdopen(descriptor, "rb");
  if (file == nullptr) {
    problem = describeOpenError(errno);
    ::close(descriptor);
  }
  return file;
}

#endif

}  // namespace ktl
