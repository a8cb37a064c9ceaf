// The output stream under the JSON writers: writes into a buffer the host owns and keeps
// counting once the buffer is full, so one pass both fills the buffer and measures the
// document.
#ifndef HOST_FIXED_BUFFER_STREAM_H_
#define HOST_FIXED_BUFFER_STREAM_H_

#include <rapidjson/allocators.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "util/json_skim.h"

namespace ktl {

// Satisfies RapidJSON's output stream concept (Put, Flush). *buffer must stay live while
// the stream is in use; a null buffer must come with capacity 0.
class FixedBufferStream {
 public:
  using Ch = char;

  FixedBufferStream(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Stores c when it fits; counts it in every case.
  void Put(char c) {
    if (count_ < capacity_) buffer_[count_] = c;
    ++count_;
  }
  void Flush() {}
  // Stores what fits of text; counts all of it.
  void write(const char* text, std::size_t size) {
    if (count_ < capacity_) copy(buffer_ + count_, text, std::min(size, capacity_ - count_));
    count_ += size;
  }
  // Stores text between two quotes, as write would with Put('"') on each side.
  void writeQuoted(const char* text, std::size_t size) {
    if (count_ < capacity_ && capacity_ - count_ >= size + 2) {
      char* const out = buffer_ + count_;
      out[0] = '"';
      copy(out + 1, text, size);
      out[size + 1] = '"';
      count_ += size + 2;
      return;
    }
    Put('"');
    write(text, size);
    Put('"');
  }

  // Ends the document with a NUL: after it when it fits (and counts it), otherwise in the
  // buffer's last byte, leaving count() at the document's full length. Call once.
  void terminate() {
    if (count_ < capacity_) {
      buffer_[count_++] = '\0';
    } else if (capacity_ > 0) {
      buffer_[capacity_ - 1] = '\0';
    }
  }

  // Characters produced so far, including those that did not fit.
  std::size_t count() const { return count_; }
  // count() as the int the exports return; a document too long for an int reports INT_MAX.
  int result() const { return count_ > INT_MAX ? INT_MAX : static_cast<int>(count_); }

 private:
// GCC, inlining a write of a short literal at -O2, looks into the branches for other sizes
// that the literal never takes and warns of reads past its end.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  static void copy(char* out, const char* text, std::size_t size) {
    // Most texts are codes of a few bytes: two overlapping moves of a fixed size each,
    // inline, where a call would cost more than the copy.
    if (size >= 8 && size <= 16) {
      std::memcpy(out, text, 8);
      std::memcpy(out + size - 8, text + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(out, text, 4);
      std::memcpy(out + size - 4, text + size - 4, 4);
    } else if (size < 4) {
      for (std::size_t i = 0; i < size; ++i) out[i] = text[i];
    } else {
      std::memcpy(out, text, size);
    }
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  char* const buffer_;
  const std::size_t capacity_;
  std::size_t count_ = 0;
};

// Writes text as a JSON string, quotes included, escaped exactly as JsonWriter escapes it:
// the quote, the backslash and \b \t \n \f \r by their short forms, every other byte
// below 0x20 as \u00XX (upper-case hex), every other byte as it is. For the writers that put
// fixed parts of a document straight into the stream.
inline void writeJsonString(FixedBufferStream& stream, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // Most texts are short and plain: looked at whole, without a branch per byte.
  constexpr std::size_t kShort = 16;
  if (text.size() < kShort) {
    bool isPlain = true;
    for (const char c : text) isPlain &= skim_detail::kPlain.plain[static_cast<unsigned char>(c)];
    if (isPlain) {
      stream.writeQuoted(text.data(), text.size());
      return;
    }
  } else if (plainRunEnd(text.data(), text.data() + text.size()) == text.data() + text.size()) {
    stream.writeQuoted(text.data(), text.size());
    return;
  }
  stream.Put('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const char* const run = plainRunEnd(p, end);
    stream.write(p, static_cast<std::size_t>(run - p));
    if (run == end) break;
    const auto c = static_cast<unsigned char>(*run);
    stream.Put('\\');
    switch (c) {
      case '"':
      case '\\':
        stream.Put(static_cast<char>(c));
        break;
      case '\b':
        stream.Put('b');
        break;
      case '\t':
        stream.Put('t');
        break;
      case '\n':
        stream.Put('n');
        break;
      case '\f':
        stream.Put('f');
        break;
      case '\r':
        stream.Put('r');
        break;
      default:
        stream.write("u00", 3);
        stream.Put(kHexDigits[c >> 4]);
        stream.Put(kHexDigits[c & 0xF]);
        break;
    }
    p = run + 1;
  }
  stream.Put('"');
}

namespace detail {
// Room for the writer's stack of open levels, ahead of the writer in JsonWriter.
struct WriterLevels {
  static constexpr std::size_t kRoom = 1024;  // 64 levels; deeper ones take the heap
  alignas(std::max_align_t) char room[kRoom];
  rapidjson::MemoryPoolAllocator<> allocator{room, kRoom};
};
}  // namespace detail

using JsonWriterBase = rapidjson::Writer<FixedBufferStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                         rapidjson::MemoryPoolAllocator<>>;

}  // namespace ktl

// The writer's hook for the part of a string that needs no escape: copied whole, in one run,
// where the writer would put it byte by byte; it escapes the rest itself, as it always does.
template <>
inline bool ktl::JsonWriterBase::ScanWriteUnescapedString(rapidjson::StringStream& is,
                                                          std::size_t length) {
  const char* const end = is.head_ + length;
  const char* const run = ktl::plainRunEnd(is.src_, end);
  os_->write(is.src_, static_cast<std::size_t>(run - is.src_));
  is.src_ = run;
  return run != end;
}

namespace ktl {

// The compact writer that produces responses, the schema and the preparation report. Its
// stack of open levels lives in the writer itself, so writing a document allocates nothing.
class JsonWriter : private detail::WriterLevels, public JsonWriterBase {
 public:
  explicit JsonWriter(FixedBufferStream& stream) : JsonWriterBase(stream, &allocator) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
};

// Writes text whole, NULs included, as a string value or as a member name.
inline void writeText(JsonWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}
inline void writeKey(JsonWriter& writer, std::string_view name) {
  writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

}  // namespace ktl

#endif  // HOST_FIXED_BUFFER_STREAM_H_
