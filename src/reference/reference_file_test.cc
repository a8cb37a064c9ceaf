#include "reference/reference_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "reference/reference_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace ktl {
namespace {

namespace fs = std::filesystem;

// Makes a file of size bytes that takes no room on disk.
void makeSparseFile(const std::string& path, std::uint64_t size) {
  writeRawFile(path, "");
  fs::resize_file(path, size);
}

TEST(DescribeSizeTest, WholeMebibytesOrBytes) {
  EXPECT_EQ(describeSize(kMaxReferenceFileSize), "512 MiB");
  EXPECT_EQ(describeSize(std::uint64_t{1} << 20), "1 MiB");
  EXPECT_EQ(describeSize((std::uint64_t{1} << 20) + 1), "1048577 bytes");
  EXPECT_EQ(describeSize(1), "1 byte");
}

// Each kind of name is answered at once: a FIFO or a device would otherwise hang the reader
// or never end, and a folder would "open" on some systems.
TEST(ReferenceFileTest, OpensOnlyRegularFilesWithinTheLimit) {
  ScratchFolder folder;
  writeRawFile(folder.file("plain"), "a,b\n");
  fs::create_directory(folder.file("folder"));
  makeSparseFile(folder.file("at_limit"), kMaxReferenceFileSize);
  makeSparseFile(folder.file("above_limit"), kMaxReferenceFileSize + 1);
  std::error_code ec;
  fs::create_symlink(folder.file("folder"), folder.file("link_to_folder"), ec);
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder.file("zero"));
  fs::create_symlink(folder.file("fifo"), folder.file("link_to_fifo"));
#endif
  struct Case {
    const char* name;
    bool opens;
    const char* problem;
  };
  const Case kCases[] = {
    {"plain", true, ""},
    {"at_limit", true, ""},
    {"above_limit", false, "has 536870913 bytes, above the limit of 512 MiB"},
    {"absent", false, "does not exist"},
    {"folder", false, "is a folder, not a file"},
#if !defined(_WIN32)
    {"link_to_folder", false, "is a folder, not a file"},
    {"fifo", false, "is a FIFO (named pipe), not a regular file"},
    {"link_to_fifo", false, "is a FIFO (named pipe), not a regular file"},
    {"zero", false, "is a character device, not a regular file"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runOrStop(c.name, [&] {
      std::string problem;
      std::FILE* file = openRegularFile(folder.file(c.name), kMaxReferenceFileSize, problem);
      EXPECT_EQ(file != nullptr, c.opens);
      EXPECT_EQ(problem, c.problem);
      if (file != nullptr) {
        EXPECT_TRUE(isRegularFileWithin(file, kMaxReferenceFileSize, problem));
        EXPECT_FALSE(isRegularFileWithin(file, 2, problem));
        std::fclose(file);
      }
    });
  }
}

#if !defined(_WIN32)
TEST(ReferenceFileTest, ReadsNormallyAfterOpeningWithoutWaiting) {
  // The file is opened without blocking; reads after that must block as usual, not fail.
  ScratchFolder folder;
  writeRawFile(folder.file("plain"), "abc");
  std::string problem;
  std::FILE* file = openRegularFile(folder.file("plain"), 3, problem);
  ASSERT_NE(file, nullptr) << problem;
  char bytes[8];
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 3u);
  EXPECT_EQ(std::ferror(file), 0);
  std::fclose(file);
}
#endif

}  // namespace
}  // namespace ktl
