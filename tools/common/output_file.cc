#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ktl {
namespace cli {

OutputFile::~OutputFile() {
  if (toStdout_ || committed_) return;
  if (file_ != nullptr) std::fclose(file_);
  if (!path_.empty() && !direct_) {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath(), ignored);
  }
}

bool OutputFile::open(const std::string& path, std::string* error) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    return true;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // A link is written through, so the link stays and its target gets the output.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path target = fs::read_symlink(path, ec);
    if (target.is_relative()) target = fs::path(path).parent_path() / target;
    if (!ec) path_ = target.lexically_normal().string();
  }
  const fs::file_status status = fs::status(path_, ec);
  if (fs::is_directory(status)) {
    *error = path_ + " is a folder: name a file to write";
    return false;
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe (/dev/null, a FIFO) cannot be replaced by a rename: write to it.
    direct_ = true;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      *error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  file_ = std::fopen(temporaryPath().c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write " + temporaryPath() + ": " + std::strerror(errno) +
             " (check that the folder exists and is writable)";
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  return true;
}

bool OutputFile::write(std::string_view text) {
  if (failed_ || file_ == nullptr) return false;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    failed_ = true;
  return !failed_;
}

bool OutputFile::commit(std::string* error) {
  const std::string shown = toStdout_ ? "standard output" : direct_ ? path_ : temporaryPath();
  if (file_ == nullptr) {
    *error = "nothing was opened for " + path_;
    return false;
  }
  bool ok = !failed_ && std::fflush(file_) == 0;
  if (!toStdout_) {
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
  }
  if (!ok) {
    *error = "writing " + shown + " failed (is the disk full?)";
    return false;
  }
  if (toStdout_) return true;
  if (direct_) {
    committed_ = true;
    return true;
  }
  std::error_code renameError;
  std::filesystem::rename(temporaryPath(), path_, renameError);
  if (renameError) {
    *error = "cannot rename " + temporaryPath() + " to " + path_ + ": " + renameError.message();
    return false;
  }
  committed_ = true;
  return true;
}

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

bool sameTarget(const std::string& a, const std::string& b) {
  if (samePath(a, b)) return true;
  std::error_code errorA;
  std::error_code errorB;
  const auto absoluteA = std::filesystem::absolute(a, errorA).lexically_normal();
  const auto absoluteB = std::filesystem::absolute(b, errorB).lexically_normal();
  return !errorA && !errorB && absoluteA == absoluteB;
}

bool readWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  *bytes = std::move(content).str();
  return true;
}

}  // namespace cli
}  // namespace ktl
