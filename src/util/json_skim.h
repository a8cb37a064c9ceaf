// A quick reading of the plain JSON that requests and responses are made of, giving a handler
// the same calls as RapidJSON's reader gives for the same text, at a fraction of its cost. What
// is not plain it leaves to RapidJSON's reader, which has the last word on every text. The
// plug-in's request reader and the tools' checks of requests and responses share it.
#ifndef UTIL_JSON_SKIM_H_
#define UTIL_JSON_SKIM_H_

#include <rapidjson/rapidjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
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
      const char* const stop = p + __builtin_ctz(static_cast<unsigned>(mask));
      return *stop == '"' ? stop : nullptr;
    }
  }
#endif
  p = plainRunEnd(p, end, stops);
  return p != end && *p == '"' ? p : nullptr;
}

// Reads text as RapidJSON's reader does with its default flags (one value, white space around
// it, nothing after it) and calls handler as that reader would: StartObject, Key, EndObject
// with the member count, StartArray, EndArray with the element count, String, Bool, Null,
// Uint for an integer that is not negative and Int for one that is. Keys and strings are given
// with copy true and are not NUL-terminated: they point into text.
// It reads only plain text: strings without escapes or control characters, integers of at
// most 9 digits, true, false, null, nesting up to kMaxSkimDepth. For anything else (an escape,
// a fraction or exponent, a longer number, a malformed text, a NUL, a handler that returns
// false) it returns false at once, having called handler for what came before: the caller
// then reads the text with RapidJSON from the start, with a fresh handler. True means the
// text was read whole and RapidJSON's reader would have made exactly the same calls.
template <typename Handler>
bool skimJson(std::string_view text, Handler& handler) {
  using skim_detail::isDigit;
  using skim_detail::isSpace;
  const char* p = text.data();
  const char* const end = p + text.size();
  // Per open level: whether it is an object, and its members or elements so far.
  bool isObject[kMaxSkimDepth];
  rapidjson::SizeType count[kMaxSkimDepth];
  std::size_t depth = 0;

  // The next byte that is not white space, with p on it, or -1 at the end. Compact text has
  // none: one comparison tells.
  const auto peek = [&]() -> int {
    if (p != end && static_cast<unsigned char>(*p) > ' ') return static_cast<unsigned char>(*p);
    while (p != end && isSpace(*p)) ++p;
    return p == end ? -1 : static_cast<unsigned char>(*p);
  };
  const StopBytes stops;
  // A string whose opening quote p is on; false when it is not plain or not closed.
  const auto readString = [&](const char** start, std::size_t* length) {
    const char* const s = p + 1;
    const char* const close = closingQuote(s, end, stops);
    if (close == nullptr) return false;
    *start = s;
    *length = static_cast<std::size_t>(close - s);
    p = close + 1;
    return true;
  };
  const auto literal = [&](const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (p[i] != word[i]) return false;
    }
    p += length;
    return true;
  };

  // Most members' values are strings: the key's part of the loop reads such a value itself,
  // and the next member's key too when a comma and a quote come straight after it.
  bool valueRead = false;
  for (;;) {
    bool opened = false;
    // A value is due, unless it was read with its key.
    constexpr int kRead = 256;  // no byte
    const int due = valueRead ? kRead : peek();
    if (due < 0) return false;
    valueRead = false;
    switch (due) {
      case kRead:
        break;
      case '{':
      case '[': {
        if (depth == kMaxSkimDepth) return false;
        const bool object = *p == '{';
        if (!(object ? handler.StartObject() : handler.StartArray())) return false;
        ++p;
        if (peek() == (object ? '}' : ']')) {
          ++p;
          if (!(object ? handler.EndObject(0) : handler.EndArray(0))) return false;
          break;
        }
        isObject[depth] = object;
        count[depth] = 0;
        ++depth;
        opened = true;
        break;
      }
      case '"': {
        const char* s = nullptr;
        std::size_t length = 0;
        if (!readString(&s, &length) ||
            !handler.String(s, static_cast<rapidjson::SizeType>(length), true)) {
          return false;
        }
        break;
      }
      case 't':
        if (!literal("true", 4) || !handler.Bool(true)) return false;
        break;
      case 'f':
        if (!literal("false", 5) || !handler.Bool(false)) return false;
        break;
      case 'n':
        if (!literal("null", 4) || !handler.Null()) return false;
        break;
      default: {
        const bool minus = *p == '-';
        if (minus) ++p;
        if (p == end || !isDigit(*p)) return false;
        unsigned value = 0;
        std::size_t digits = 0;
        if (*p == '0') {
          ++p;
          digits = 1;
        } else {
          while (p != end && isDigit(*p) && digits < 9) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
          }
        }
        // More digits, a fraction or an exponent: RapidJSON's reading of numbers decides.
        if (p != end && (isDigit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
        const bool taken = minus ? handler.Int(-static_cast<int>(value)) : handler.Uint(value);
        if (!taken) return false;
        break;
      }
    }
    // After a value: a key when an object was just opened, else a comma or a close.
    bool keyDue = opened && isObject[depth - 1];
    if (!opened) {
      for (;;) {
        const int next = peek();
        if (depth == 0) return next < 0;
        if (next < 0) return false;
        const std::size_t top = depth - 1;
        ++count[top];
        if (next == ',') {
          ++p;
          keyDue = isObject[top];
          break;
        }
        if (next != (isObject[top] ? '}' : ']')) return false;
        ++p;
        --depth;
        if (!(isObject[top] ? handler.EndObject(count[top]) : handler.EndArray(count[top])))
          return false;
      }
    }
    while (keyDue) {
      const char* s = nullptr;
      std::size_t length = 0;
      if (peek() != '"' || !readString(&s, &length) ||
          !handler.Key(s, static_cast<rapidjson::SizeType>(length), true)) {
        return false;
      }
      if (peek() != ':') return false;
      ++p;
      if (p == end || *p != '"') break;
      if (!readString(&s, &length) ||
          !handler.String(s, static_cast<rapidjson::SizeType>(length), true)) {
        return false;
      }
      if (end - p >= 2 && p[0] == ',' && p[1] == '"') {
        ++p;
        ++count[depth - 1];
        continue;
      }
      valueRead = true;
      break;
    }
  }
}

}  // namespace ktl

#endif  // UTIL_JSON_SKIM_H_
