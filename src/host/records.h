// The per-request records: a spell, its episodes, their items and the errors found in them,
// with the fixed catalogue of error messages and section names that the response writer uses.
#ifndef HOST_RECORDS_H_
#define HOST_RECORDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_map.hpp>

namespace ktl {

// Catalogue codes that this system produces itself.
constexpr std::int32_t kCodeEmpty = 0;
constexpr std::int32_t kCodeMessage = 1;  // the message is carried in ErrorEntry::text
constexpr std::int32_t kCodeBlank = 2;
constexpr std::int32_t kCodeInvalid = 3;

constexpr std::int32_t kSectionEpisode = 0;
constexpr std::int32_t kSectionSpell = 1;

struct ErrorEntry {
  std::string field;  // the item concerned, or "PLUGIN" for the host interface
  std::string text;   // code 1: the whole message; otherwise the offending value
  std::string index;  // position within a list item in decimal, or ""
  std::int32_t code = kCodeEmpty;
  std::int32_t section = kSectionEpisode;

  // (field, message): code 1, section 0.
  static ErrorEntry message(std::string field, std::string message);
  // (field, value, code, section), no index.
  static ErrorEntry value(std::string field, std::string value, std::int32_t code,
                          std::int32_t section);
  // (field, value, position, code), section 0, index = position in decimal.
  static ErrorEntry positioned(std::string field, std::string value, int position,
                               std::int32_t code);
};

// The catalogue text of an error code; "" for a code outside the catalogue.
const char* errorMessage(std::int32_t code);
// "episode" for 0, "spell" for 1, "" for anything else.
const char* sectionName(std::int32_t section);

// Sorted by name in contiguous storage: an episode holds a few dozen items, so a flat map
// spares a heap block per item. Adding an item moves the others: a pointer or reference to an
// item or list stays valid only until another is added to the same map.
using ItemMap = boost::container::flat_map<std::string, std::string, std::less<>>;
using ListItemMap = boost::container::flat_map<std::string, std::vector<std::string>, std::less<>>;

// One episode, and also the common part of a spell. A plain value type.
class Episode {
 public:
  bool valid = false;
  std::vector<ErrorEntry> errors;
  ItemMap items;
  ListItemMap listItems;

  // find: null when the record does not hold the item.
  const std::string* findItem(std::string_view name) const;
  const std::vector<std::string>* findList(std::string_view name) const;
  // read-or-create: an absent item is inserted empty and stays in the record (see ItemMap on
  // what that does to references held into the same map).
  std::string& item(std::string_view name);
  std::vector<std::string>& list(std::string_view name);

  void setItem(std::string_view name, std::string value) { item(name) = std::move(value); }
  void appendToList(std::string_view name, std::string value) {
    list(name).push_back(std::move(value));
  }
  void addError(ErrorEntry entry) { errors.push_back(std::move(entry)); }
};

// A spell: its own items plus its episodes. Never copied or moved, because outputRecord may
// point at the spell itself or into episodes.
class Spell : public Episode {
 public:
  Spell() = default;
  Spell(const Spell&) = delete;
  Spell& operator=(const Spell&) = delete;

  // The record whose items are written as spell output; null writes none. Episodes are only
  // added while the request is read, so a pointer into episodes stays valid for the call.
  Episode* outputRecord = this;
  std::vector<Episode> episodes;
};

}  // namespace ktl

#endif  // HOST_RECORDS_H_
