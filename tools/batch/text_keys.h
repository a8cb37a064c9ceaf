// Ordered maps keyed by texts, or by pairs of texts, that are looked up with views, so that
// counting a kind already met copies nothing.
#ifndef TOOLS_BATCH_TEXT_KEYS_H_
#define TOOLS_BATCH_TEXT_KEYS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ktl {
namespace batch {

// Orders pairs of texts as std::pair orders them, and compares a pair of texts with a pair of
// views without copying either.
struct TextPairLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const int first = std::string_view(a.first).compare(std::string_view(b.first));
    return first != 0 ? first < 0 : std::string_view(a.second) < std::string_view(b.second);
  }
};

using TextPair = std::pair<std::string, std::string>;
// Counts by text, in text order.
using TextCounts = std::map<std::string, std::uint64_t, std::less<>>;

// A hash index over the entries of one TextCounts, so that finding a text among many costs a
// hash rather than a walk down the tree. It stays true to the map while every entry added to
// the map is added to it too and it is cleared whenever the map loses or swaps entries; an
// index that is out of step in size is rebuilt. A copy starts empty: its views would point
// into another map.
class TextCountsIndex {
 public:
  TextCountsIndex() = default;
  TextCountsIndex(const TextCountsIndex&) {}
  TextCountsIndex& operator=(const TextCountsIndex&) {
    entries_.clear();
    return *this;
  }
  // A moved map keeps its nodes, and so the views stay valid when both move together.
  TextCountsIndex(TextCountsIndex&& other) noexcept : entries_(std::move(other.entries_)) {
    other.entries_.clear();
  }
  TextCountsIndex& operator=(TextCountsIndex&& other) noexcept {
    entries_ = std::move(other.entries_);
    other.entries_.clear();
    return *this;
  }

  // The count of text in counts, or null when counts has none.
  std::uint64_t* find(TextCounts& counts, std::string_view text) {
    if (entries_.size() != counts.size()) {
      entries_.clear();
      for (auto& entry : counts) entries_.emplace(entry.first, &entry.second);
    }
    auto it = entries_.find(text);
    return it == entries_.end() ? nullptr : it->second;
  }
  // Takes in an entry just added to the map.
  void add(TextCounts::value_type& entry) { entries_.emplace(entry.first, &entry.second); }
  void clear() { entries_.clear(); }

 private:
  std::unordered_map<std::string_view, std::uint64_t*> entries_;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_TEXT_KEYS_H_
