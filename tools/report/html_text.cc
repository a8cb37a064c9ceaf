#include "report/html_text.h"

#include <cstdint>

#include "text_encoding.h"

namespace ktl {
namespace report {

static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

std::string escapeHtml(std::string_view text) {
  const std::string valid = validUtf8(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(valid[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (c < 0x20) {
          // The control pictures U+2400..U+241F: E2 90 80+c.
          out += "\xE2\x90";
          out.push_back(static_cast<char>(0x80 + c));
        } else if (c == 0x7F) {
          out += "\xE2\x90\xA1";  // U+2421
        } else if (c == 0xC2 && i + 1 < valid.size() &&
                   static_cast<std::uint8_t>(valid[i + 1]) < 0xA0) {
          // U+0080..U+009F, the C1 controls.
          out += kReplacement;
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace report
}  // namespace ktl
