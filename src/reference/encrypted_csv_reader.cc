#include "reference/encrypted_csv_reader.h"

#include <cstring>

#include "reference/reference_file.h"

namespace ktl {

EncryptedCsvReader::~EncryptedCsvReader() {
  if (file_ != nullptr) std::fclose(file_);
  // The chunk holds plain text of a protected file.
  volatile unsigned char* bytes = chunk_;
  for (std::size_t i = 0; i < sizeof chunk_; ++i) bytes[i] = 0;
}

bool EncryptedCsvReader::open(const std::string& path, std::string_view key,
                              const CsvOptions& options) {
  if (key.empty() || file_ != nullptr) return false;
  cipher_.setKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  options_ = options;
  for (const char special : {options.quote, options.separator, '\n'}) {
    isSpecial_[static_cast<unsigned char>(special)] = true;
  }
  position_ = 0;
  length_ = 0;
  // Only a regular file: a FIFO would hang the preparation and a device would never end.
  file_ = openRegularFile(path, kMaxReferenceFileSize, problem_, &pathReadAsUtf8_);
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
  std::size_t got = std::fread(chunk_, 1, kChunkSize, file_);
  // A short read is the end of the file or an error; either way the data ends here.
  if (got < kChunkSize) failed_ = true;
  const bool first = totalRead_ == 0;
  totalRead_ += got;
  if (totalRead_ > kMaxReferenceFileSize) {
    // The size was checked at open; a file that keeps growing is not read without end.
    failed_ = true;
    problem_ =
        "grew beyond the limit of " + describeSize(kMaxReferenceFileSize) + " while it was read";
    return false;
  }
  bytesRead_ = static_cast<std::int32_t>(got);
  // A trailing partial block has no plain text of its own: drop it.
  length_ = static_cast<std::int32_t>(got - got % Blowfish::kBlockSize);
  cipher_.decryptBuffer(chunk_, chunk_, static_cast<std::size_t>(length_));
  chunk_[length_] = '\n';
  if (first) {
    // Text holds no control bytes but tab and line ends; bytes decrypted with a wrong key
    // hold about one in nine. A few stray ones are tolerated.
    std::int32_t controls = 0;
    for (std::int32_t i = 0; i < length_; ++i) {
      const unsigned char byte = chunk_[i];
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
        ++controls;
      }
    }
    looksLikeText_ = controls * 64 <= length_;
  }
  return got > 0;
}

std::int32_t EncryptedCsvReader::readPlainRecordInChunk() {
  const unsigned char* at = chunk_ + position_;
  const unsigned char* const end = chunk_ + length_;
  const auto quote = static_cast<unsigned char>(options_.quote);
  std::size_t count = 0;
  for (;;) {
    const unsigned char* const begin = at;
    // The LF after the data stops this scan at the chunk's end.
    while (!isSpecial_[*at]) ++at;
    if (at == end || *at == quote) return 0;
    if (fields_.size() == count) fields_.emplace_back();
    // Cleared and appended rather than assigned: the general replace costs more.
    std::string& field = fields_[count++];
    field.clear();
    field.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(at - begin));
    if (*at++ == '\n') break;
  }
  // Under kChunkSize bytes: no record limit to check.
  fields_.resize(count);
  position_ = static_cast<std::int32_t>(at - chunk_);
  return static_cast<std::int32_t>(count);
}

std::int32_t EncryptedCsvReader::readRecord() {
  if (position_ < length_) {
    const std::int32_t count = readPlainRecordInChunk();
    if (count != 0) return count;
  }
  // Shrinking to one field keeps the strings of the first field; further fields are reused
  // below where the vector still holds them, so steady record shapes allocate little.
  std::size_t count = 1;
  std::size_t recordBytes = 0;  // the record's bytes so far, separators and quotes counted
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
      recordBytes += static_cast<std::size_t>(at - run) + (at < end ? 1 : 0);
      if (recordBytes > kMaxRecordSize) return refuseLongRecord();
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
  if (!problem_.empty()) {
    // The data was cut off: what was gathered is no whole record.
    fields_.clear();
    return 0;
  }
  if (fields_[count - 1].empty()) {
    fields_.clear();
    return 0;
  }
  fields_.resize(count);
  return static_cast<std::int32_t>(count);
}

std::int32_t EncryptedCsvReader::refuseLongRecord() {
  // Such a record is no reference data; holding it would let one file take any amount of
  // memory. The data ends here, and the loader tells why.
  recordTooLong_ = true;
  problem_ = "is longer than " + describeSize(kMaxRecordSize);
  failed_ = true;
  position_ = 0;
  length_ = 0;
  bytesRead_ = 0;
  fields_.clear();
  fields_.shrink_to_fit();
  return 0;
}

}  // namespace ktl
