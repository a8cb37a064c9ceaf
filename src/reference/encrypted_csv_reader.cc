#include "reference/encrypted_csv_reader.h"

#include <cstring>

#if defined(_WIN32)
#include "reference/windows_path.h"
#endif

namespace ktl {

static std::FILE* openForSharedReading(const std::string& path, bool* readAsUtf8) {
#if defined(_WIN32)
  // Deployment tools may hold the files open; reading must not lock them out, nor they us.
  PathReading reading = PathReading::CodePage;
  std::FILE* file = openSharedForReading(path, &reading);
  *readAsUtf8 = reading == PathReading::Utf8;
  return file;
#else
  *readAsUtf8 = false;
  return std::fopen(path.c_str(), "rb");
#endif
}

EncryptedCsvReader::~EncryptedCsvReader() {
  if (file_ != nullptr) std::fclose(file_);
  // The chunk holds plain text of a protected file.
  volatile unsigned char* bytes = chunk_;
  for (std::int32_t i = 0; i < kChunkSize; ++i) bytes[i] = 0;
}

bool EncryptedCsvReader::open(const std::string& path, std::string_view key,
                              const CsvOptions& options) {
  if (key.empty() || file_ != nullptr) return false;
  cipher_.setKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  options_ = options;
  position_ = 0;
  length_ = 0;
  file_ = openForSharedReading(path, &pathReadAsUtf8_);
  if (file_ == nullptr) return false;
  if (options_.skipHeader) {
    while (readChunk()) {
      const void* lf = std::memchr(chunk_, '\n', static_cast<std::size_t>(length_));
      if (lf != nullptr) {
        position_ = static_cast<std::int32_t>(static_cast<const unsigned char*>(lf) - chunk_) + 1;
        break;
      }
      position_ = length_;
    }
  }
  return true;
}

bool EncryptedCsvReader::readChunk() {
  position_ = 0;
  length_ = 0;
  bytesRead_ = 0;
  if (failed_ || file_ == nullptr) return false;
  std::size_t got = std::fread(chunk_, 1, sizeof chunk_, file_);
  // A short read is the end of the file or an error; either way the data ends here.
  if (got < sizeof chunk_) failed_ = true;
  bytesRead_ = static_cast<std::int32_t>(got);
  // A trailing partial block has no plain text of its own: drop it.
  length_ = static_cast<std::int32_t>(got - got % Blowfish::kBlockSize);
  cipher_.decryptBuffer(chunk_, chunk_, static_cast<std::size_t>(length_));
  return got > 0;
}

std::int32_t EncryptedCsvReader::readRecord() {
  // Shrinking to one field keeps the strings of the first field; further fields are reused
  // below where the vector still holds them, so steady record shapes allocate little.
  std::size_t count = 1;
  if (fields_.empty()) fields_.emplace_back();
  fields_[0].clear();
  bool quoted = false;
  const unsigned char quote = static_cast<unsigned char>(options_.quote);
  const unsigned char separator = static_cast<unsigned char>(options_.separator);
  for (;;) {
    if (position_ >= length_ && !failed_) readChunk();
    while (position_ < length_) {
      std::string& field = fields_[count - 1];
      const unsigned char* run = chunk_ + position_;
      const unsigned char* end = chunk_ + length_;
      const unsigned char* at = run;
      if (quoted) {
        while (at < end && *at != quote) ++at;
      } else {
        while (at < end && *at != quote && *at != separator && *at != '\n') ++at;
      }
      field.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
      position_ = static_cast<std::int32_t>(at - chunk_);
      if (at == end) break;
      ++position_;
      if (*at == quote) {
        quoted = !quoted;
      } else if (*at == separator) {
        ++count;
        if (fields_.size() < count) {
          fields_.emplace_back();
        } else {
          fields_[count - 1].clear();
        }
      } else {
        fields_.resize(count);
        return static_cast<std::int32_t>(count);
      }
    }
    if (bytesRead_ != kChunkSize) break;
  }
  if (fields_[count - 1].empty()) {
    fields_.clear();
    return 0;
  }
  fields_.resize(count);
  return static_cast<std::int32_t>(count);
}

}  // namespace ktl
