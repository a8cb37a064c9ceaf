#include "serve/response_diff.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace ktl {
namespace serve {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// A JSON pointer token: '~' and '/' escaped.
static std::string pointerToken(std::string_view name) {
  std::string token;
  for (char c : name) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

// The members that tell one object of a list from another, as "Where" names them.
static const char* const kNamingMembers[] = {"Id", "Key", "RuleSet", "Name", "Code"};

// where, with the naming members of object added ("Id=01 Key=K5").
static std::string placeIn(const std::string& where, const rapidjson::Value& object) {
  std::string place = where;
  for (const char* name : kNamingMembers) {
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd() || !found->value.IsString()) continue;
    if (!place.empty()) place += ' ';
    place += name;
    place += '=';
    place.append(found->value.GetString(), found->value.GetStringLength());
  }
  return place;
}

static void writeDifference(const std::string& path, const std::string& where,
                            const rapidjson::Value* oldValue, const rapidjson::Value* newValue,
                            Writer* w) {
  w->StartObject();
  w->Key("Path");
  w->String(path.data(), static_cast<rapidjson::SizeType>(path.size()));
  if (!where.empty()) {
    w->Key("Where");
    w->String(where.data(), static_cast<rapidjson::SizeType>(where.size()));
  }
  w->Key("Old");
  if (oldValue != nullptr) {
    oldValue->Accept(*w);
  } else {
    w->Null();
  }
  w->Key("New");
  if (newValue != nullptr) {
    newValue->Accept(*w);
  } else {
    w->Null();
  }
  w->EndObject();
}

static void compareValues(const std::string& path, const std::string& outer,
                          const rapidjson::Value& a, const rapidjson::Value& b, Writer* w) {
  if (a.IsObject() && b.IsObject()) {
    const std::string where = placeIn(outer, a);
    for (const auto& member : a.GetObject()) {
      const std::string name(member.name.GetString(), member.name.GetStringLength());
      const auto other = b.FindMember(member.name);
      const std::string inner = path + "/" + pointerToken(name);
      if (other == b.MemberEnd()) {
        writeDifference(inner, where, &member.value, nullptr, w);
      } else {
        compareValues(inner, where, member.value, other->value, w);
      }
    }
    for (const auto& member : b.GetObject()) {
      if (!a.HasMember(member.name)) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        writeDifference(path + "/" + pointerToken(name), where, nullptr, &member.value, w);
      }
    }
    return;
  }
  if (a.IsArray() && b.IsArray()) {
    const rapidjson::SizeType common = std::min(a.Size(), b.Size());
    for (rapidjson::SizeType i = 0; i < common; ++i) {
      compareValues(path + "/" + std::to_string(i), outer, a[i], b[i], w);
    }
    for (rapidjson::SizeType i = common; i < a.Size(); ++i) {
      writeDifference(path + "/" + std::to_string(i), outer, &a[i], nullptr, w);
    }
    for (rapidjson::SizeType i = common; i < b.Size(); ++i) {
      writeDifference(path + "/" + std::to_string(i), outer, nullptr, &b[i], w);
    }
    return;
  }
  if (a != b) writeDifference(path, outer, &a, &b, w);
}

bool jsonDifferences(std::string_view oldText, std::string_view newText, std::string* out,
                     std::string* error) {
  rapidjson::Document a, b;
  a.Parse(oldText.data(), oldText.size());
  b.Parse(newText.data(), newText.size());
  if (a.HasParseError() || b.HasParseError()) {
    *error = "a response is not JSON";
    return false;
  }
  rapidjson::StringBuffer text;
  Writer w(text);
  w.StartArray();
  compareValues(std::string(), std::string(), a, b, &w);
  w.EndArray();
  out->assign(text.GetString(), text.GetSize());
  return true;
}

}  // namespace serve
}  // namespace ktl
