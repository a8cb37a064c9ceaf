// Texts made safe for a page: any bytes in, well-formed UTF-8 out that can only ever be text
// (never markup), in element content and in quoted attribute values alike.
#ifndef TOOLS_REPORT_HTML_TEXT_H_
#define TOOLS_REPORT_HTML_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ktl {
namespace report {

// The text for element content or a quoted attribute: valid UTF-8 (each byte that is not part
// of a well-formed sequence becomes U+FFFD, as validUtf8 makes it) with & < > " '
// as character references, and control characters (C0, DEL, C1) shown as visible symbols
// (U+2400..U+2421 pictures, U+FFFD for C1), since a page may hold none of them as text.
std::string escapeHtml(std::string_view text);

}  // namespace report
}  // namespace ktl

#endif  // TOOLS_REPORT_HTML_TEXT_H_
