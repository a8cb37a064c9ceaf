// Fuzzes EncryptedCsvReader on file bytes, with both option sets. The first input byte
// chooses how the rest becomes the file: as it stands (so the plain text is whatever the key
// makes of it), or as plain text that is encrypted first, block by block, so that the fuzzer
// steers the dialect; a trailing partial block stays as given either way.
// Property: the records equal those of a plain reading of the whole decrypted text, however
// the 4096-byte chunks cut it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reference/blowfish.h"
#include "reference/encrypted_csv_reader.h"
#include "reference/reference_fixture.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr std::string_view kKey = ktl::kFixtureKey;

using Records = std::vector<std::vector<std::string>>;

std::string transform(std::string bytes, bool encrypt) {
  ktl::Blowfish cipher;
  cipher.setKey(reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size());
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  if (encrypt) {
    cipher.encryptBuffer(data, data, bytes.size());
  } else {
    cipher.decryptBuffer(data, data, bytes.size());
  }
  return bytes;
}

// The dialect applied to the whole plain text at once.
Records readWhole(const std::string& plain, const ktl::CsvOptions& options) {
  std::size_t position = 0;
  if (options.skipHeader) {
    const std::size_t lf = plain.find('\n');
    position = lf == std::string::npos ? plain.size() : lf + 1;
  }
  Records records;
  for (;;) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    bool complete = false;
    while (position < plain.size() && !complete) {
      const char c = plain[position++];
      if (c == options.quote) {
        quoted = !quoted;
      } else if (quoted) {
        fields.back().push_back(c);
      } else if (c == options.separator) {
        fields.emplace_back();
      } else if (c == '\n') {
        complete = true;
      } else {
        fields.back().push_back(c);
      }
    }
    if (!complete) {
      if (!fields.back().empty()) records.push_back(std::move(fields));
      return records;
    }
    records.push_back(std::move(fields));
  }
}

Records readChunked(const std::string& path, const ktl::CsvOptions& options) {
  ktl::EncryptedCsvReader reader;
  FUZZ_ASSERT(reader.open(path, kKey, options));
  Records records;
  for (;;) {
    const std::int32_t count = reader.readRecord();
    FUZZ_ASSERT(count >= 0);
    FUZZ_ASSERT(static_cast<std::size_t>(count) == (count == 0 ? 0 : reader.fields().size()));
    if (count == 0) break;
    records.push_back(reader.fields());
  }
  // The end of the data stays the end.
  FUZZ_ASSERT(reader.readRecord() == 0);
  return records;
}

// Removed, with the file in it, when the run ends.
ktl::ScratchFolder& scratch() {
  static ktl::ScratchFolder folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const bool encryptFirst = (data[0] & 1) != 0;
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t whole = payload.size() - payload.size() % ktl::Blowfish::kBlockSize;

  std::string file = payload;
  std::string plain = payload.substr(0, whole);
  if (encryptFirst) {
    file = transform(plain, true) + payload.substr(whole);
  } else {
    plain = transform(plain, false);
  }
  const std::string path = scratch().file("input.csv.enc");
  ktl::writeRawFile(path, file);

  for (const ktl::CsvOptions& options : {ktl::kStandardCsv, ktl::kHeaderCsv}) {
    FUZZ_ASSERT(readChunked(path, options) == readWhole(plain, options));
  }
  return 0;
}
