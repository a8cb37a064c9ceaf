#include "text_encoding.h"

#include <cstdint>
#include <cstring>

namespace ktl {

bool parseTextEncoding(std::string_view name, TextEncoding* encoding) {
  if (name == "utf-8") {
    *encoding = TextEncoding::Utf8;
  } else if (name == "latin-1") {
    *encoding = TextEncoding::Latin1;
  } else if (name == "cp1252") {
    *encoding = TextEncoding::Cp1252;
  } else {
    return false;
  }
  return true;
}

const char* textEncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Latin1:
      return "latin-1";
    case TextEncoding::Cp1252:
      return "cp1252";
    case TextEncoding::Utf8:
      break;
  }
  return "utf-8";
}

// Windows-1252's bytes 0x80 to 0x9F; 0 where it defines none.
static const std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

static void appendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The length of the ASCII run at the start of text, found four words at a time (nearly every
// line is ASCII from end to end), then a word at a time.
static std::size_t asciiPrefix(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 32 <= text.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
  }
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHighBits) != 0) break;
  }
  // The last word, which overlaps the words before it, ends the run when it is ASCII too.
  if (i < text.size() && text.size() >= 8 && i + 8 > text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    if ((word & kHighBits) == 0) return text.size();
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

void convertToUtf8(TextEncoding from, std::string* text) {
  if (from == TextEncoding::Utf8) return;
  const std::size_t ascii = asciiPrefix(*text);
  if (ascii == text->size()) return;
  std::string out(*text, 0, ascii);
  out.reserve(text->size() + text->size() / 2);
  for (std::size_t i = ascii; i < text->size(); ++i) {
    const auto byte = static_cast<unsigned char>((*text)[i]);
    std::uint32_t code = byte;
    if (from == TextEncoding::Cp1252 && byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80])
      code = kCp1252High[byte - 0x80];
    appendUtf8(code, &out);
  }
  text->swap(out);
}

// The length of the well-formed UTF-8 sequence at text[i], or 0 when none starts there.
static std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

std::size_t countInvalidUtf8(std::string_view text) {
  std::size_t invalid = 0;
  for (std::size_t i = asciiPrefix(text); i < text.size();) {
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) {
      ++invalid;
      ++i;
    } else {
      i += length;
    }
  }
  return invalid;
}

std::size_t repairUtf8(std::string* text) {
  std::size_t i = asciiPrefix(*text);
  if (i == text->size() || countInvalidUtf8(std::string_view(*text).substr(i)) == 0) return 0;
  std::string out(*text, 0, i);
  std::size_t replaced = 0;
  while (i < text->size()) {
    const std::size_t length = sequenceLength(*text, i);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++replaced;
      ++i;
    } else {
      out.append(*text, i, length);
      i += length;
    }
  }
  text->swap(out);
  return replaced;
}

std::string validUtf8(std::string_view text) {
  std::string out(text);
  repairUtf8(&out);
  return out;
}

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

std::string shortenText(std::string_view text, std::size_t maxChars) {
  std::string valid = validUtf8(text);
  if (characterCount(valid) <= maxChars) return valid;
  std::size_t kept = 0;
  std::size_t end = 0;
  const std::size_t keep = maxChars > 0 ? maxChars - 1 : 0;
  while (end < valid.size() && kept < keep) {
    ++end;
    while (end < valid.size() && (static_cast<std::uint8_t>(valid[end]) & 0xC0) == 0x80) ++end;
    ++kept;
  }
  valid.resize(end);
  return valid + "\xE2\x80\xA6";  // U+2026
}

std::string terminalText(std::string_view text) {
  const std::string valid = validUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20) {
      out += "\xE2\x90";  // U+2400 + c: E2 90 80+c
      out.push_back(static_cast<char>(0x80 + c));
    } else if (c == 0x7F) {
      out += "\xE2\x90\xA1";  // U+2421
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      out += "\xEF\xBF\xBD";  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace ktl
