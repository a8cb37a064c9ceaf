#include "batch/reference_copy.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "manifest/sha256.h"
#include "platform.h"
#include "util/in_parallel.h"
#include "util/path_text.h"

namespace ktl {
namespace batch {

namespace fs = std::filesystem;

ReferenceCopy::~ReferenceCopy() { remove(); }

// Copies from to a new file at path, hashing what it reads; the outcome goes into *file.
// False with a message when the copy cannot be written; a source that cannot be read is noted
// in *file, not an error.
static bool copyHashed(const std::string& from, const std::string& path, ReferenceCopy::File* file,
                       bool* written, std::string* error) {
  std::error_code ec;
  // Only a regular file is read: opening a FIFO would wait for a writer for ever.
  const fs::file_status status = fs::status(fsPath(from), ec);
  if (!fs::exists(status)) return true;
  if (!fs::is_regular_file(status)) {
    file->read.found = ReadFile::Found::NotRegular;
    return true;
  }
  file->read.found = ReadFile::Found::Regular;
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return true;
  file->read.digest.opened = true;
  std::string why;
  std::FILE* out = createNewFile(path, true, &why);
  if (out == nullptr) {
    std::fclose(in);
    *error = "cannot copy " + from + " to " + path + ": " + why;
    return false;
  }
  *written = true;
  removeOnSignalIfHandled(path);
  Sha1Hasher sha1;
  Sha256 sha256;
  std::vector<char> chunk(1 << 16);
  std::size_t got = 0;
  bool wrote = true;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    sha1.update(chunk.data(), got);
    sha256.update(chunk.data(), got);
    file->read.digest.bytes += got;
    wrote = wrote && std::fwrite(chunk.data(), 1, got, out) == got;
  }
  file->read.digest.readFailed = std::ferror(in) != 0;
  std::fclose(in);
  wrote = std::fclose(out) == 0 && wrote;
  file->sha1 = sha1.hex();
  file->read.digest.sha256 = toHex(sha256.finish());
  if (!wrote) *error = "cannot copy " + from + " to " + path + ": the copy could not be written";
  return wrote;
}

bool ReferenceCopy::make(const std::string& folder, const std::vector<std::string>& names,
                         std::string* error) {
  remove();
  std::error_code ec;
  std::string parent = fsName(fs::temp_directory_path(ec));
  if (ec || parent.empty()) parent = ".";
  if (parent.back() != '/' && parent.back() != pathSeparator()) parent.push_back(pathSeparator());
  std::string why;
  const std::string made = createPrivateFolder(parent, "ktl-reference-", &why);
  if (made.empty()) {
    *error = "cannot make a private folder in " + parent + " for the reference files: " + why;
    return false;
  }
  removeOnSignalIfHandled(made);
  folder_ = made + pathSeparator();
  files_.assign(names.size(), File());
  std::vector<char> written(names.size(), 0);
  std::vector<std::string> errors(names.size());
  // Each file is copied on a thread of its own, so the largest alone sets the time it takes.
  forEachInParallel(names.size(), names.size(), [&](std::size_t i) {
    files_[i].read.name = names[i];
    bool wrote = false;
    copyHashed(folder + names[i], folder_ + names[i], &files_[i], &wrote, &errors[i]);
    written[i] = wrote ? 1 : 0;
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (written[i] != 0) copied_.push_back(folder_ + names[i]);
  }
  for (const std::string& problem : errors) {
    if (problem.empty()) continue;
    *error = problem;
    remove();
    return false;
  }
  return true;
}

ReferenceFingerprint ReferenceCopy::fingerprint() const {
  std::vector<ReferenceFile> files;
  for (const char* name : referenceFileNames()) {
    ReferenceFile entry;
    entry.name = name;
    for (const File& file : files_) {
      if (file.read.name != name) continue;
      entry.notRegular = file.read.found == ReadFile::Found::NotRegular;
      entry.found = file.read.digest.opened && !file.read.digest.readFailed;
      entry.bytes = file.read.digest.bytes;
      entry.sha1 = file.sha1;
    }
    files.push_back(entry);
  }
  return fingerprintOfFiles(std::move(files));
}

std::vector<ReadFile> ReferenceCopy::readFiles() const {
  std::vector<ReadFile> read;
  for (const File& file : files_) read.push_back(file.read);
  return read;
}

void ReferenceCopy::remove() {
  for (const std::string& path : copied_) {
    std::error_code ignored;
    fs::remove(fsPath(path), ignored);
    forgetOnSignal(path);
  }
  copied_.clear();
  if (!folder_.empty()) {
    const std::string made = folder_.substr(0, folder_.size() - 1);
    std::error_code ignored;
    fs::remove(fsPath(made), ignored);
    forgetOnSignal(made);
    folder_.clear();
  }
}

}  // namespace batch
}  // namespace ktl
