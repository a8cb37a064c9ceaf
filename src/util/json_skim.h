// A quick reading of the plain JSON that requests and responses are made of, giving a handler
// the same calls as RapidJSON's reader gives for the same text, at a fraction of its cost; on
// request it decodes the escapes of non-ASCII text too. What else is not plain it leaves to
// RapidJSON's reader, which has the last word on every text. The plug-in's request reader and
// the tools' checks of requests and responses share it.
#ifndef UTIL_JSON_SKIM_H_
#define UTIL_JSON_SKIM_H_

#include <rapidjson/rapidjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/bits.h"

namespace ktl {

// The deepest nesting skimJson reads itself; deeper texts are left to RapidJSON.
constexpr std::size_t kMaxSkimDepth = 32;

namespace skim_detail {

// Bytes that stand for themselves inside a JSON string: all but the quote, the backslash and
// the control characters below 0x20 (the NUL among them).
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c != '"' && c != '\\';
  }
};
inline constexpr PlainBytes kPlain;

// Compact text has no white space: one comparison rules it out.
inline bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace skim_detail

// The bytes a plain run of a JSON string stops at, 16 of each. A reader of many strings makes
// them once, so that they stay at hand from one string to the next.
struct StopBytes {
#if defined(__SSE2__)
  __m128i quote = _mm_set1_epi8('"');
  __m128i backslash = _mm_set1_epi8('\\');
  __m128i control = _mm_set1_epi8(0x1F);
#endif
};

#if defined(__SSE2__)
// The 16 bytes from p that a plain run stops at, as bits.
inline int stopMask(const char* p, const StopBytes& stops) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A byte below 0x20 is its own unsigned minimum with 0x1F.
  const __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, stops.quote), _mm_cmpeq_epi8(bytes, stops.backslash)),
      _mm_cmpeq_epi8(_mm_min_epu8(bytes, stops.control), bytes));
  return _mm_movemask_epi8(found);
}
#endif

// The first byte from p on that does not stand for itself in a JSON string, or end. Strings
// are most of a request's and a response's bytes: they are looked at 16 bytes at a time.
inline const char* plainRunEnd(const char* p, const char* end,
                               const StopBytes& stops = StopBytes()) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const int mask = stopMask(p, stops);
    if (mask != 0) return p + countTrailingZeros(static_cast<std::uint32_t>(mask));
  }
#else
  static_cast<void>(stops);
#endif
  while (p != end && skim_detail::kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The closing quote of a string whose text starts at p, or null when the string is not plain
// (a byte that does not stand for itself comes first) or not closed before end: plainRunEnd's
// stop, told apart where it is found.
inline const char* closingQuote(const char* p, const char* end, const StopBytes& stops) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const int mask = stopMask(p, stops);
    if (mask != 0) {
      const char* const stop = p + countTrailingZeros(static_cast<std::uint32_t>(mask));
      return *stop == '"' ? stop : nullptr;
    }
  }
#endif
  p = plainRunEnd(p, end, stops);
  return p != end && *p == '"' ? p : nullptr;
}

// What skimJson does with a string that holds an escape.
enum class SkimEscapes {
  Refuse,  // returns false, as for anything else that is not plain
  Decode,  // decodes it, as RapidJSON does, unless it is one of the few it leaves (see below)
};

namespace skim_detail {

// The value of a hexadecimal digit, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escape whose backslash is just before p into out, as UTF-8; the byte after it,
// or null for an escape that is left to RapidJSON: a malformed one, \u0000 (the text would
// hold a NUL) and any half of a surrogate pair. Never writes more bytes than it reads.
inline const char* decodeEscape(const char* p, const char* end, char*& out) {
  if (p == end) return nullptr;
  switch (*p) {
    case '"':
    case '\\':
    case '/':
      *out++ = *p;
      return p + 1;
    case 'b':
      *out++ = '\b';
      return p + 1;
    case 'f':
      *out++ = '\f';
      return p + 1;
    case 'n':
      *out++ = '\n';
      return p + 1;
    case 'r':
      *out++ = '\r';
      return p + 1;
    case 't':
      *out++ = '\t';
      return p + 1;
    case 'u':
      break;
    default:
      return nullptr;
  }
  if (end - p < 5) return nullptr;
  unsigned code = 0;
  for (int i = 1; i <= 4; ++i) {
    const int digit = hexValue(p[i]);
    if (digit < 0) return nullptr;
    code = code * 16 + static_cast<unsigned>(digit);
  }
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return nullptr;
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return p + 5;
}

// One reading of a text for skimJson, step by step: a value, then what closes after it, then
// the keys (and string values) that follow.
template <typename Handler>
class Skimmer {
 public:
  Skimmer(std::string_view text, Handler& handler, SkimEscapes escapes)
      : p_(text.data()), end_(p_ + text.size()), handler_(handler), escapes_(escapes) {}
  Skimmer(const Skimmer&) = delete;
  Skimmer& operator=(const Skimmer&) = delete;

  bool run() {
    // Most members' values are strings: the key's step reads such a value itself.
    bool valueRead = false;
    for (;;) {
      bool opened = false;
      if (!valueRead && !readValue(&opened)) return false;
      valueRead = false;
      // After a value: a key when an object was just opened, else a comma or a close.
      bool keyDue = opened && isObject_[depth_ - 1];
      if (!opened) {
        const Close close = closeAfterValue(&keyDue);
        if (close != Close::Open) return close == Close::Done;
      }
      if (keyDue && !readMembers(&valueRead)) return false;
    }
  }

 private:
  enum class Close { Open, Done, Failed };
  static constexpr int kEnd = -1;

  // The next byte that is not white space, with p_ on it, or kEnd. Compact text has none:
  // one comparison tells.
  [[gnu::always_inline]] int peek() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return static_cast<unsigned char>(*p_);
    while (p_ != end_ && isSpace(*p_)) ++p_;
    return p_ == end_ ? kEnd : static_cast<unsigned char>(*p_);
  }

  // A string whose opening quote p_ is on; false when it is not closed, holds a byte that
  // does not stand for itself or (when decoding) an escape that is left to RapidJSON.
  [[gnu::always_inline]] bool readString(const char** start, std::size_t* length) {
    const char* const s = p_ + 1;
    const char* const close = closingQuote(s, end_, stops_);
    if (close == nullptr) return escapes_ == SkimEscapes::Decode && readEscaped(s, start, length);
    *start = s;
    *length = static_cast<std::size_t>(close - s);
    p_ = close + 1;
    return true;
  }

  // The string whose text starts at s, decoded into the room for decoded texts, which
  // holds them all: no text decodes to more bytes than it is written in.
  bool readEscaped(const char* s, const char** start, std::size_t* length) {
    if (decoded_ == nullptr) {
      room_.reset(new char[static_cast<std::size_t>(end_ - p_)]);
      decoded_ = room_.get();
    }
    const char* const close = decodeString(s, end_, decoded_, length);
    if (close == nullptr) return false;
    *start = decoded_;
    decoded_ += *length;
    p_ = close + 1;
    return true;
  }

  // Decodes the string whose text starts at s into out: its closing quote, with *length the
  // bytes written, or null. Apart, and given no member, so that the reading's state can stay
  // in registers.
  [[gnu::noinline]] static const char* decodeString(const char* s, const char* end, char* out,
                                                    std::size_t* length) {
    const StopBytes stops;
    char* const begin = out;
    for (;;) {
      const char* const stop = plainRunEnd(s, end, stops);
      std::memcpy(out, s, static_cast<std::size_t>(stop - s));
      out += stop - s;
      if (stop == end) return nullptr;
      if (*stop == '"') {
        *length = static_cast<std::size_t>(out - begin);
        return stop;
      }
      if (*stop != '\\') return nullptr;
      s = decodeEscape(stop + 1, end, out);
      if (s == nullptr) return nullptr;
    }
  }

  [[gnu::always_inline]] bool readLiteral(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (p_[i] != word[i]) return false;
    }
    p_ += length;
    return true;
  }

  // An integer of at most 9 digits; anything longer, a fraction or an exponent is RapidJSON's.
  [[gnu::always_inline]] bool readNumber() {
    const bool minus = *p_ == '-';
    if (minus) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    unsigned value = 0;
    std::size_t digits = 0;
    if (*p_ == '0') {
      ++p_;
      digits = 1;
    } else {
      while (p_ != end_ && isDigit(*p_) && digits < 9) {
        value = value * 10 + static_cast<unsigned>(*p_++ - '0');
        ++digits;
      }
    }
    if (p_ != end_ && (isDigit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    return minus ? handler_.Int(-static_cast<int>(value)) : handler_.Uint(value);
  }

  // An object or array opening at p_: *opened when it is not empty, so that its level is on.
  [[gnu::always_inline]] bool openContainer(bool* opened) {
    if (depth_ == kMaxSkimDepth) return false;
    const bool object = *p_ == '{';
    if (!(object ? handler_.StartObject() : handler_.StartArray())) return false;
    ++p_;
    if (peek() == (object ? '}' : ']')) {
      ++p_;
      return object ? handler_.EndObject(0) : handler_.EndArray(0);
    }
    isObject_[depth_] = object;
    count_[depth_] = 0;
    ++depth_;
    *opened = true;
    return true;
  }

  [[gnu::always_inline]] bool readValue(bool* opened) {
    switch (peek()) {
      case kEnd:
        return false;
      case '{':
      case '[':
        return openContainer(opened);
      case '"': {
        const char* s = nullptr;
        std::size_t length = 0;
        return readString(&s, &length) &&
               handler_.String(s, static_cast<rapidjson::SizeType>(length), true);
      }
      case 't':
        return readLiteral("true", 4) && handler_.Bool(true);
      case 'f':
        return readLiteral("false", 5) && handler_.Bool(false);
      case 'n':
        return readLiteral("null", 4) && handler_.Null();
      default:
        return readNumber();
    }
  }

  // After a value: closes the levels that end there, up to a comma (*keyDue when it is in an
  // object) or the end of the text.
  [[gnu::always_inline]] Close closeAfterValue(bool* keyDue) {
    for (;;) {
      const int next = peek();
      if (depth_ == 0) return next == kEnd ? Close::Done : Close::Failed;
      if (next == kEnd) return Close::Failed;
      const std::size_t top = depth_ - 1;
      ++count_[top];
      if (next == ',') {
        ++p_;
        *keyDue = isObject_[top];
        return Close::Open;
      }
      if (next != (isObject_[top] ? '}' : ']')) return Close::Failed;
      ++p_;
      --depth_;
      if (!(isObject_[top] ? handler_.EndObject(count_[top]) : handler_.EndArray(count_[top]))) {
        return Close::Failed;
      }
    }
  }

  // Keys and the string values right after them, and the next member's key too when a comma
  // and a quote come straight after one; *valueRead when the last member's value was read.
  [[gnu::always_inline]] bool readMembers(bool* valueRead) {
    for (;;) {
      const char* s = nullptr;
      std::size_t length = 0;
      if (peek() != '"' || !readString(&s, &length) ||
          !handler_.Key(s, static_cast<rapidjson::SizeType>(length), true)) {
        return false;
      }
      if (peek() != ':') return false;
      ++p_;
      if (p_ == end_ || *p_ != '"') return true;
      if (!readString(&s, &length) ||
          !handler_.String(s, static_cast<rapidjson::SizeType>(length), true)) {
        return false;
      }
      if (end_ - p_ < 2 || p_[0] != ',' || p_[1] != '"') {
        *valueRead = true;
        return true;
      }
      ++p_;
      ++count_[depth_ - 1];
    }
  }

  const char* p_;
  const char* const end_;
  Handler& handler_;
  const SkimEscapes escapes_;
  const StopBytes stops_;
  // Per open level: whether it is an object, and its members or elements so far.
  bool isObject_[kMaxSkimDepth];
  rapidjson::SizeType count_[kMaxSkimDepth];
  std::size_t depth_ = 0;
  // The decoded texts, taken at the first escape; decoded_ is where the next one goes.
  std::unique_ptr<char[]> room_;
  char* decoded_ = nullptr;
};

}  // namespace skim_detail

namespace skim_detail {

// Whether the escape whose backslash is just before text[at] is one JSON has; the index
// after it when it is, else 0.
inline std::size_t escapeEnd(std::string_view text, std::size_t at) {
  if (at == text.size()) return 0;
  switch (text[at]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return at + 1;
    case 'u':
      if (text.size() - at < 5) return 0;
      for (std::size_t i = at + 1; i <= at + 4; ++i) {
        if (hexValue(text[i]) < 0) return 0;
      }
      return at + 5;
    default:
      return 0;
  }
}

}  // namespace skim_detail

// True when text cannot be one JSON document, as a look at its strings and brackets tells:
// it ends inside a string or with an array or object open, closes more than it has opened,
// or a string in it holds a control character (a NUL among them) or a malformed escape. A
// NUL outside strings counts as the end of the text, as RapidJSON's readers take it. False
// says nothing: only a reader can judge the rest. For a text that skimJson left, so that
// what no reader takes is not read again.
inline bool isBrokenJson(std::string_view text) {
  const StopBytes stops;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t depth = 0;
  for (const char* p = begin; p != end; ++p) {
    switch (*p) {
      case '"':
        for (++p;; ++p) {
          p = plainRunEnd(p, end, stops);
          if (p == end || static_cast<unsigned char>(*p) < 0x20) return true;
          if (*p == '"') break;
          const std::size_t after =
              skim_detail::escapeEnd(text, static_cast<std::size_t>(p - begin) + 1);
          if (after == 0) return true;
          p = begin + after - 1;
        }
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) return true;
        --depth;
        break;
      case '\0':
        return depth != 0;
      default:
        break;
    }
  }
  return depth != 0;
}

// Reads text as RapidJSON's reader does with its default flags (one value, white space around
// it, nothing after it) and calls handler as that reader would: StartObject, Key, EndObject
// with the member count, StartArray, EndArray with the element count, String, Bool, Null,
// Uint for an integer that is not negative and Int for one that is. Keys and strings are given
// with copy true and are not NUL-terminated: they point into text or, for those decoded from
// escapes, into room of the reading's own that lives until skimJson returns.
// It reads only plain text: strings without control characters, integers of at most 9
// digits, true, false, null, nesting up to kMaxSkimDepth; strings with escapes only with
// SkimEscapes::Decode, and then not \u0000 (a NUL) nor surrogates. For anything else (a
// fraction or exponent, a longer number, a malformed text, a NUL, a handler that returns
// false) it returns false at once, having called handler for what came before: the caller
// then reads the text with RapidJSON from the start, with a fresh handler. True means the
// text was read whole and RapidJSON's reader would have made exactly the same calls.
template <typename Handler>
bool skimJson(std::string_view text, Handler& handler, SkimEscapes escapes = SkimEscapes::Refuse) {
  skim_detail::Skimmer<Handler> skimmer(text, handler, escapes);
  return skimmer.run();
}

}  // namespace ktl

#endif  // UTIL_JSON_SKIM_H_
