#include "reference/reference_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reference/reference_data.h"
#include "reference/reference_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace ktl {
namespace {

void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

class ReferenceKeyTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    setVariable("KTL_REFERENCE_KEY", nullptr);
    setVariable("KTL_REFERENCE_KEY_FILE", nullptr);
  }
  ScratchFolder folder_;
};

TEST_F(ReferenceKeyTest, ReadsKeyFromVariable) {
  setVariable("KTL_REFERENCE_KEY", "0123456789abcdef");
  setVariable("KTL_REFERENCE_KEY_FILE", folder_.file("absent").c_str());
  const ReferenceKey key = readReferenceKey();
  EXPECT_TRUE(key.found) << key.problem;
  EXPECT_EQ(key.key.view(), "0123456789abcdef");
}

TEST_F(ReferenceKeyTest, ReadsKeyFileDroppingOneLineEnd) {
  struct Case {
    const char* name;
    std::string contents;
    bool found;
  };
  const Case kCases[] = {
      {"bare", "0123456789abcdef", true},         {"lf", "0123456789abcdef\n", true},
      {"cr_lf", "0123456789abcdef\r\n", true},    {"two_lf", "0123456789abcdef\n\n", false},
      {"cr_only", "0123456789abcdef\r", false},   {"short", "0123456789abcde\n", false},
      {"long", "0123456789abcdefg", false},       {"empty", "", false},
      {"large", std::string(100000, 'k'), false},
  };
  const std::string path = folder_.file("key");
  setVariable("KTL_REFERENCE_KEY_FILE", path.c_str());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeRawFile(path, c.contents);
    const ReferenceKey key = readReferenceKey();
    EXPECT_EQ(key.found, c.found) << key.problem;
    if (c.found) {
      EXPECT_EQ(key.key.view(), "0123456789abcdef");
    } else {
      EXPECT_NE(key.problem.find("16"), std::string::npos) << key.problem;
      EXPECT_EQ(key.problem.find("0123456789"), std::string::npos) << "no key bytes in messages";
    }
  }
}

// Failures

TEST_F(ReferenceKeyTest, KeyFileMustBeARegularFile) {
  std::filesystem::create_directory(folder_.file("folder"));
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo(folder_.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder_.file("zero"));
#endif
  struct Case {
    const char* name;
    const char* problem;
  };
  const Case kCases[] = {
    {"absent", "does not exist"},
    {"folder", "is a folder, not a file"},
#if !defined(_WIN32)
    {"fifo", "is a FIFO (named pipe), not a regular file"},
    {"zero", "is a character device, not a regular file"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.file(c.name);
    runOrStop(c.name, [&] {
      const ReferenceKey key = readReferenceKeyFile(path);
      EXPECT_FALSE(key.found);
      EXPECT_EQ(key.problem, "cannot open the key file \"" + path + "\": it " + c.problem);
    });
    // Through the setting as well, as the plug-in reads it.
    setVariable("KTL_REFERENCE_KEY_FILE", path.c_str());
    runOrStop(c.name, [&] { EXPECT_FALSE(readReferenceKey().found); });
  }
}

TEST_F(ReferenceKeyTest, NoSettingMeansNoKey) {
  const ReferenceKey key = readReferenceKey();
  EXPECT_FALSE(key.found);
  EXPECT_NE(key.problem.find("KTL_REFERENCE_KEY"), std::string::npos);
  setVariable("KTL_REFERENCE_KEY_FILE", folder_.file("absent").c_str());
  EXPECT_NE(readReferenceKey().problem.find("cannot open"), std::string::npos);
}

TEST_F(ReferenceKeyTest, StoreLoadFailsWithKeyProblemAndNoKeyText) {
  setVariable("KTL_REFERENCE_KEY", "SecretButShort");
  ReferenceData store;
  EXPECT_FALSE(store.load(folder_.prefix()));
  const LoadReport& report = store.report();
  EXPECT_FALSE(report.keyFound);
  EXPECT_NE(report.keyProblem.find("KTL_REFERENCE_KEY"), std::string::npos);
  EXPECT_EQ(report.keyProblem.find("SecretButShort"), std::string::npos);
  EXPECT_EQ(report.error.find("SecretButShort"), std::string::npos);
  EXPECT_TRUE(report.files.empty());
}

TEST_F(ReferenceKeyTest, StoreLoadUsesSetting) {
  setVariable("KTL_REFERENCE_KEY", std::string(kFixtureKey).c_str());
  ReferenceData store;
  EXPECT_TRUE(store.load(std::string(KTL_REFERENCE_FIXTURES) + "edge/"));
  EXPECT_TRUE(store.report().keyFound);
}

}  // namespace
}  // namespace ktl
