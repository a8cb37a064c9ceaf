#include "batch/plugin_loader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ktl {
namespace batch {
namespace {

// A writer that follows the plug-in's buffer rule for a fixed document.
struct DocumentWriter {
  std::string document;
  int calls = 0;
  int operator()(char* buffer, std::size_t capacity) {
    ++calls;
    if (document.size() + 1 <= capacity) {
      std::memcpy(buffer, document.c_str(), document.size() + 1);
      return static_cast<int>(document.size() + 1);
    }
    std::memcpy(buffer, document.data(), capacity - 1);
    buffer[capacity - 1] = '\0';
    return static_cast<int>(document.size());
  }
};

TEST(CallGrowingTest, RepeatsTheCallUntilTheWholeDocumentFits) {
  struct Case {
    std::size_t length;
    std::size_t capacity;
    int calls;
  };
  const Case kCases[] = {
      {10, 64, 1},  // fits
      {62, 64, 1},
      // A result equal to the capacity means either "fits with its NUL exactly" or "one
      // character too long": the buffers look the same, so both are asked for again.
      {63, 64, 2},
      {64, 64, 2},
      {65, 64, 2},
      {5000, 16, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    DocumentWriter writer{std::string(c.length, 'x')};
    for (std::size_t i = 0; i < c.length; ++i) writer.document[i] = static_cast<char>('a' + i % 26);
    std::vector<char> buffer(c.capacity);
    std::string_view text;
    std::size_t retries = 0;
    ASSERT_TRUE(callGrowing(writer, buffer, &text, &retries));
    EXPECT_EQ(text, writer.document);
    EXPECT_EQ(writer.calls, c.calls);
    EXPECT_EQ(retries, static_cast<std::size_t>(c.calls - 1));
  }
}

TEST(CallGrowingTest, GivesUpOnAWriterThatReportsNothing) {
  std::vector<char> buffer(256);
  std::string_view text;
  std::size_t retries = 0;
  EXPECT_FALSE(callGrowing([](char*, std::size_t) { return 0; }, buffer, &text, &retries));
  // One that always asks for more than it was given.
  EXPECT_FALSE(
      callGrowing([](char*, std::size_t capacity) { return static_cast<int>(capacity + 1); },
                  buffer, &text, &retries));
}

TEST(PluginTest, DrivesALoadedPluginAndReadsLongResponsesInFull) {
  Plugin plugin;
  std::string error;
  ASSERT_TRUE(plugin.open(KTL_FAKE_PLUGIN, &error)) << error;
  EXPECT_EQ(plugin.name(), "KTL_FAKE");
  EXPECT_EQ(plugin.version(), "9.1");
  EXPECT_EQ(plugin.interfaceVersion(), 11);
  EXPECT_EQ(std::string(plugin.info().type), "Processor");
  EXPECT_EQ(
      plugin.schema(),
      R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})");

  std::string request = R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)";
  for (int i = 0; i < 40; ++i)
    request += std::string(i > 0 ? "," : "") + R"({"Id":"E","Diagnosis":["I219"]})";
  request += "]}}";
  std::vector<char> small(1);  // raised to the smallest size the plug-in accepts
  std::vector<char> large(1 << 20);
  std::string_view fromSmall, fromLarge;
  std::size_t smallRetries = 0, largeRetries = 0;
  ASSERT_TRUE(plugin.process(request, small, &fromSmall, &smallRetries));
  ASSERT_TRUE(plugin.process(request, large, &fromLarge, &largeRetries));
  EXPECT_GT(fromSmall.size(), 256u);
  EXPECT_EQ(fromSmall, fromLarge);
  EXPECT_EQ(smallRetries, 1u);
  EXPECT_EQ(largeRetries, 0u);
}

TEST(PluginTest, SaysWhatToDoWhenTheLibraryIsMissing) {
  Plugin plugin;
  std::string error;
  EXPECT_FALSE(plugin.open("no-such-plugin.so", &error));
  EXPECT_NE(error.find("cannot load the plug-in no-such-plugin.so"), std::string::npos) << error;
  EXPECT_NE(error.find("--plugin"), std::string::npos) << error;
}

}  // namespace
}  // namespace batch
}  // namespace ktl
