#include "host/request_reader.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "util/json_skim.h"

namespace ktl {

namespace {

constexpr std::string_view kEpisodesPrefix = "Episodes";

// The items of one record as read, in order, as views into the parsed text; moved into the
// record in one go when its object ends: the known names straight into their slots, the
// others sorted, so that each is placed once, in name order.
class PendingRecord {
 public:
  void clear() {
    items_.clear();
    otherItems_.clear();
    lists_.clear();
    otherLists_.clear();
    elements_.clear();
  }
  // id: knownItemOf(name).
  void addItem(std::string_view name, KnownItem id, std::string_view value) {
    if (id != KnownItem::None) {
      items_.push_back({id, value});
    } else {
      otherItems_.push_back({name, value});
    }
  }
  // The elements added next belong to this list, up to the next startList.
  void startList(std::string_view name, KnownItem id) {
    const auto at = static_cast<std::uint32_t>(elements_.size());
    isListKnown_ = id != KnownItem::None;
    if (isListKnown_) {
      lists_.push_back({id, {at, at}});
    } else {
      otherLists_.push_back({name, {at, at}});
    }
  }
  void addElement(std::string_view element) {
    elements_.push_back(element);
    ++(isListKnown_ ? lists_.back().elements : otherLists_.back().elements).end;
  }

  // A later text of a name replaces an earlier one; the elements of arrays of one name are
  // appended to one list in order; an array creates its list even when it adds nothing.
  void moveInto(Episode& record) {
    for (const KnownText& item : items_) record.items.assign(item.id, item.value);
    for (const KnownList& list : lists_) appendElements(list.elements, record.listItems[list.id]);
    moveOthersInto(record);
    clear();
  }

 private:
  struct Range {
    std::uint32_t begin;  // into elements_
    std::uint32_t end;
  };
  struct KnownText {
    KnownItem id;
    std::string_view value;
  };
  struct KnownList {
    KnownItem id;
    Range elements;
  };
  struct OtherText {
    std::string_view name;
    std::string_view value;
  };
  struct OtherList {
    std::string_view name;
    Range elements;
  };

  void moveOthersInto(Episode& record) {
    if (otherItems_.empty() && otherLists_.empty()) return;
    sortByName(otherItems_);
    sortByName(otherLists_);
    ItemMap& items = record.items.others();
    ListItemMap& lists = record.listItems.others();
    if (!items.empty() || !lists.empty()) {
      for (const OtherText& item : otherItems_) record.setItem(item.name, std::string(item.value));
      for (const OtherList& list : otherLists_) {
        appendElements(list.elements, record.list(list.name));
      }
      return;
    }
    // Sorted and unique, so the maps take the sequences as they are.
    ItemMap::sequence_type sortedItems;
    sortedItems.reserve(otherItems_.size());
    for (std::size_t i = 0; i < otherItems_.size(); ++i) {
      const bool isLastOfName =
          i + 1 == otherItems_.size() || otherItems_[i + 1].name != otherItems_[i].name;
      if (isLastOfName) {
        sortedItems.emplace_back(std::string(otherItems_[i].name),
                                 std::string(otherItems_[i].value));
      }
    }
    items.adopt_sequence(boost::container::ordered_unique_range, std::move(sortedItems));
    ListItemMap::sequence_type sortedLists;
    sortedLists.reserve(otherLists_.size());
    for (const OtherList& list : otherLists_) {
      if (sortedLists.empty() || sortedLists.back().first != list.name) {
        sortedLists.emplace_back(std::string(list.name), std::vector<std::string>());
      }
      appendElements(list.elements, sortedLists.back().second);
    }
    lists.adopt_sequence(boost::container::ordered_unique_range, std::move(sortedLists));
  }

  void appendElements(const Range& elements, std::vector<std::string>& target) const {
    // Only the first array of a name sizes its list: many arrays of one name grow it as usual.
    if (target.empty()) target.reserve(elements.end - elements.begin);
    for (std::uint32_t e = elements.begin; e < elements.end; ++e) {
      target.emplace_back(elements_[e]);
    }
  }

  // Stable: the order of one name's entries is the order they were read in. A record has a
  // few items outside the known names, where insertion sorts best.
  template <typename Entries>
  static void sortByName(Entries& entries) {
    using Entry = typename Entries::value_type;
    const auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    if (entries.size() > 32) {
      std::stable_sort(entries.begin(), entries.end(), byName);
      return;
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
      for (std::size_t k = i; k > 0 && byName(entries[k], entries[k - 1]); --k) {
        std::swap(entries[k], entries[k - 1]);
      }
    }
  }

  // Room for a typical record without the heap.
  boost::container::small_vector<KnownText, 24> items_;
  boost::container::small_vector<OtherText, 8> otherItems_;
  boost::container::small_vector<KnownList, 8> lists_;
  boost::container::small_vector<OtherList, 4> otherLists_;
  boost::container::small_vector<std::string_view, 64> elements_;
  bool isListKnown_ = false;  // whether the list being read, the last started, is in lists_
};

// Reads the request as the reader meets it: every text is a view into the text read (the
// request itself when skimmed, else RapidJSON's copy parsed in place). Whatever it reads has
// the meaning of the first member of its name at the top level; later members of the
// same name there are passed over. Its stack of places holds only the levels that carry
// meaning; anything below them is passed over by depth alone, so nesting costs no memory.
// A handler result of false stops the parse: only for a document that cannot be a request.
class RequestHandler {
 public:
  // maxNesting: the deepest nesting it takes (0 for any); deeper, it stops the parse.
  // mayHoldNul: whether a text may hold a NUL, which only an escape gives.
  // textLength: the request's, which tells how many episodes it may hold.
  RequestHandler(Request& request, std::uint64_t maxNesting, bool mayHoldNul,
                 std::size_t textLength)
      : request_(request),
        maxNesting_(maxNesting),
        mayHoldNul_(mayHoldNul),
        episodeRoom_(episodeRoomFor(textLength)) {}

  bool Null() { return scalar(); }
  bool Bool(bool) { return scalar(); }
  bool Int(int) { return scalar(); }
  bool Uint(unsigned) { return scalar(); }
  bool Int64(std::int64_t) { return scalar(); }
  bool Uint64(std::uint64_t) { return scalar(); }
  bool Double(double) { return scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(); }

  [[gnu::always_inline]] bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    switch (nextValue()) {
      case Role::Group:
        request_.group = std::string(truncatedText(text, length));
        return true;
      case Role::SpellItem:
        spell_.addItem(name_, nameId_, truncatedText(text, length));
        return true;
      case Role::EpisodeItem:
        episode_.addItem(name_, nameId_, truncatedText(text, length));
        return true;
      case Role::ListElement:
        list_->addElement(truncatedText(text, length));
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
      case Role::EpisodeElement: {
        // Room for the episodes at once spares moving the records, which are large, as the
        // vector grows.
        std::vector<Episode>& episodes = request_.spell.episodes;
        if (episodes.empty()) episodes.reserve(episodeRoom_);
        episodes.emplace_back();
        episode_.clear();
        return enter(Place::Episode);
      }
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
        list_ = &spell_;
        list_->startList(name_, nameId_);
        return enter(Place::List);
      case Role::EpisodeItem:
        list_ = &episode_;
        list_->startList(name_, nameId_);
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

  [[gnu::always_inline]] bool Key(const char* text, rapidjson::SizeType length, bool) {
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
        name_ = truncatedText(text, length);
        memberRole_ = name_.substr(0, kEpisodesPrefix.size()) == kEpisodesPrefix
                          ? Role::EpisodeArray
                          : Role::SpellItem;
        nameId_ = knownItemOf(name_);
        return true;
      case Place::Episode:
        name_ = truncatedText(text, length);
        memberRole_ = Role::EpisodeItem;
        nameId_ = knownItemOf(name_);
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
  // Whether the parse stopped at nesting deeper than it takes.
  bool isTooDeep() const { return isTooDeep_; }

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

  // Room for as many episodes as a request of textLength bytes holds at most, as requests
  // are written: an episode with any codes takes more than kEpisodeBytes of text.
  static std::size_t episodeRoomFor(std::size_t textLength) {
    constexpr std::size_t kEpisodeBytes = 128;
    constexpr std::size_t kMostRoom = 32;  // beyond it, the vector grows as usual
    return std::min(textLength / kEpisodeBytes + 1, kMostRoom);
  }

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

  // Texts end at their first NUL, whatever the JSON escaped after it.
  std::string_view truncatedText(const char* text, rapidjson::SizeType length) const {
    const std::string_view whole(text, length);
    return mayHoldNul_ ? whole.substr(0, whole.find('\0')) : whole;
  }

  bool enter(Place place) {
    if (depth_ == kMaxDepth) return false;  // not reached: no place nests deeper
    places_[depth_++] = place;
    return true;
  }
  bool skip() {
    ++skipDepth_;
    // The places nest at most kMaxDepth deep: only what is passed over can go deeper.
    if (maxNesting_ != 0 && skipDepth_ + kMaxDepth > maxNesting_) {
      isTooDeep_ = true;
      return false;
    }
    return true;
  }
  bool leave() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    switch (places_[--depth_]) {
      case Place::Spell:
        spell_.moveInto(request_.spell);
        break;
      case Place::Episode:
        episode_.moveInto(request_.spell.episodes.back());
        break;
      case Place::Request:
      case Place::Episodes:
      case Place::List:
      case Place::Names:
        break;
    }
    return true;
  }

  Request& request_;
  Place places_[kMaxDepth] = {};
  int depth_ = 0;
  std::uint64_t skipDepth_ = 0;
  Role memberRole_ = Role::Ignored;
  std::string_view name_;               // the member being read, cut at its first NUL
  KnownItem nameId_ = KnownItem::None;  // knownItemOf(name_)
  PendingRecord spell_;
  PendingRecord episode_;
  PendingRecord* list_ = nullptr;  // the record whose list is being read
  std::vector<std::string>* names_ = nullptr;
  bool isGroupSeen_ = false;
  bool isSpellSeen_ = false;
  bool isSpellRead_ = false;
  bool isExtraSpellSeen_ = false;
  bool isExtraEpisodeSeen_ = false;
  const std::uint64_t maxNesting_;
  const bool mayHoldNul_;
  const std::size_t episodeRoom_;
  bool isTooDeep_ = false;
};

}  // namespace

// A request nests a few levels deep: up to this the parser may recurse, which is faster.
constexpr std::uint64_t kRecursiveNesting = 32;

// Parses text into request in place in a copy (on the stack for a typical request, with the
// parser's own stack): recursively, stopping at nesting deeper than kRecursiveNesting, or
// without recursion at any depth.
template <bool kIsRecursive>
static bool parseRequest(const char* text, std::size_t length, Request& request, bool* isTooDeep) {
  char localCopy[8 * 1024];
  std::unique_ptr<char[]> heapCopy;
  char* copy = localCopy;
  if (length >= sizeof localCopy) {
    heapCopy.reset(new char[length + 1]);
    copy = heapCopy.get();
  }
  std::memcpy(copy, text, length + 1);
  char stackBuffer[4 * 1024];
  rapidjson::MemoryPoolAllocator<> stackAllocator(stackBuffer, sizeof stackBuffer);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>>
      reader(&stackAllocator, sizeof stackBuffer);
  RequestHandler handler(request, kIsRecursive ? kRecursiveNesting : 0, true, length);
  rapidjson::InsituStringStream stream(copy);
  constexpr unsigned kFlags =
      rapidjson::kParseInsituFlag | (kIsRecursive ? 0u : unsigned{rapidjson::kParseIterativeFlag});
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  *isTooDeep = handler.isTooDeep();
  // "MaxErrors" is accepted and changes nothing.
  return !result.IsError() && handler.isRequest();
}

void clearRequest(Request& request) {
  request.group.clear();
  request.extraSpellItems.clear();
  request.extraEpisodeItems.clear();
  Spell& spell = request.spell;
  static_cast<Episode&>(spell) = Episode();
  spell.episodes.clear();
  spell.outputRecord = &spell;
}

// Reads text that the skim left: RapidJSON has the last word on every text that may be JSON.
// Apart, so that the skim's reading keeps the registers to itself.
[[gnu::noinline]] static bool readLeftText(const char* text, std::size_t length,
                                           Request& request) {
  // Cut short or broken: no reader takes it, so it is not read again.
  if (isBrokenJson(std::string_view(text, length))) return false;
  clearRequest(request);
  bool isTooDeep = false;
  const bool isRead = parseRequest<true>(text, length, request, &isTooDeep);
  if (!isTooDeep) return isRead;
  // Deeply nested input is read again from the start without recursion, so it cannot
  // exhaust the stack.
  clearRequest(request);
  return parseRequest<false>(text, length, request, &isTooDeep);
}

bool readRequest(const char* text, Request& request) {
  if (text == nullptr) return false;
  const std::size_t length = std::strlen(text);
  // Most requests are plain JSON, or JSON with a few escapes, read quickly and in place;
  // the others are read from the start. The skim decodes no escape of a NUL, so no text
  // holds one.
  {
    RequestHandler handler(request, kRecursiveNesting, false, length);
    if (skimJson(std::string_view(text, length), handler, SkimEscapes::Decode)) {
      return handler.isRequest();
    }
  }
  return readLeftText(text, length, request);
}

}  // namespace ktl
