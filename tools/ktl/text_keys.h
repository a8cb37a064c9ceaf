// Ordered maps keyed by texts, or by pairs of texts, that are looked up with views, so that
// counting a kind already met copies nothing.
#ifndef TOOLS_KTL_TEXT_KEYS_H_
#define TOOLS_KTL_TEXT_KEYS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace ktl {
namespace cli {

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

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_TEXT_KEYS_H_
