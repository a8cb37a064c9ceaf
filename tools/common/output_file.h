// The files the tools write and read whole: an output file written under a temporary name
// beside its final one and renamed only when it is complete, so that an interrupted run never
// leaves a file that looks complete, and the checks that keep an output off the input.
#ifndef TOOLS_COMMON_OUTPUT_FILE_H_
#define TOOLS_COMMON_OUTPUT_FILE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace ktl {
namespace cli {

class OutputFile {
 public:
  OutputFile() = default;
  // Removes the temporary file unless commit() has succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path + ".partial" for writing, or standard output when path is "-" (which is then
  // written straight away and needs no rename). A link is followed to its target; a target
  // that is a device or a pipe is written straight away too. False with the reason in *error.
  bool open(const std::string& path, std::string* error);
  // False once any write has failed (a full disk, say); the error is kept for commit().
  bool write(std::string_view text);
  // Flushes, closes and renames the file to its final name.
  bool commit(std::string* error);

  const std::string& path() const { return path_; }
  std::string temporaryPath() const { return path_ + ".partial"; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool toStdout_ = false;
  bool direct_ = false;
  bool failed_ = false;
  bool committed_ = false;
};

// True when a and b name one existing file (through links, or two spellings of one path).
bool samePath(const std::string& a, const std::string& b);
// Also true for two names of one file that does not exist yet.
bool sameTarget(const std::string& a, const std::string& b);

// Reads the whole of the file at path into *bytes. False when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string* bytes);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_COMMON_OUTPUT_FILE_H_
