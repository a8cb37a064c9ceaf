#include "byte_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace ktl {
namespace {

// Two gzip members, "PROCODET,PROVSPNO\nRX1,7\n" and "RX1,8\n", as gzip writes them one after
// the other; and the first text as one zstd frame.
const std::string kGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\x08\xf2\x77\xf6\x77\x71\x0d\xd1\x09\x08\xf2"
    "\x0f\x0b\x0e\xf0\xf3\xe7\x0a\x8a\x30\xd4\x31\xe7\x02\x00\x3a\xda\xa4\xeb\x18\x00\x00\x00"
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\x8a\x30\xd4\xb1\xe0\x02\x00\xf0\xf9\x6d\x76"
    "\x06\x00\x00\x00",
    70);
const std::string kZstd(
    "\x28\xb5\x2f\xfd\x00\x58\xc1\x00\x00\x50\x52\x4f\x43\x4f\x44\x45\x54\x2c\x50\x52\x4f\x56"
    "\x53\x50\x4e\x4f\x0a\x52\x58\x31\x2c\x37\x0a",
    33);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File fileOf(const std::string& bytes) {
  File file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

// Reads the whole stream in small steps, so that reads end mid-member and mid-frame.
std::string readAll(ByteSource& source) {
  std::string text;
  char buffer[5];
  while (std::size_t n = source.read(buffer, sizeof buffer)) text.append(buffer, n);
  return text;
}

TEST(ByteSourceTest, DecompressesWhatItsFirstBytesSay) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t startBytes;  // taken from the stream before the source was made
    Compression compression;
    const char* text;
  };
  const Case kCases[] = {
      {"plain", "a,b\n1,2\n", 0, Compression::None, "a,b\n1,2\n"},
      {"plain with a start", "a,b\n1,2\n", 3, Compression::None, "a,b\n1,2\n"},
      {"two gzip members", kGzip, 0, Compression::Gzip, "PROCODET,PROVSPNO\nRX1,7\nRX1,8\n"},
      {"gzip with its magic taken", kGzip, 1, Compression::Gzip,
       "PROCODET,PROVSPNO\nRX1,7\nRX1,8\n"},
      {"zstd", kZstd, 0, Compression::Zstd, "PROCODET,PROVSPNO\nRX1,7\n"},
      {"one byte", "x", 0, Compression::None, "x"},
      {"empty", "", 0, Compression::None, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    File file = fileOf(c.bytes.substr(c.startBytes));
    ByteSource source(file.get(), std::string_view(c.bytes).substr(0, c.startBytes));
    EXPECT_EQ(readAll(source), c.text);
    EXPECT_FALSE(source.failed()) << source.error();
    EXPECT_EQ(source.compression(), c.compression);
    EXPECT_EQ(source.bytesTaken(), c.bytes.size());
  }
}

// The bytes looked at on a stream that cannot be read twice are kept as they came, and a
// second source given them reads the stream whole.
TEST(ByteSourceTest, KeepsTheCompressedBytesItTook) {
  File file = fileOf(kGzip);
  std::string taken;
  {
    ByteSource first(file.get());
    first.keepTaken(&taken);
    char buffer[4];
    ASSERT_EQ(first.read(buffer, sizeof buffer), 4u);
  }
  ByteSource again(file.get(), taken);
  EXPECT_EQ(readAll(again), "PROCODET,PROVSPNO\nRX1,7\nRX1,8\n");
}

TEST(ByteSourceTest, FailsOnACutOrDamagedStream) {
  const struct {
    std::string bytes;
    const char* error;
  } kCases[] = {
      {kGzip.substr(0, 30), "the gzip input is cut short"},
      {kZstd.substr(0, 20), "the zstd input is cut short"},
      {kGzip.substr(0, 10) + std::string(20, '\xff'), "the gzip input is damaged"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    File file = fileOf(c.bytes);
    ByteSource source(file.get());
    readAll(source);
    EXPECT_TRUE(source.failed());
    EXPECT_EQ(source.error(), c.error);
  }
}

}  // namespace
}  // namespace ktl
