#include "batch/reference_verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "batch/reference_copy.h"
#include "manifest/sha256.h"

namespace ktl {
namespace batch {
namespace {

namespace fs = std::filesystem;
using State = ManifestCheck::State;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of two files, signed off as "Set" version "2" with 3 and 0 records.
class ReferenceVerificationTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) /
              ("verification-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    writeFile(folder_ / "A.csv.enc", "12345678");
    writeFile(folder_ / "B.csv.enc", "");
    ReferenceManifest manifest;
    manifest.name = "Set";
    manifest.version = "2";
    manifest.madeAt = "2026-12-24T06:00:00Z";
    manifest.files = {{"A.csv.enc", 8, sha256Hex("12345678"), 3},
                      {"B.csv.enc", 0, sha256Hex(""), 0}};
    writeFile(folder_ / kManifestFileName, manifestJson(manifest));
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string prefix() const { return (folder_ / "").string(); }

  fs::path folder_;
  ManifestCheck check_;
  std::string error_;
};

TEST_F(ReferenceVerificationTest, MatchingFolderIsVerified) {
  ASSERT_TRUE(verifyBeforePreparation(prefix(), false, &check_, &error_)) << error_;
  EXPECT_EQ(check_.state, State::Verified);
  EXPECT_STREQ(manifestStateName(check_.state), "verified");
  EXPECT_EQ(manifestDescription(check_),
            "Set, version 2, made 2026-12-24T06:00:00Z: verified against its manifest");
  EXPECT_TRUE(verifyAfterPreparation(
      R"({"Files":[{"Name":"A.csv.enc","RecordsUsed":3},{"Name":"B.csv.enc","RecordsUsed":0}]})",
      check_, &error_));
  // A report without record counts (another plug-in) leaves the sizes and hashes to speak.
  EXPECT_TRUE(verifyAfterPreparation(R"({"Files":[{"Name":"A.csv.enc"}]})", check_, &error_));
  EXPECT_TRUE(verifyAfterPreparation("not json", check_, &error_));
}

TEST_F(ReferenceVerificationTest, OtherRecordsAfterPreparationAreRefused) {
  ASSERT_TRUE(verifyBeforePreparation(prefix(), false, &check_, &error_)) << error_;
  EXPECT_FALSE(verifyAfterPreparation(R"({"Files":[{"Name":"A.csv.enc","RecordsUsed":0}]})", check_,
                                      &error_));
  EXPECT_NE(error_.find("\n  A.csv.enc: 0 records loaded where the manifest says 3"),
            std::string::npos)
      << error_;
}

TEST_F(ReferenceVerificationTest, DifferingFolderIsRefusedNamingEachFile) {
  writeFile(folder_ / "A.csv.enc", "1234567");
  writeFile(folder_ / "C.csv.enc", "");
  EXPECT_FALSE(verifyBeforePreparation(prefix(), false, &check_, &error_));
  EXPECT_NE(error_.find("is not the set its manifest signs off (Set, version 2):\n"
                        "  A.csv.enc: 7 bytes where the manifest says 8\n"
                        "  C.csv.enc: not listed in the manifest (an extra file)\n"),
            std::string::npos)
      << error_;
  EXPECT_NE(error_.find("--no-verify prepares it anyway"), std::string::npos);

  // --no-verify: the manifest is still read for its name, and nothing is refused.
  ASSERT_TRUE(verifyBeforePreparation(prefix(), true, &check_, &error_));
  EXPECT_EQ(check_.state, State::Skipped);
  EXPECT_EQ(manifestDescription(check_),
            "Set, version 2, made 2026-12-24T06:00:00Z: not verified (--no-verify)");
  EXPECT_TRUE(verifyAfterPreparation(R"({"Files":[{"Name":"A.csv.enc","RecordsUsed":0}]})", check_,
                                     &error_));
}

TEST_F(ReferenceVerificationTest, AbsentAndUnusableManifests) {
  fs::remove(folder_ / kManifestFileName);
  ASSERT_TRUE(verifyBeforePreparation(prefix(), false, &check_, &error_));
  EXPECT_EQ(check_.state, State::Absent);
  EXPECT_FALSE(check_.read);
  EXPECT_STREQ(manifestStateName(check_.state), "absent");
  EXPECT_EQ(manifestDescription(check_), "unverified: the folder has no manifest (MANIFEST.json)");

  writeFile(folder_ / kManifestFileName, "{}");
  EXPECT_FALSE(verifyBeforePreparation(prefix(), false, &check_, &error_));
  EXPECT_NE(error_.find("cannot be used"), std::string::npos) << error_;
  ASSERT_TRUE(verifyBeforePreparation(prefix(), true, &check_, &error_));
  EXPECT_EQ(check_.state, State::Skipped);
  EXPECT_FALSE(check_.read);
  EXPECT_EQ(manifestDescription(check_), "not verified (--no-verify)");
}

// The copy is private, holds the bytes it hashed, and goes when it is removed; what the folder
// holds afterwards changes nothing of it.
TEST_F(ReferenceVerificationTest, CopyHoldsTheBytesItHashed) {
  ReferenceCopy copy;
  ASSERT_TRUE(copy.make(prefix(), {"A.csv.enc", "B.csv.enc", "Missing.csv.enc"}, &error_))
      << error_;
  const std::string made = copy.folder();
  ASSERT_FALSE(made.empty());
  EXPECT_NE(made.rfind(prefix(), 0), 0u);  // not inside the folder it copies
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  writeFile(folder_ / "A.csv.enc", "changed!");
  std::ifstream in(made + "A.csv.enc", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "12345678");
  ASSERT_EQ(copy.files().size(), 3u);
  EXPECT_EQ(copy.files()[0].read.digest.sha256, sha256Hex("12345678"));
  EXPECT_EQ(copy.files()[0].sha1, sha1Hex("12345678"));
  EXPECT_EQ(copy.files()[2].read.found, ReadFile::Found::Missing);
  EXPECT_FALSE(fs::exists(made + "Missing.csv.enc"));
  // Judged by the copied bytes, the folder matches its manifest although A changed since.
  ASSERT_TRUE(verifyReadBeforePreparation(prefix(), readFolderManifest(prefix()), copy.readFiles(),
                                          false, &check_, &error_))
      << error_;
  EXPECT_EQ(check_.state, State::Verified);
  EXPECT_FALSE(verifyBeforePreparation(prefix(), false, &check_, &error_));
  copy.remove();
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace batch
}  // namespace ktl
