// Opening the files the plug-in reads at preparation, the reference files and the key file:
// only a regular file is read. A FIFO, a device or a folder is refused at once (a FIFO is
// never waited on), and so is a file above a size limit, so that a wrong name can neither
// hang a preparation nor make it read without end.
#ifndef REFERENCE_REFERENCE_FILE_H_
#define REFERENCE_REFERENCE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace ktl {

// The largest reference file read: far above any real reference set, low enough that a
// wrongly named file cannot take the machine's memory.
inline constexpr std::uint64_t kMaxReferenceFileSize = std::uint64_t{512} << 20;

// The size limit as text, e.g. "512 MiB".
std::string describeSize(std::uint64_t bytes);

// Opens path (links followed) for binary reading when it is a regular file of at most maxSize
// bytes. Otherwise returns null and sets problem to why, as words that follow the file's
// name: "does not exist", "is a FIFO (named pipe), not a regular file", "has 600000000 bytes,
// above the limit of 512 MiB". The caller closes the file. On Windows path is taken in the
// ANSI code page, or else as UTF-8 (reference/windows_path.h); *readAsUtf8, when given, says
// whether the UTF-8 reading opened it (always false elsewhere).
std::FILE* openRegularFile(const std::string& path, std::uint64_t maxSize, std::string& problem,
                           bool* readAsUtf8 = nullptr);

// The same check for a file opened by other means: true when file is a regular file of at
// most maxSize bytes; otherwise false with problem set as above.
bool isRegularFileWithin(std::FILE* file, std::uint64_t maxSize, std::string& problem);

}  // namespace ktl

#endif  // REFERENCE_REFERENCE_FILE_H_
