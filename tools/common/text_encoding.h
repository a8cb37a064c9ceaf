// The text encodings ktl reads, the conversion of Latin-1 and Windows-1252 lines to UTF-8, and
// the repair of text that is not valid UTF-8, so that what ktl writes for people and for other
// programs (CSV files, summaries, the terminal) always is.
#ifndef TOOLS_COMMON_TEXT_ENCODING_H_
#define TOOLS_COMMON_TEXT_ENCODING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ktl {

enum class TextEncoding { Utf8, Latin1, Cp1252 };

// "utf-8", "latin-1" or "cp1252" (as the options name them); false for anything else.
bool parseTextEncoding(std::string_view name, TextEncoding* encoding);
const char* textEncodingName(TextEncoding encoding);

// Converts a Latin-1 or Windows-1252 text to UTF-8 in place; UTF-8 is left as it is. The five
// bytes that Windows-1252 leaves undefined become the control characters Latin-1 gives them.
void convertToUtf8(TextEncoding from, std::string* text);

// The number of bytes of text that are not part of a well-formed UTF-8 sequence.
std::size_t countInvalidUtf8(std::string_view text);

// Replaces each byte of *text that is not part of a well-formed UTF-8 sequence with U+FFFD.
// Returns the number of bytes replaced; valid text is left untouched.
std::size_t repairUtf8(std::string* text);
// The same, for a text that is kept.
std::string validUtf8(std::string_view text);

// At most maxChars characters of the text (valid UTF-8 first), with "…" in place of the rest.
// text as it may be shown on a terminal: valid UTF-8 (invalid bytes as U+FFFD) with every
// control character shown as a visible symbol, C0 and DEL as the control pictures U+2400..U+2421
// and C1 as U+FFFD, so that no byte of a hostile file moves the cursor or sends a command.
std::string terminalText(std::string_view text);

std::string shortenText(std::string_view text, std::size_t maxChars);

// The number of characters (code points) of a valid UTF-8 text.
std::size_t characterCount(std::string_view utf8);

}  // namespace ktl

#endif  // TOOLS_COMMON_TEXT_ENCODING_H_
