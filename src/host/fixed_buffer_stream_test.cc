#include "host/fixed_buffer_stream.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <string>

namespace ktl {
namespace {

// Puts text through a stream over the first capacity bytes of buffer, then terminates it.
int putAll(std::string& buffer, std::size_t capacity, const std::string& text) {
  FixedBufferStream stream(buffer.data(), capacity);
  for (char c : text) stream.Put(c);
  stream.terminate();
  return stream.result();
}

TEST(FixedBufferStreamTest, FitsWithItsNul) {
  std::string buffer(8, '#');
  EXPECT_EQ(putAll(buffer, 6, "abcde"), 6);
  EXPECT_EQ(buffer, std::string("abcde\0##", 8));
}

TEST(FixedBufferStreamTest, CountsPastCapacity) {
  std::string buffer(8, '#');
  EXPECT_EQ(putAll(buffer, 4, "abcdef"), 6);
  EXPECT_EQ(buffer.substr(0, 4), std::string("abc\0", 4));
  EXPECT_EQ(buffer.substr(4), "####");
}

TEST(FixedBufferStreamTest, DocumentFillingTheBufferLosesItsLastCharacterToTheNul) {
  std::string buffer(8, '#');
  EXPECT_EQ(putAll(buffer, 4, "abcd"), 4);
  EXPECT_EQ(buffer, std::string("abc\0####", 8));
}

TEST(FixedBufferStreamTest, ZeroCapacityWritesNothing) {
  std::string buffer(4, '#');
  EXPECT_EQ(putAll(buffer, 0, "abc"), 3);
  EXPECT_EQ(buffer, "####");
  FixedBufferStream none(nullptr, 0);
  none.Put('x');
  none.terminate();
  EXPECT_EQ(none.count(), 1u);
}

TEST(FixedBufferStreamTest, WriterEscapesAsJsonRequires) {
  std::string buffer(64, '#');
  FixedBufferStream stream(buffer.data(), buffer.size());
  JsonWriter writer(stream);
  writer.StartArray();
  const char text[] = "\"\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9";
  writeText(writer, std::string_view(text, sizeof text - 1));
  writer.EndArray();
  stream.terminate();
  const std::string expected = "[\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001F\x7f\xc3\xa9\"]";
  EXPECT_EQ(buffer.substr(0, expected.size() + 1), expected + '\0');
  EXPECT_EQ(stream.result(), static_cast<int>(expected.size() + 1));
}

// The writer copies the runs that need no escape whole: its documents are RapidJSON's own,
// byte for byte, at every capacity, whatever the runs' lengths and where the escapes fall.
TEST(FixedBufferStreamTest, WriterWritesWhatRapidJsonsOwnWriterWrites) {
  const std::string texts[] = {"",
                               "a",
                               std::string(15, 'x') + "\"" + std::string(17, 'y'),
                               std::string(16, 'z') + "\n",
                               "\x01" + std::string(40, 'q') + "\\",
                               std::string(70, '\xc3')};
  for (std::size_t capacity = 0; capacity < 400; capacity += 7) {
    std::string buffer(400, '#');
    FixedBufferStream stream(buffer.data(), capacity);
    JsonWriter writer(stream);
    rapidjson::StringBuffer reference;
    rapidjson::Writer<rapidjson::StringBuffer> referenceWriter(reference);
    writer.StartObject();
    referenceWriter.StartObject();
    for (const std::string& text : texts) {
      writeKey(writer, text);
      writeText(writer, text);
      referenceWriter.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
      referenceWriter.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    writer.EndObject();
    referenceWriter.EndObject();
    stream.terminate();
    const std::string whole = reference.GetString();
    ASSERT_EQ(stream.count(), std::min(whole.size() + 1, std::max(whole.size(), capacity)));
    const std::size_t kept = std::min(whole.size(), capacity == 0 ? 0 : capacity - 1);
    EXPECT_EQ(buffer.substr(0, kept), whole.substr(0, kept)) << capacity;
    EXPECT_EQ(buffer.substr(capacity), std::string(400 - capacity, '#')) << capacity;
  }
}

// The direct string writer escapes as the writer does: every byte value, runs of every length
// around the escapes, at every capacity.
TEST(FixedBufferStreamTest, DirectStringsAreTheWritersStrings) {
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::string texts[] = {"", "A12", everyByte, std::string(17, 'x') + "\x7f\"",
                               std::string(3, '\0') + std::string(20, '\xc3') + "\\"};
  for (const std::string& text : texts) {
    rapidjson::StringBuffer reference;
    rapidjson::Writer<rapidjson::StringBuffer> referenceWriter(reference);
    referenceWriter.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    const std::string whole(reference.GetString(), reference.GetSize());
    for (std::size_t capacity : {std::size_t{0}, std::size_t{5}, whole.size(), whole.size() + 1}) {
      std::string buffer(whole.size() + 8, '#');
      FixedBufferStream stream(buffer.data(), capacity);
      writeJsonString(stream, text);
      EXPECT_EQ(stream.count(), whole.size());
      const std::size_t kept = std::min(capacity, whole.size());
      EXPECT_EQ(buffer.substr(0, kept), whole.substr(0, kept)) << capacity;
      EXPECT_EQ(buffer.substr(kept), std::string(buffer.size() - kept, '#')) << capacity;
    }
  }
}

}  // namespace
}  // namespace ktl
