// Reads one encrypted reference file as CSV records: the file is decrypted a 4096-byte chunk at
// a time as it is read, so the whole file is never held in memory.
#ifndef REFERENCE_ENCRYPTED_CSV_READER_H_
#define REFERENCE_ENCRYPTED_CSV_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reference/blowfish.h"

namespace ktl {

struct CsvOptions {
  bool skipHeader = false;  // drop everything up to and including the first LF
  char separator = ',';     // ends a field
  char quote = '"';         // switches quoted mode; never stored
};

constexpr CsvOptions kStandardCsv{false, ',', '"'};
constexpr CsvOptions kHeaderCsv{true, ',', '"'};

// The dialect: LF ends a record (CR is ordinary data); the quote byte toggles quoted mode
// wherever it occurs and is dropped, with no escaping; in quoted mode the separator and LF are
// data; every record starts unquoted. Fields are bytes as they stand: no trimming, no
// conversion. A wrong key is not detected; it gives meaningless records.
class EncryptedCsvReader {
 public:
  static constexpr std::int32_t kChunkSize = 4096;

  EncryptedCsvReader() = default;
  ~EncryptedCsvReader();
  // Owns an open file.
  EncryptedCsvReader(const EncryptedCsvReader&) = delete;
  EncryptedCsvReader& operator=(const EncryptedCsvReader&) = delete;

  // A record longer than this (separators counted) ends the data: no reference record comes
  // near it, and it keeps one damaged file from taking memory without bound.
  static constexpr std::size_t kMaxRecordSize = std::size_t{1} << 20;

  // Opens path for binary reading without denying others access, keys the cipher and, with
  // options.skipHeader, skips the first line. False when the file cannot be opened or key is
  // empty; only a regular file of at most kMaxReferenceFileSize bytes is opened (a FIFO, a
  // device or a folder is refused without waiting, reference/reference_file.h). Call once
  // per reader. On Windows path is taken in the ANSI code page, or else as UTF-8
  // (reference/windows_path.h).
  bool open(const std::string& path, std::string_view key, const CsvOptions& options);

  // True when open found the file only by the UTF-8 reading of its path (Windows).
  bool pathReadAsUtf8() const { return pathReadAsUtf8_; }

  // Reads the next record: its field count, or 0 at the end of the data (and on every call
  // after it). A last line without a final LF counts when its last field is not empty. A
  // trailing partial block of the file is dropped. A record above kMaxRecordSize ends the
  // data with recordTooLong().
  std::int32_t readRecord();

  // The fields of the record just read; valid until the next readRecord.
  const std::vector<std::string>& fields() const { return fields_; }

  // Why open failed or the data ended before the end of the file, as words that follow the
  // file's name ("is a FIFO (named pipe), not a regular file"); "" when neither happened.
  const std::string& problem() const { return problem_; }
  // True when the data ended at a record above kMaxRecordSize; problem() then describes the
  // record ("is longer than 1 MiB").
  bool recordTooLong() const { return recordTooLong_; }
  // False when the first chunk read decrypted to bytes that are plainly not text, which is
  // what a wrong key gives. True before anything was read.
  bool looksLikeText() const { return looksLikeText_; }

 private:
  // Reads and decrypts the next chunk; false when it yielded no bytes.
  bool readChunk();
  // Reads the next record when it ends within the chunk and holds no quote, the usual
  // shape, in one pass; 0, with nothing consumed, for any other.
  std::int32_t readPlainRecordInChunk();
  // Ends the data at a record above kMaxRecordSize; returns 0.
  std::int32_t refuseLongRecord();

  Blowfish cipher_;
  std::FILE* file_ = nullptr;
  bool pathReadAsUtf8_ = false;
  bool failed_ = false;  // the end of the file or a read error has been met
  // One byte more than a chunk for an LF after the data, which ends every scan for a record's
  // end within the chunk without a bounds check.
  unsigned char chunk_[kChunkSize + 1];
  // Per byte value: whether it is the quote, the separator or LF.
  bool isSpecial_[256] = {};
  std::int32_t position_ = 0;
  std::int32_t length_ = 0;
  std::int32_t bytesRead_ = 0;  // what the last read gave, before dropping a partial block
  std::uint64_t totalRead_ = 0;
  std::vector<std::string> fields_;
  CsvOptions options_;
  std::string problem_;
  bool recordTooLong_ = false;
  bool looksLikeText_ = true;
};

}  // namespace ktl

#endif  // REFERENCE_ENCRYPTED_CSV_READER_H_
