#include "batch/fingerprint.h"

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

#include "util/in_parallel.h"
#include "util/path_text.h"

namespace ktl {
namespace batch {

const std::array<const char*, 6>& referenceFileNames() {
  static const std::array<const char*, 6> kNames = {
      "ValidationLists.csv.enc",   "Lists.csv.enc",
      "RuleDefs.csv.enc",          "TriggerAndRulesToHrg.csv.enc",
      "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc"};
  return kNames;
}

using Sha1 = boost::uuids::detail::sha1;

// Older Boost gives the digest as five 32-bit words, newer Boost as twenty bytes.
static std::string hexDigest(Sha1& hash) {
  Sha1::digest_type digest;
  hash.get_digest(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  using Element = std::remove_reference_t<decltype(digest[0])>;
  constexpr std::size_t kCount = sizeof(digest) / sizeof(digest[0]);
  for (std::size_t i = 0; i < kCount; ++i) {
    const unsigned long word = static_cast<unsigned long>(digest[i]);
    for (int shift = static_cast<int>(sizeof(Element)) * 8 - 4; shift >= 0; shift -= 4)
      text.push_back(kHex[(word >> shift) & 0xF]);
  }
  return text;
}

std::string sha1Hex(const std::string& text) {
  Sha1 hash;
  hash.process_bytes(text.data(), text.size());
  return hexDigest(hash);
}

struct Sha1Hasher::State {
  Sha1 hash;
};
Sha1Hasher::Sha1Hasher() : state_(new State) {}
Sha1Hasher::~Sha1Hasher() = default;
void Sha1Hasher::update(const void* data, std::size_t size) {
  state_->hash.process_bytes(data, size);
}
std::string Sha1Hasher::hex() { return hexDigest(state_->hash); }

ReferenceFingerprint fingerprintOfFiles(std::vector<ReferenceFile> files) {
  ReferenceFingerprint result;
  result.files = std::move(files);
  std::string manifest;
  bool complete = true;
  for (const ReferenceFile& file : result.files) {
    complete = complete && file.found;
    manifest += file.name + " " + file.sha1 + "\n";
  }
  if (complete) result.sha1 = sha1Hex(manifest);
  return result;
}

ReferenceFingerprint fingerprintReferenceFolder(const std::string& folder) {
  ReferenceFingerprint result;
  const auto& names = referenceFileNames();
  result.files.resize(names.size());
  // Each file is hashed on a thread of its own, so the largest alone sets the time it takes.
  forEachInParallel(names.size(), names.size(), [&](std::size_t i) {
    const char* name = names[i];
    ReferenceFile& file = result.files[i];
    file.name = name;
    // Only a regular file is read: opening a FIFO would wait for a writer for ever.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(fsPath(folder + name), ec);
    file.notRegular = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    std::FILE* in = file.notRegular ? nullptr : std::fopen((folder + name).c_str(), "rb");
    if (in != nullptr) {
      Sha1 hash;
      std::vector<char> chunk(1 << 16);
      std::size_t got = 0;
      while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        hash.process_bytes(chunk.data(), got);
        file.bytes += got;
      }
      file.found = std::ferror(in) == 0;
      std::fclose(in);
      file.sha1 = hexDigest(hash);
    }
  });
  return fingerprintOfFiles(std::move(result.files));
}

}  // namespace batch
}  // namespace ktl
