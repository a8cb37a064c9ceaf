#include "host/request_reader.h"

#include <rapidjson/reader.h>

#include <cstdint>
#include <string_view>

namespace ktl {

namespace {

constexpr std::string_view kEpisodesPrefix = "Episodes";

// Texts end at their first NUL, whatever the JSON escaped after it.
std::string_view truncatedText(const char* text, rapidjson::SizeType length) {
  const std::string_view whole(text, length);
  return whole.substr(0, whole.find('\0'));
}

// Reads the request as the parser meets it, straight into the records. Whatever it reads
// has the meaning of the first member of its name at the top level; later members of the
// same name there are passed over. Its stack of places holds only the levels that carry
// meaning; anything below them is passed over by depth alone, so nesting costs no memory.
// A handler result of false stops the parse: only for a document that cannot be a request.
class RequestHandler {
 public:
  explicit RequestHandler(Request& request) : request_(request) {}

  bool Null() { return scalar(); }
  bool Bool(bool) { return scalar(); }
  bool Int(int) { return scalar(); }
  bool Uint(unsigned) { return scalar(); }
  bool Int64(std::int64_t) { return scalar(); }
  bool Uint64(std::uint64_t) { return scalar(); }
  bool Double(double) { return scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    switch (nextValue()) {
      case Role::Group:
        request_.group = std::string(truncatedText(text, length));
        return true;
      case Role::SpellItem:
        request_.spell.setItem(name_, std::string(truncatedText(text, length)));
        return true;
      case Role::EpisodeItem:
        request_.spell.episodes.back().setItem(name_, std::string(truncatedText(text, length)));
        return true;
      case Role::ListElement:
        list_->emplace_back(truncatedText(text, length));
        return true;
      case Role::NameElement:
        names_->emplace_back(truncatedText(text, length));
        return true;
      case Role::Names:
      case Role::Ignored:
        return true;
      case Role::Root:
      case Role::Spell:
      case Role::EpisodeArray:
      case Role::EpisodeElement:
        return false;
    }
    return false;
  }

  bool StartObject() {
    if (skipDepth_ > 0) return skip();
    switch (nextValue()) {
      case Role::Root:
        return enter(Place::Request);
      case Role::Spell:
        isSpellRead_ = true;
        return enter(Place::Spell);
      case Role::EpisodeElement:
        request_.spell.episodes.emplace_back();
        return enter(Place::Episode);
      case Role::Group:
      case Role::EpisodeArray:
        return false;
      case Role::SpellItem:
      case Role::EpisodeItem:
      case Role::ListElement:
      case Role::NameElement:
      case Role::Names:
      case Role::Ignored:
        return skip();
    }
    return false;
  }

  bool StartArray() {
    if (skipDepth_ > 0) return skip();
    switch (nextValue()) {
      case Role::EpisodeArray:
        return enter(Place::Episodes);
      case Role::SpellItem:
        list_ = &request_.spell.list(name_);
        return enter(Place::List);
      case Role::EpisodeItem:
        list_ = &request_.spell.episodes.back().list(name_);
        return enter(Place::List);
      case Role::Names:
        return enter(Place::Names);
      case Role::Root:
      case Role::Group:
      case Role::Spell:
      case Role::EpisodeElement:
        return false;
      case Role::ListElement:
      case Role::NameElement:
      case Role::Ignored:
        return skip();
    }
    return false;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    const std::string_view whole(text, length);
    switch (places_[depth_ - 1]) {
      case Place::Request:
        // Whole names: "Group" followed by an escaped NUL is another member.
        memberRole_ = Role::Ignored;
        if (whole == "Group") {
          if (!isGroupSeen_) memberRole_ = Role::Group;
          isGroupSeen_ = true;
        } else if (whole == "Spell") {
          if (!isSpellSeen_) memberRole_ = Role::Spell;
          isSpellSeen_ = true;
        } else if (whole == "ExtraSpellItems") {
          if (!isExtraSpellSeen_) namesFor(&request_.extraSpellItems);
          isExtraSpellSeen_ = true;
        } else if (whole == "ExtraEpisodeItems") {
          if (!isExtraEpisodeSeen_) namesFor(&request_.extraEpisodeItems);
          isExtraEpisodeSeen_ = true;
        }
        return true;
      case Place::Spell:
        name_.assign(truncatedText(text, length));
        memberRole_ = name_.compare(0, kEpisodesPrefix.size(), kEpisodesPrefix) == 0
                          ? Role::EpisodeArray
                          : Role::SpellItem;
        return true;
      case Place::Episode:
        name_.assign(truncatedText(text, length));
        memberRole_ = Role::EpisodeItem;
        return true;
      case Place::Episodes:
      case Place::List:
      case Place::Names:
        break;
    }
    return false;
  }

  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }

  // After a whole document: whether it had both members a request needs.
  bool isRequest() const { return isGroupSeen_ && isSpellRead_; }

 private:
  // The levels that carry meaning.
  enum class Place : std::uint8_t { Request, Spell, Episodes, Episode, List, Names };
  // What the next value is to the request.
  enum class Role : std::uint8_t {
    Root,
    Group,
    Spell,
    EpisodeArray,
    EpisodeElement,
    SpellItem,
    EpisodeItem,
    ListElement,
    Names,
    NameElement,
    Ignored,
  };
  static constexpr int kMaxDepth = 6;

  Role nextValue() const {
    if (depth_ == 0) return Role::Root;
    switch (places_[depth_ - 1]) {
      case Place::Request:
      case Place::Spell:
      case Place::Episode:
        return memberRole_;
      case Place::Episodes:
        return Role::EpisodeElement;
      case Place::List:
        return Role::ListElement;
      case Place::Names:
        return Role::NameElement;
    }
    return Role::Ignored;
  }

  void namesFor(std::vector<std::string>* names) {
    memberRole_ = Role::Names;
    names_ = names;
  }

  // A value that is neither a text nor a container.
  bool scalar() {
    if (skipDepth_ > 0) return true;
    switch (nextValue()) {
      case Role::Root:
      case Role::Group:
      case Role::Spell:
      case Role::EpisodeArray:
      case Role::EpisodeElement:
        return false;
      default:
        return true;
    }
  }

  bool enter(Place place) {
    if (depth_ == kMaxDepth) return false;  // not reached: no place nests deeper
    places_[depth_++] = place;
    return true;
  }
  bool skip() {
    ++skipDepth_;
    return true;
  }
  bool leave() {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      --depth_;
    }
    return true;
  }

  Request& request_;
  Place places_[kMaxDepth] = {};
  int depth_ = 0;
  std::uint64_t skipDepth_ = 0;
  Role memberRole_ = Role::Ignored;
  std::string name_;  // the member being read, cut at its first NUL
  std::vector<std::string>* list_ = nullptr;
  std::vector<std::string>* names_ = nullptr;
  bool isGroupSeen_ = false;
  bool isSpellSeen_ = false;
  bool isSpellRead_ = false;
  bool isExtraSpellSeen_ = false;
  bool isExtraEpisodeSeen_ = false;
};

}  // namespace

bool readRequest(const char* text, Request& request) {
  if (text == nullptr) return false;
  // The parser's own stack (for texts and nesting) starts on the stack, which spares a
  // typical request every allocation of the parse.
  char stackBuffer[4 * 1024];
  rapidjson::MemoryPoolAllocator<> stackAllocator(stackBuffer, sizeof stackBuffer);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>>
      reader(&stackAllocator, sizeof stackBuffer);
  RequestHandler handler(request);
  rapidjson::StringStream stream(text);
  // Iterative, so deeply nested input cannot exhaust the stack.
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  // "MaxErrors" is accepted and changes nothing.
  return !result.IsError() && handler.isRequest();
}

}  // namespace ktl
