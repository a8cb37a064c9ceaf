// JSON documents from the plug-in shown to people: indented, or as plain "name: value" lines.
#ifndef TOOLS_COMMON_JSON_TEXT_H_
#define TOOLS_COMMON_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace ktl {

// The document indented by four spaces; empty when it is not valid JSON.
std::string prettyJson(std::string_view json);

// The document as indented "Name: value" lines, lists of objects as "- " items and lists of
// texts joined by ", "; empty when it is not valid JSON.
std::string readableJson(std::string_view json, int indent);

}  // namespace ktl

#endif  // TOOLS_COMMON_JSON_TEXT_H_
