// Reads a text stream one line at a time with a cap on the line length, so that no input can
// make ktl hold more than one capped line in memory. Lines come out in UTF-8: a byte order mark
// at the start is skipped, and Latin-1 or Windows-1252 input is converted. A gzip or zstd
// stream is decompressed first (ByteSource).
#ifndef TOOLS_COMMON_LINE_READER_H_
#define TOOLS_COMMON_LINE_READER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "text_encoding.h"

namespace ktl {

class LineReader {
 public:
  // *file must stay open while the reader is in use; the reader does not close it. start holds
  // bytes already taken from the stream (to look at its first line), read before the rest.
  LineReader(std::FILE* file, std::size_t maxLineBytes, std::string_view start = {});

  // The encoding of the stream (UTF-8 unless set). A UTF-8 stream's lines are passed on as they
  // are, and the bytes in them that are not UTF-8 are counted; the others are converted.
  void setEncoding(TextEncoding encoding) { encoding_ = encoding; }

  // Reads the next line without its line break ("\n" or "\r\n"). False at the end of the
  // input. A line longer than the cap sets *tooLong and keeps only its first maxLineBytes
  // bytes (before conversion); the rest of it is skipped. A final line without a line break
  // still counts, and a break at the very end does not start another line. A UTF-8 byte order
  // mark at the start of the stream is not part of the first line.
  bool next(std::string* line, bool* tooLong);

  // The number of the line next() returned last, from 1.
  std::uint64_t lineNumber() const { return lineNumber_; }
  // Bytes consumed from the stream so far, after any decompression.
  std::uint64_t bytesRead() const { return bytesRead_; }
  // Bytes taken from the stream itself so far, compressed ones for a compressed stream (read
  // ahead of the lines returned), for a progress display against the file's size.
  std::uint64_t streamBytesTaken() const { return source_.bytesTaken(); }
  Compression compression() const { return source_.compression(); }
  // True when reading stopped on an error of the stream rather than at its end; error() then
  // says what it was ("the gzip input is cut short").
  bool failed() const { return failed_; }
  const std::string& error() const { return source_.error(); }
  // Bytes of a UTF-8 stream's lines so far that are not UTF-8.
  std::uint64_t invalidBytes() const { return invalidBytes_; }

 private:
  bool fill();

  ByteSource source_;
  std::size_t maxLineBytes_;
  std::vector<char> chunk_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t invalidBytes_ = 0;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

}  // namespace ktl

#endif  // TOOLS_COMMON_LINE_READER_H_
