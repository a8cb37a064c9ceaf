// Reads the bytes of an input stream, decompressed when its first bytes are those of a gzip or
// zstd stream, whatever the file is named: national extracts come compressed.
#ifndef TOOLS_COMMON_BYTE_SOURCE_H_
#define TOOLS_COMMON_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {

enum class Compression { None, Gzip, Zstd };

// "gzip", "zstd" or "none".
const char* compressionName(Compression compression);

class ByteSource {
 public:
  // *file must stay open while the source is in use; the source does not close it. start holds
  // bytes already taken from the stream, read before the rest.
  ByteSource(std::FILE* file, std::string_view start = {});
  ~ByteSource();
  // Holds a decompressor's state.
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Every byte taken from the file from now on is also added to *taken (for a stream that
  // cannot be read twice, whose first bytes are looked at and then read again); null stops it.
  void keepTaken(std::string* taken) { taken_ = taken; }

  // Reads up to size bytes of the stream, decompressed, into out. 0 at the end or on a failure.
  std::size_t read(char* out, std::size_t size);

  // True when the stream could not be read, or a compressed one was damaged or cut short;
  // error() then says which.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The stream's bytes taken so far, compressed ones for a compressed stream.
  std::uint64_t bytesTaken() const { return bytesTaken_; }
  // Known once the first read has looked at the first bytes.
  Compression compression() const { return compression_; }

 private:
  struct Decoder;
  bool fillRaw();
  void detect();
  std::size_t readPlain(char* out, std::size_t size);
  // Decodes what raw_ holds into out, setting *produced; false when no decoder of this build
  // reads the stream's compression.
  bool decodeRaw(char* out, std::size_t size, std::size_t* produced);
  // At the end of a compressed stream: an error unless it ended between members or frames.
  void endCompressed();

  std::FILE* file_;
  std::vector<char> raw_;
  std::size_t rawPosition_ = 0;
  std::size_t rawEnd_ = 0;
  bool rawAtEnd_ = false;
  bool detected_ = false;
  bool ended_ = false;
  Compression compression_ = Compression::None;
  std::unique_ptr<Decoder> decoder_;
  std::string* taken_ = nullptr;
  std::uint64_t bytesTaken_ = 0;
  std::string error_;
};

}  // namespace ktl

#endif  // TOOLS_COMMON_BYTE_SOURCE_H_
