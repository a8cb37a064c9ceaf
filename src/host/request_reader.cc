#include "host/request_reader.h"

#include <rapidjson/document.h>

#include <string_view>

namespace ktl {

using rapidjson::Value;

constexpr std::string_view kEpisodesPrefix = "Episodes";

// Texts end at their first NUL, whatever the JSON escaped after it.
static std::string_view truncatedText(const Value& text) {
  std::string_view whole(text.GetString(), text.GetStringLength());
  return whole.substr(0, whole.find('\0'));
}

// Strings replace an earlier text; arrays create the list item even when they hold no
// string; other values are ignored.
static void storeItem(std::string_view name, const Value& value, Episode& record) {
  if (value.IsString()) {
    record.setItem(name, std::string(truncatedText(value)));
  } else if (value.IsArray()) {
    std::vector<std::string>& list = record.list(name);
    for (const Value& element : value.GetArray()) {
      if (element.IsString()) list.emplace_back(truncatedText(element));
    }
  }
}

static bool readEpisodes(const Value& array, Spell& spell) {
  if (!array.IsArray()) return false;
  spell.episodes.reserve(spell.episodes.size() + array.Size());
  for (const Value& element : array.GetArray()) {
    if (!element.IsObject()) return false;
    Episode& episode = spell.episodes.emplace_back();
    for (const auto& member : element.GetObject()) {
      storeItem(truncatedText(member.name), member.value, episode);
    }
  }
  return true;
}

static bool readSpell(const Value& object, Spell& spell) {
  for (const auto& member : object.GetObject()) {
    const std::string_view name = truncatedText(member.name);
    if (name.substr(0, kEpisodesPrefix.size()) == kEpisodesPrefix) {
      if (!readEpisodes(member.value, spell)) return false;
    } else {
      storeItem(name, member.value, spell);
    }
  }
  return true;
}

static std::vector<std::string> readNames(const Value& root, const char* member) {
  std::vector<std::string> names;
  const auto it = root.FindMember(member);
  if (it == root.MemberEnd() || !it->value.IsArray()) return names;
  for (const Value& element : it->value.GetArray()) {
    if (element.IsString()) names.emplace_back(truncatedText(element));
  }
  return names;
}

bool readRequest(const char* text, Request& request) {
  if (text == nullptr) return false;
  // The document's pool allocator frees its values without walking them, so destroying a
  // deeply nested document does not recurse either. Its first blocks are on the stack, which
  // spares a typical request every allocation of the parse.
  char valueBuffer[16 * 1024];
  char stackBuffer[4 * 1024];
  rapidjson::MemoryPoolAllocator<> valueAllocator(valueBuffer, sizeof valueBuffer);
  rapidjson::MemoryPoolAllocator<> stackAllocator(stackBuffer, sizeof stackBuffer);
  using Pool = rapidjson::MemoryPoolAllocator<>;
  rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, Pool> document(
      &valueAllocator, sizeof stackBuffer, &stackAllocator);
  document.Parse<rapidjson::kParseIterativeFlag>(text);
  if (document.HasParseError() || !document.IsObject()) return false;

  // FindMember compares whole names and returns the first member of that name.
  const auto group = document.FindMember("Group");
  if (group == document.MemberEnd() || !group->value.IsString()) return false;
  request.group = std::string(truncatedText(group->value));

  const auto spell = document.FindMember("Spell");
  if (spell == document.MemberEnd() || !spell->value.IsObject()) return false;
  if (!readSpell(spell->value, request.spell)) return false;

  // "MaxErrors" is accepted and changes nothing.
  request.extraSpellItems = readNames(document, "ExtraSpellItems");
  request.extraEpisodeItems = readNames(document, "ExtraEpisodeItems");
  return true;
}

}  // namespace ktl
