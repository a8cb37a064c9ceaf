#include "json_text.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "text_encoding.h"
#include "util/json_limits.h"

namespace ktl {

// Far past any report or schema a plug-in writes; the writers below recurse once per level.
constexpr JsonLimits kShownJsonLimits = {1u << 30, 256};

// Parses json within kShownJsonLimits; false when it passes them or is not valid.
static bool parseShown(std::string_view json, rapidjson::Document* document) {
  std::string problem;
  return parseJsonWithin(json, kShownJsonLimits, document, &problem) && !document->HasParseError();
}

std::string prettyJson(std::string_view json) {
  rapidjson::Document document;
  if (!parseShown(json, &document)) return std::string();
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  document.Accept(writer);
  return std::string(text.GetString(), text.GetSize()) + "\n";
}

static bool isScalar(const rapidjson::Value& value) {
  return !value.IsObject() && !value.IsArray();
}

static std::string scalarText(const rapidjson::Value& value) {
  if (value.IsString()) {
    // Shown on a terminal: no byte of a value may act on it.
    std::string text = terminalText(std::string_view(value.GetString(), value.GetStringLength()));
    return text.empty() ? "-" : text;
  }
  if (value.IsBool()) return value.GetBool() ? "yes" : "no";
  if (value.IsNull()) return "-";
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return std::string(text.GetString(), text.GetSize());
}

static void appendValue(std::string* out, const rapidjson::Value& value, int indent);

static void appendMembers(std::string* out, const rapidjson::Value& object, int indent,
                          bool firstOnSameLine) {
  bool first = true;
  for (const auto& member : object.GetObject()) {
    if (!(first && firstOnSameLine)) out->append(static_cast<std::size_t>(indent), ' ');
    first = false;
    out->append(member.name.GetString(), member.name.GetStringLength());
    out->push_back(':');
    appendValue(out, member.value, indent + 2);
  }
  if (first && firstOnSameLine) out->append("(empty)\n");
}

// Writes what follows "Name:", ending with a line break.
static void appendValue(std::string* out, const rapidjson::Value& value, int indent) {
  if (isScalar(value)) {
    out->append(" " + scalarText(value) + "\n");
    return;
  }
  if (value.IsObject()) {
    out->push_back('\n');
    appendMembers(out, value, indent, false);
    return;
  }
  bool allScalar = true;
  for (const auto& element : value.GetArray()) allScalar = allScalar && isScalar(element);
  if (value.Empty()) {
    out->append(" (none)\n");
  } else if (allScalar) {
    std::string joined;
    for (const auto& element : value.GetArray()) {
      if (!joined.empty()) joined += ", ";
      joined += scalarText(element);
    }
    out->append(" " + joined + "\n");
  } else {
    out->push_back('\n');
    for (const auto& element : value.GetArray()) {
      out->append(static_cast<std::size_t>(indent), ' ');
      out->append("- ");
      if (element.IsObject()) {
        appendMembers(out, element, indent + 2, true);
      } else {
        appendValue(out, element, indent + 2);
      }
    }
  }
}

std::string readableJson(std::string_view json, int indent) {
  rapidjson::Document document;
  if (!parseShown(json, &document)) return std::string();
  std::string out;
  if (document.IsObject()) {
    appendMembers(&out, document, indent, false);
  } else {
    appendValue(&out, document, indent);
  }
  return out;
}

}  // namespace ktl
