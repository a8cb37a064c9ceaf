// Sweeps the buffer capacity across the whole length of a long response and of the schema:
// at every capacity the buffer must hold exactly what the result rule promises, and nothing
// may land past the capacity.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/processor.h"
#include "host/test_mode.h"

namespace ktl {
namespace {

constexpr std::size_t kSentinels = 16;
constexpr char kSentinel = '#';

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
      ADD_FAILURE() << "capacity " << capacity << " of length " << length << ": result "
                    << result << ", expected " << expected;
    }
  }
}

// A processor with one mode, TST, that gives every episode output items and errors of each
// form, so that a spell of many episodes has a long response with every kind of member.
class BufferBoundaryTest : public ::testing::Test {
 protected:
  BufferBoundaryTest() : mode_("TST") {
    mode_.outputSpellFields = {"DominantNpoc", "DominantServiceLine"};
    mode_.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine", "ServiceLine"};
    mode_.inputEpisodeFields = {"Age", "SEX", "Diagnosis", "Procedure"};
    mode_.process = [](Spell& spell) {
      spell.setItem("DominantServiceLine", "SL\"01\\A");
      spell.setItem("DominantNpoc", "NP\x01");
      int n = 0;
      for (Episode& episode : spell.episodes) {
        episode.setItem("DominantServiceLine", "SL" + std::to_string(n));
        episode.list("ServiceLine") = {"SL" + std::to_string(n), "SL99"};
        episode.addError(ErrorEntry::positioned("Diagnosis", "X" + std::to_string(n), n, kCodeInvalid));
        if (n % 3 == 0) episode.addError(ErrorEntry::value("Id", "", kCodeBlank, kSectionSpell));
        episode.valid = n % 2 == 0;
        ++n;
      }
      spell.valid = false;
      return true;
    };
    processor_.modes.emplace(mode_.Name(), &mode_);
  }

  static std::string longRequest() {
    std::string request = R"({"Group":"TST","Spell":{"Id":"S1","Episodes":[)";
    for (int i = 0; i < 40; ++i) {
      request += std::string(i == 0 ? "" : ",") + R"({"Id":"E)" + std::to_string(i) +
                 R"(","Age":"45","Diagnosis":["A000","B\u00e9"]})";
    }
    return request + R"(]},"ExtraEpisodeItems":["Age","Diagnosis"]})";
  }

  TestMode mode_;
  Processor processor_;
};

TEST_F(BufferBoundaryTest, ResponseAtEveryCapacity) {
  const std::string request = longRequest();
  const WriteFn process = [&](char* buffer, std::size_t capacity) {
    return processor_.Process(0, request.c_str(), buffer, capacity);
  };
  const std::string whole = wholeDocument(process);
  ASSERT_GT(whole.size(), 4096u);  // more than one page of response
  sweepCapacities(process, whole, Processor::kMinimumCapacity);
}

TEST_F(BufferBoundaryTest, SchemaAtEveryCapacity) {
  const WriteFn schema = [&](char* buffer, std::size_t capacity) {
    return processor_.GetSchema(buffer, capacity);
  };
  const std::string whole = wholeDocument(schema);
  sweepCapacities(schema, whole, 1);
  // Without a buffer the length is reported and nothing written.
  EXPECT_EQ(processor_.GetSchema(nullptr, 0), static_cast<int>(whole.size()));
  std::string untouched(8, kSentinel);
  EXPECT_EQ(processor_.GetSchema(untouched.data(), 0), static_cast<int>(whole.size()));
  EXPECT_EQ(untouched, std::string(8, kSentinel));
}

TEST_F(BufferBoundaryTest, ResponseBelowTheFloorWritesNothing) {
  const std::string request = longRequest();
  for (std::size_t capacity = 0; capacity < Processor::kMinimumCapacity; ++capacity) {
    std::string buffer(Processor::kMinimumCapacity + kSentinels, kSentinel);
    ASSERT_EQ(processor_.Process(0, request.c_str(), buffer.data(), capacity), 0) << capacity;
    ASSERT_EQ(buffer, std::string(buffer.size(), kSentinel)) << capacity;
  }
  EXPECT_EQ(processor_.Process(0, request.c_str(), nullptr, 1 << 16), 0);
}

}  // namespace
}  // namespace ktl
