#include "batch/spell_key_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <utility>

namespace ktl {
namespace batch {
namespace {

// The set against a plain map of what it should say: keys added in order first, then noted at
// random from a pool with repeats, through many growths of the table, with an empty key and
// keys longer than a block among them.
TEST(SpellKeySetTest, SaysExactlyWhetherAndWhenEachKeyWasMet) {
  SpellKeySet keys;
  std::unordered_map<std::string, std::pair<std::uint64_t, bool>> model;  // first line, back
  std::uint64_t line = 1;
  for (int i = 0; i < 3000; ++i, ++line) {
    const std::string key = "RX1:" + std::to_string(100000 + i);
    keys.addNew(key, line);
    model[key] = {line, false};
  }
  std::vector<std::string> pool;
  for (int i = 0; i < 20000; i += 3) pool.push_back("RX1:" + std::to_string(100000 + i));
  for (int i = 0; i < 20000; ++i) pool.push_back("RY6:" + std::to_string(i));
  pool.push_back("");
  pool.push_back(std::string(3 << 20, 'K'));
  pool.push_back(std::string(3 << 20, 'K') + "2");
  std::mt19937 random(20190401);
  for (int i = 0; i < 60000; ++i, ++line) {
    const std::string& key = pool[random() % pool.size()];
    const SpellKeySet::Met met = keys.note(key, line);
    const auto found = model.find(key);
    ASSERT_EQ(met.before, found != model.end()) << i;
    if (found == model.end()) {
      model[key] = {line, false};
      continue;
    }
    ASSERT_EQ(met.firstLine, found->second.first) << i;
    ASSERT_EQ(met.cameBack, found->second.second) << i;
    found->second.second = true;
  }
  EXPECT_EQ(keys.size(), model.size());
}

// Keys of 11 bytes take a few bytes past their own each: in order, no table at all.
TEST(SpellKeySetTest, HoldsKeysCompactly) {
  SpellKeySet keys;
  constexpr int kKeys = 200000;
  for (int i = 0; i < kKeys; ++i) keys.addNew("RX1:" + std::to_string(1000000 + i), i + 2);
  EXPECT_LT(keys.bytes(), std::size_t{kKeys} * (11 + 5) + (1 << 20));
  keys.note("RX1:0", kKeys + 2);
  EXPECT_LT(keys.bytes(), std::size_t{kKeys} * (11 + 5 + 24) + (1 << 20));
}

}  // namespace
}  // namespace batch
}  // namespace ktl
