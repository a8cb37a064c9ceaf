#include "line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/bits.h"

namespace ktl {

// The first line break in [start, start + size), or null when there is none; *ascii is
// cleared when a byte before it (any byte, when there is none) is not ASCII. Every line is
// looked at for both, in one pass, 16 bytes at a time.
static const char* findLineBreak(const char* start, std::size_t size, bool* ascii) {
  const char* p = start;
  const char* const end = start + size;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  int high = 0;  // the bytes of 0x80 and above met so far, as bits
  // 32 bytes at a time up to the 16 that hold the break, which are looked at alone.
  while (end - p >= 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i breaks =
        _mm_or_si128(_mm_cmpeq_epi8(low, newline), _mm_cmpeq_epi8(next, newline));
    if (_mm_movemask_epi8(breaks) != 0) break;
    high |= _mm_movemask_epi8(_mm_or_si128(low, next));
    p += 32;
  }
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int breaks = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline));
    const int top = _mm_movemask_epi8(bytes);
    if (breaks != 0) {
      const int at = ktl::countTrailingZeros(static_cast<std::uint32_t>(breaks));
      if ((high | (top & ((1 << at) - 1))) != 0) *ascii = false;
      return p + at;
    }
    high |= top;
    p += 16;
  }
  if (high != 0) *ascii = false;
#endif
  for (; p != end; ++p) {
    if (*p == '\n') return p;
    if (static_cast<unsigned char>(*p) >= 0x80) *ascii = false;
  }
  return nullptr;
}

LineReader::LineReader(std::FILE* file, std::size_t maxLineBytes, std::string_view start)
    : source_(file, start), maxLineBytes_(maxLineBytes), chunk_(std::size_t{1} << 16) {}

bool LineReader::fill() {
  if (atEnd_) return false;
  position_ = 0;
  end_ = source_.read(chunk_.data(), chunk_.size());
  if (end_ == 0) {
    atEnd_ = true;
    failed_ = source_.failed();
    return false;
  }
  return true;
}

bool LineReader::next(std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  bool any = false;
  bool ascii = true;  // every byte of the line is below 0x80, so all of it is UTF-8
  for (;;) {
    if (position_ == end_ && !fill()) break;
    any = true;
    const char* start = chunk_.data() + position_;
    const std::size_t available = end_ - position_;
    const char* found = findLineBreak(start, available, &ascii);
    const std::size_t length =
        found != nullptr ? static_cast<std::size_t>(found - start) : available;
    const std::size_t room = line->size() < maxLineBytes_ ? maxLineBytes_ - line->size() : 0;
    if (length > room) *tooLong = true;
    line->append(start, length < room ? length : room);
    position_ += length;
    bytesRead_ += length;
    if (found != nullptr) {
      ++position_;
      ++bytesRead_;
      break;
    }
  }
  if (!any) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  // Some programs start their text files with a byte order mark.
  if (lineNumber_ == 0 && line->compare(0, 3, "\xEF\xBB\xBF") == 0) line->erase(0, 3);
  if (encoding_ == TextEncoding::Utf8) {
    if (!ascii) invalidBytes_ += countInvalidUtf8(*line);
  } else {
    convertToUtf8(encoding_, line);
  }
  ++lineNumber_;
  return true;
}

}  // namespace ktl
