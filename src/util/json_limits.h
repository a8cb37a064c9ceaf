// Reading JSON that comes from outside (manifests, summaries, traces) within bounds: a size and
// a nesting depth checked before the text is parsed, and RapidJSON's iterative parse, so that no
// text, however nested, can exhaust the stack, and every refusal says which bound it passed.
#ifndef UTIL_JSON_LIMITS_H_
#define UTIL_JSON_LIMITS_H_

#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ktl {

struct JsonLimits {
  std::size_t maxBytes;
  std::size_t maxDepth;  // arrays and objects inside one another; the outermost is level 1
};

// True when text nests arrays and objects no deeper than maxDepth. Brackets inside strings do
// not count; the text need not be valid JSON (the parser judges that).
inline bool isNestedWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Parses text into *document when it is within limits. False with *problem saying which bound
// it passed ("it is larger than 1048576 bytes", "it nests deeper than 16 levels"); a text within
// bounds is parsed (iteratively), and its parse error, if any, is left in *document.
inline bool parseJsonWithin(std::string_view text, const JsonLimits& limits,
                            rapidjson::Document* document, std::string* problem) {
  if (text.size() > limits.maxBytes) {
    *problem = "it is larger than " + std::to_string(limits.maxBytes) + " bytes";
    return false;
  }
  if (!isNestedWithin(text, limits.maxDepth)) {
    *problem = "it nests deeper than " + std::to_string(limits.maxDepth) + " levels";
    return false;
  }
  document->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  return true;
}

}  // namespace ktl

#endif  // UTIL_JSON_LIMITS_H_
