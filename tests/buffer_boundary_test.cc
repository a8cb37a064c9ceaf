// Sweeps the buffer capacity across the whole length of a long response and of the schema,
// through the exports of the built plug-in prepared with the sample reference set: at every
// capacity the buffer must hold exactly what the result rule promises, and nothing may land
// past the capacity.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

#include "test_util.h"

namespace ktl {
namespace {

constexpr std::size_t kSentinels = 16;
constexpr char kSentinel = '#';
constexpr std::size_t kProcessFloor = 256;

using WriteFn = std::function<int(char* buffer, std::size_t capacity)>;

// The whole document that write produces, from a buffer with room to spare.
std::string wholeDocument(const WriteFn& write) {
  std::string buffer(1 << 20, kSentinel);
  const int result = write(buffer.data(), buffer.size());
  const std::string text = buffer.substr(0, buffer.find('\0'));
  EXPECT_EQ(result, static_cast<int>(text.size() + 1));
  return text;
}

// Every capacity from first to the length of whole plus 1: below that the buffer holds the
// first capacity - 1 characters and a NUL and the result is the length; at it, the whole
// text and a NUL, and the result is the length plus 1. The sentinels past the capacity stay.
void sweepCapacities(const WriteFn& write, const std::string& whole, std::size_t first) {
  const std::size_t length = whole.size();
  const std::string sentinels(kSentinels, kSentinel);
  std::string buffer;
  int failures = 0;
  for (std::size_t capacity = first; capacity <= length + 1 && failures < 5; ++capacity) {
    buffer.assign(capacity + kSentinels, kSentinel);
    const int result = write(buffer.data(), capacity);
    const bool fits = capacity == length + 1;
    const std::size_t kept = fits ? length : capacity - 1;
    const int expected = static_cast<int>(fits ? length + 1 : length);
    const bool ok = result == expected && buffer.compare(0, kept, whole, 0, kept) == 0 &&
                    buffer[kept] == '\0' && buffer.compare(capacity, kSentinels, sentinels) == 0;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "capacity " << capacity << " of length " << length << ": result " << result
                    << ", expected " << expected;
    }
  }
}

// A response past one page (4096 characters) that is quick enough to produce at every
// capacity: the first APC sample spell, grouped, followed by episodes whose every item fails
// validation, which stops them before the costly derivation.
std::string longRequest() {
  std::ifstream in(KTL_SAMPLE_SPELLS);
  std::string spell;
  while (std::getline(in, spell) && spell.find(R"("Group":"APC")") == std::string::npos) {
  }
  const std::size_t end = spell.rfind("]}}");
  if (end == std::string::npos) return "";
  std::string request = spell.substr(0, end);
  for (int i = 0; i < 7; ++i) {
    request += R"(,{"Id":"X)" + std::to_string(i) +
               R"(","PROCODET":"","Age":"999","SEX":"X","CLASSPAT":"9","ADMIMETH":"00",)"
               R"("MAINSPEF":"000","TRETSPEF":"000","Diagnosis":["","BAD"],"Procedure":["Q"]})";
  }
  return request + "]}}";
}

class BufferBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.isComplete()) << KTL_PLUGIN_PATH;
    useReferenceKeyFile(KTL_SAMPLE_KEY_FILE);
    ASSERT_TRUE(plugin_.prepare(KTL_SAMPLE_DIR));
  }

  const PluginExports& plugin_ = openPlugin(KTL_PLUGIN_PATH);
};

TEST_F(BufferBoundaryTest, ResponseAtEveryCapacity) {
  const std::string request = longRequest();
  const WriteFn process = [&](char* buffer, std::size_t capacity) {
    return plugin_.process(0, request.c_str(), buffer, capacity);
  };
  const std::string whole = wholeDocument(process);
  ASSERT_GT(whole.size(), 4096u);
  ASSERT_NE(whole.find(R"("DominantServiceLine":")"), std::string::npos);  // grouped
  sweepCapacities(process, whole, kProcessFloor);
}

TEST_F(BufferBoundaryTest, SchemaAtEveryCapacity) {
  const WriteFn schema = [&](char* buffer, std::size_t capacity) {
    return plugin_.schema(buffer, capacity);
  };
  const std::string whole = wholeDocument(schema);
  ASSERT_EQ(whole.size(), 2887u);  // both modes
  sweepCapacities(schema, whole, 1);
  // Without room for even the NUL, the length is reported and nothing written.
  std::string untouched(8, kSentinel);
  EXPECT_EQ(plugin_.schema(untouched.data(), 0), 2887);
  EXPECT_EQ(untouched, std::string(8, kSentinel));
  EXPECT_EQ(plugin_.schema(nullptr, 0), 2887);
}

TEST_F(BufferBoundaryTest, ResponseBelowTheFloorWritesNothing) {
  const std::string request = longRequest();
  std::string buffer(kProcessFloor + kSentinels, kSentinel);
  for (std::size_t capacity = 0; capacity < kProcessFloor; ++capacity) {
    ASSERT_EQ(plugin_.process(0, request.c_str(), buffer.data(), capacity), 0) << capacity;
    ASSERT_EQ(buffer, std::string(buffer.size(), kSentinel)) << capacity;
  }
  EXPECT_EQ(plugin_.process(0, request.c_str(), nullptr, 1 << 16), 0);
}

}  // namespace
}  // namespace ktl
