#include "byte_source.h"

#include <algorithm>
#include <cstring>

#if defined(KTL_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(KTL_HAVE_ZSTD)
#include <zstd.h>
#endif

namespace ktl {

constexpr std::size_t kRawChunkBytes = 1 << 16;

const char* compressionName(Compression compression) {
  switch (compression) {
    case Compression::Gzip:
      return "gzip";
    case Compression::Zstd:
      return "zstd";
    case Compression::None:
      break;
  }
  return "none";
}

struct ByteSource::Decoder {
#if defined(KTL_HAVE_ZLIB)
  z_stream zlib{};
  bool zlibOpen = false;
  bool memberEnded = false;  // a gzip member ended; another may follow
#endif
#if defined(KTL_HAVE_ZSTD)
  ZSTD_DCtx* zstd = nullptr;
  std::size_t zstdPending = 0;  // ZSTD_decompressStream's last answer: 0 between frames
#endif
  ~Decoder() {
#if defined(KTL_HAVE_ZLIB)
    if (zlibOpen) inflateEnd(&zlib);
#endif
#if defined(KTL_HAVE_ZSTD)
    if (zstd != nullptr) ZSTD_freeDCtx(zstd);
#endif
  }
};

ByteSource::ByteSource(std::FILE* file, std::string_view start)
    : file_(file), raw_(std::max(kRawChunkBytes, start.size())) {
  if (!start.empty()) std::memcpy(raw_.data(), start.data(), start.size());
  rawEnd_ = start.size();
  bytesTaken_ = start.size();
}

ByteSource::~ByteSource() = default;

// Moves what is left of raw_ to its front and reads more behind it. False at the end.
bool ByteSource::fillRaw() {
  if (rawAtEnd_) return false;
  if (rawPosition_ > 0) {
    std::memmove(raw_.data(), raw_.data() + rawPosition_, rawEnd_ - rawPosition_);
    rawEnd_ -= rawPosition_;
    rawPosition_ = 0;
  }
  if (rawEnd_ == raw_.size()) return true;
  const std::size_t got = std::fread(raw_.data() + rawEnd_, 1, raw_.size() - rawEnd_, file_);
  if (got == 0) {
    rawAtEnd_ = true;
    if (std::ferror(file_) != 0) error_ = "reading the input failed";
    return false;
  }
  if (taken_ != nullptr) taken_->append(raw_.data() + rawEnd_, got);
  rawEnd_ += got;
  bytesTaken_ += got;
  return true;
}

void ByteSource::detect() {
  detected_ = true;
  while (rawEnd_ - rawPosition_ < 4 && fillRaw()) {
  }
  const auto* b = reinterpret_cast<const unsigned char*>(raw_.data() + rawPosition_);
  const std::size_t n = rawEnd_ - rawPosition_;
  if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) {
    compression_ = Compression::Gzip;
  } else if (n >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) {
    compression_ = Compression::Zstd;
  } else {
    return;
  }
  decoder_ = std::make_unique<Decoder>();
#if defined(KTL_HAVE_ZLIB)
  if (compression_ == Compression::Gzip) {
    // 15 + 32: the largest window, and a gzip or zlib header told from the stream.
    decoder_->zlibOpen = inflateInit2(&decoder_->zlib, 15 + 32) == Z_OK;
    if (!decoder_->zlibOpen) error_ = "the gzip decompressor could not start";
    return;
  }
#endif
#if defined(KTL_HAVE_ZSTD)
  if (compression_ == Compression::Zstd) {
    decoder_->zstd = ZSTD_createDCtx();
    if (decoder_->zstd == nullptr) error_ = "the zstd decompressor could not start";
    return;
  }
#endif
  error_ = std::string("the input is ") + compressionName(compression_) +
           "-compressed, which this build of ktl cannot read; decompress it first";
}

std::size_t ByteSource::readPlain(char* out, std::size_t size) {
  if (rawPosition_ < rawEnd_) {
    const std::size_t n = std::min(size, rawEnd_ - rawPosition_);
    std::memcpy(out, raw_.data() + rawPosition_, n);
    rawPosition_ += n;
    return n;
  }
  if (rawAtEnd_) return 0;
  const std::size_t got = std::fread(out, 1, size, file_);
  if (got == 0) {
    rawAtEnd_ = true;
    if (std::ferror(file_) != 0) error_ = "reading the input failed";
    return 0;
  }
  if (taken_ != nullptr) taken_->append(out, got);
  bytesTaken_ += got;
  return got;
}

void ByteSource::endCompressed() {
  // A compressed stream must end between members or frames.
  bool whole = true;
#if defined(KTL_HAVE_ZLIB)
  if (compression_ == Compression::Gzip) whole = decoder_->memberEnded;
#endif
#if defined(KTL_HAVE_ZSTD)
  if (compression_ == Compression::Zstd) whole = decoder_->zstdPending == 0;
#endif
  if (!failed() && !whole) {
    error_ = std::string("the ") + compressionName(compression_) + " input is cut short";
  }
  ended_ = true;
}

bool ByteSource::decodeRaw([[maybe_unused]] char* out, [[maybe_unused]] std::size_t size,
                           [[maybe_unused]] std::size_t* produced) {
#if defined(KTL_HAVE_ZLIB)
  if (compression_ == Compression::Gzip) {
    z_stream& z = decoder_->zlib;
    if (decoder_->memberEnded) {
      inflateReset(&z);  // gzip members may follow one another
      decoder_->memberEnded = false;
    }
    const std::size_t in = std::min<std::size_t>(rawEnd_ - rawPosition_, 1u << 30);
    const std::size_t room = std::min<std::size_t>(size, 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(raw_.data() + rawPosition_);
    z.avail_in = static_cast<uInt>(in);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z, Z_NO_FLUSH);
    rawPosition_ += in - z.avail_in;
    if (result == Z_STREAM_END) {
      decoder_->memberEnded = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      error_ = "the gzip input is damaged";
    }
    *produced = room - z.avail_out;
    return true;
  }
#endif
#if defined(KTL_HAVE_ZSTD)
  if (compression_ == Compression::Zstd) {
    ZSTD_inBuffer in{raw_.data() + rawPosition_, rawEnd_ - rawPosition_, 0};
    ZSTD_outBuffer outBuffer{out, size, 0};
    const std::size_t result = ZSTD_decompressStream(decoder_->zstd, &outBuffer, &in);
    rawPosition_ += in.pos;
    if (ZSTD_isError(result)) {
      error_ = std::string("the zstd input is damaged: ") + ZSTD_getErrorName(result);
    } else {
      decoder_->zstdPending = result;
    }
    *produced = outBuffer.pos;
    return true;
  }
#endif
  return false;
}

std::size_t ByteSource::read(char* out, std::size_t size) {
  if (!detected_) detect();
  if (failed() || ended_ || size == 0) return 0;
  if (compression_ == Compression::None) return readPlain(out, size);
  std::size_t produced = 0;
  while (produced == 0 && !failed()) {
    if (rawPosition_ == rawEnd_ && !fillRaw()) {
      endCompressed();
      return 0;
    }
    if (!decodeRaw(out, size, &produced)) break;
  }
  return produced;
}

}  // namespace ktl
