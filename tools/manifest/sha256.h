// SHA-256 of byte streams and files, for the manifests that sign off a reference folder.
#ifndef TOOLS_MANIFEST_SHA256_H_
#define TOOLS_MANIFEST_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ktl {

// Streaming SHA-256: update with the bytes in any pieces, then finish once. A finished hash
// must not be updated again (it asserts); reset starts over.
class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  Sha256() { reset(); }
  void reset();
  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_;
  std::size_t pendingSize_ = 0;
  std::uint64_t totalBytes_ = 0;
  bool finished_ = false;
};

// Lower-case hex of a digest (64 characters).
std::string toHex(const Sha256::Digest& digest);

// The lower-case hex SHA-256 of bytes.
std::string sha256Hex(std::string_view bytes);

// The size and SHA-256 of a file, read in chunks so that a large file is never held whole.
struct FileDigest {
  bool opened = false;  // false: missing or unreadable, and nothing else is set
  bool readFailed = false;
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hex
};
FileDigest digestFile(const std::string& path);

}  // namespace ktl

#endif  // TOOLS_MANIFEST_SHA256_H_
