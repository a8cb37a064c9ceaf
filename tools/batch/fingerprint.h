// The fingerprint of a reference folder: a SHA-1 over its six reference files, in load order,
// so that a summary says exactly which reference data grouped a run.
#ifndef TOOLS_BATCH_FINGERPRINT_H_
#define TOOLS_BATCH_FINGERPRINT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ktl {
namespace batch {

// The reference files a folder must hold, in the order the plug-in loads them.
const std::array<const char*, 6>& referenceFileNames();

struct ReferenceFile {
  std::string name;
  bool found = false;
  bool notRegular = false;  // there, but a folder, a FIFO or a device: not read
  std::uint64_t bytes = 0;
  std::string sha1;  // hex, of the file's bytes
};

struct ReferenceFingerprint {
  std::vector<ReferenceFile> files;
  // Hex SHA-1 over the lines "NAME SHA1\n" of the six files in load order, so it can be checked
  // with sha1sum; empty unless every file was found.
  std::string sha1;
  bool complete() const { return !sha1.empty(); }
};

// folder ends with a path separator.
ReferenceFingerprint fingerprintReferenceFolder(const std::string& folder);

// The fingerprint of files hashed already, given in load order: sha1 is set when all were found.
ReferenceFingerprint fingerprintOfFiles(std::vector<ReferenceFile> files);

// SHA-1 of bytes given in pieces, for files hashed while they are copied; hex() once, at the end.
class Sha1Hasher {
 public:
  Sha1Hasher();
  ~Sha1Hasher();
  Sha1Hasher(const Sha1Hasher&) = delete;
  Sha1Hasher& operator=(const Sha1Hasher&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hex SHA-1 of a text, for tests and small inputs.
std::string sha1Hex(const std::string& text);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_FINGERPRINT_H_
