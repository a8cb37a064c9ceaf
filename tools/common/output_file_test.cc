#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ktl {
namespace cli {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ktl_output_file_test_" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(OutputFileTest, AppearsUnderItsNameOnlyOnCommit) {
  const std::string final = path("out.jsonl");
  {
    std::ofstream old(final);
    old << "an earlier run\n";
  }
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(final, &error)) << error;
  ASSERT_TRUE(file.write("line 1\n"));
  ASSERT_TRUE(file.write("line 2\n"));
  EXPECT_TRUE(fs::exists(final + ".partial"));
  EXPECT_EQ(read(final), "an earlier run\n");
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_EQ(read(final), "line 1\nline 2\n");
  EXPECT_FALSE(fs::exists(final + ".partial"));
}

TEST_F(OutputFileTest, AnUncommittedFileLeavesNothingBehind) {
  const std::string final = path("out.csv");
  {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open(final, &error)) << error;
    file.write("half a run");
  }
  EXPECT_FALSE(fs::exists(final));
  EXPECT_FALSE(fs::exists(final + ".partial"));
}

TEST_F(OutputFileTest, SaysWhyItCannotOpen) {
  OutputFile file;
  std::string error;
  EXPECT_FALSE(file.open(path("no/such/folder/out.csv"), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_NE(error.find("folder exists"), std::string::npos) << error;
}

// A rename would replace the link, or the device, instead of writing to what it names.
TEST_F(OutputFileTest, WritesThroughLinksAndIntoDevices) {
  const std::string target = path("target.jsonl");
  const std::string link = path("link.jsonl");
  fs::create_symlink(target, link);
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(link, &error)) << error;
  ASSERT_TRUE(file.write("through the link\n"));
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "through the link\n");

  OutputFile device;
  ASSERT_TRUE(device.open("/dev/null", &error)) << error;
  ASSERT_TRUE(device.write("discarded\n"));
  ASSERT_TRUE(device.commit(&error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists("/dev/null.partial"));

  OutputFile folder;
  EXPECT_FALSE(folder.open(dir_.string(), &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace cli
}  // namespace ktl
