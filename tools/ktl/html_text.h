// Texts made safe for a page: any bytes in, well-formed UTF-8 out that can only ever be text
// (never markup), in element content and in quoted attribute values alike.
#ifndef TOOLS_KTL_HTML_TEXT_H_
#define TOOLS_KTL_HTML_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ktl {
namespace cli {

// The text for element content or a quoted attribute: valid UTF-8 (each byte that is not part
// of a well-formed sequence becomes U+FFFD, as validUtf8 makes it) with & < > " '
// as character references, and control characters (C0, DEL, C1) shown as visible symbols
// (U+2400..U+2421 pictures, U+FFFD for C1), since a page may hold none of them as text.
std::string escapeHtml(std::string_view text);

// At most maxChars characters of the text (valid UTF-8 first), with "…" in place of the rest.
std::string shortenText(std::string_view text, std::size_t maxChars);

// The number of characters (code points) of a valid UTF-8 text.
std::size_t characterCount(std::string_view utf8);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_HTML_TEXT_H_
