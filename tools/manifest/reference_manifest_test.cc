#include "manifest/reference_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "manifest/sha256.h"

namespace ktl {
namespace {

namespace fs = std::filesystem;
using Kind = ManifestMismatch::Kind;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

ReferenceManifest sampleManifest() {
  ReferenceManifest manifest;
  manifest.name = "Test set";
  manifest.version = "2019/20 r3";
  manifest.madeAt = "2026-12-24T05:40:00Z";
  manifest.files = {{"A.csv.enc", 16, sha256Hex("0123456789abcdef"), 2},
                    {"B.csv.enc", 0, sha256Hex(""), 0}};
  return manifest;
}

// A folder holding two small files and the manifest that describes them.
class ManifestFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::path(testing::TempDir()) /
        ("manifest-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    writeFile(folder_ / "A.csv.enc", "0123456789abcdef");
    writeFile(folder_ / "B.csv.enc", "");
    manifest_ = sampleManifest();
    writeFile(folder_ / kManifestFileName, manifestJson(manifest_));
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string prefix() const { return (folder_ / "").string(); }

  fs::path folder_;
  ReferenceManifest manifest_;
};

TEST(ReferenceManifestTest, JsonRoundTrips) {
  const ReferenceManifest manifest = sampleManifest();
  const std::string text = manifestJson(manifest);
  EXPECT_EQ(text.back(), '\n');
  ReferenceManifest read;
  std::string error;
  ASSERT_TRUE(parseManifest(text, &read, &error)) << error;
  EXPECT_EQ(read.name, manifest.name);
  EXPECT_EQ(read.version, manifest.version);
  EXPECT_EQ(read.madeAt, manifest.madeAt);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[0].name, "A.csv.enc");
  EXPECT_EQ(read.files[0].bytes, 16u);
  EXPECT_EQ(read.files[0].sha256, manifest.files[0].sha256);
  EXPECT_EQ(read.files[0].records, 2);
  EXPECT_EQ(read.find("B.csv.enc"), &read.files[1]);
  EXPECT_EQ(read.find("C.csv.enc"), nullptr);
  // Written the same way twice: a committed manifest can be compared byte for byte.
  EXPECT_EQ(manifestJson(read), text);
}

TEST(ReferenceManifestTest, UpperCaseHashIsRead) {
  const std::string text = R"({"Format":1,"Name":"n","Version":"v","MadeAt":"2020-01-01T00:00:00Z",
    "Files":[{"Name":"A","Bytes":0,"Records":0,
              "Sha256":"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}]})";
  ReferenceManifest read;
  std::string error;
  ASSERT_TRUE(parseManifest(text, &read, &error)) << error;
  EXPECT_EQ(read.files[0].sha256, sha256Hex(""));
}

// What is not a manifest is refused with the reason.
TEST(ReferenceManifestTest, RefusesWhatItCannotTrust) {
  const std::string hash = "\"" + sha256Hex("") + "\"";
  const std::string head =
      R"({"Format":1,"Name":"n","Version":"v","MadeAt":"2020-01-01T00:00:00Z",)";
  auto withFile = [&](const std::string& file) { return head + R"("Files":[)" + file + "]}"; };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case kCases[] = {
      {"not_json", "{", "not valid JSON"},
      {"array", "[]", "not a JSON object"},
      {"no_format", R"({"Name":"n"})", "no \"Format\""},
      {"newer_format", R"({"Format":2})", "format 2; this tool reads format 1"},
      {"no_name", R"({"Format":1,"Version":"v"})", "no text \"Name\""},
      {"empty_version", R"({"Format":1,"Name":"n","Version":"","MadeAt":"2020-01-01T00:00:00Z"})",
       "\"Version\" is empty"},
      {"control_in_name",
       R"({"Format":1,"Name":"a\u001b[2Jb","Version":"v","MadeAt":"2020-01-01T00:00:00Z"})",
       "control character"},
      {"local_time", R"({"Format":1,"Name":"n","Version":"v","MadeAt":"2020-01-01 00:00:00"})",
       "\"MadeAt\" is not a UTC time"},
      {"month_13", R"({"Format":1,"Name":"n","Version":"v","MadeAt":"2020-13-01T00:00:00Z"})",
       "\"MadeAt\""},
      {"no_files", head.substr(0, head.size() - 1) + "}", "no \"Files\" list"},
      {"file_not_object", withFile("1"), "file 1 of \"Files\" is not an object"},
      {"parent_folder",
       withFile(R"({"Name":"../A","Bytes":0,"Sha256":)" + hash + R"(,"Records":0})"),
       "not a plain file name"},
      {"windows_path",
       withFile(R"({"Name":"C:\\A","Bytes":0,"Sha256":)" + hash + R"(,"Records":0})"),
       "not a plain file name"},
      {"the_manifest_itself",
       withFile(R"({"Name":"MANIFEST.json","Bytes":0,"Sha256":)" + hash + R"(,"Records":0})"),
       "not a plain file name"},
      {"negative_bytes",
       withFile(R"({"Name":"A","Bytes":-1,"Sha256":)" + hash + R"(,"Records":0})"),
       "\"A\" has no byte count"},
      {"short_hash", withFile(R"({"Name":"A","Bytes":0,"Sha256":"e3b0","Records":0})"),
       "\"A\": \"Sha256\" is not 64 hex digits"},
      {"no_records", withFile(R"({"Name":"A","Bytes":0,"Sha256":)" + hash + "}"),
       "\"A\" has no record count"},
      {"negative_records",
       withFile(R"({"Name":"A","Bytes":0,"Sha256":)" + hash + R"(,"Records":-3})"),
       "\"A\" has no record count"},
      {"listed_twice",
       withFile(R"({"Name":"A","Bytes":0,"Sha256":)" + hash + R"(,"Records":0},)" +
                R"({"Name":"A","Bytes":0,"Sha256":)" + hash + R"(,"Records":0})"),
       "lists \"A\" twice"},
      // Readers differ on a member named twice (the first or the last): it is refused.
      {"files_twice", withFile("").substr(0, withFile("").size() - 1) + R"(,"Files":[]})",
       "it has \"Files\" twice"},
      {"name_twice_in_a_file",
       withFile(R"({"Name":"A","Name":"B","Bytes":0,"Sha256":)" + hash + R"(,"Records":0})"),
       "has \"Name\" twice"},
      // Bounded before parsing: no nesting reaches the parser's stack, and no size the memory.
      {"deep_nesting", std::string(200000, '['), "it nests deeper than 16 levels"},
      {"deep_nesting_in_a_member", head + R"("Files":)" + std::string(1 << 19, '[') + "}",
       "nests deeper than 16 levels"},
      {"too_large", head + R"("Files":[],"Pad":")" + std::string(1 << 20, ' ') + "\"}",
       "it is larger than 1048576 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReferenceManifest read;
    std::string error;
    EXPECT_FALSE(parseManifest(c.text, &read, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Brackets inside texts are no nesting.
  ReferenceManifest read;
  std::string error;
  EXPECT_TRUE(parseManifest(
      R"({"Format":1,"Name":"[[[[[[[[[[[[[[[[[[[[","Version":"{{{{{{{{{{{{{{{{{{{{\"",)"
      R"("MadeAt":"2020-01-01T00:00:00Z","Files":[]})",
      &read, &error))
      << error;
}

TEST(ReferenceManifestTest, LabelsAndTimes) {
  std::string error;
  EXPECT_TRUE(checkManifestLabel("--name", "NHS sample set 2019/20", &error));
  EXPECT_FALSE(checkManifestLabel("--name", "", &error));
  EXPECT_EQ(error, "--name is empty");
  EXPECT_FALSE(checkManifestLabel("--version", std::string(201, 'v'), &error));
  EXPECT_EQ(error, "--version is longer than 200 bytes");
  EXPECT_FALSE(checkManifestLabel("--version", "1\n2", &error));
  EXPECT_TRUE(isManifestTime("2026-12-24T05:40:00Z"));
  for (const char* bad : {"2026-12-24T05:40:00", "2026-12-24T24:00:00Z", "2026-00-24T05:40:00Z",
                          "2026-12-24t05:40:00Z", "26-12-24T05:40:00Z", ""}) {
    EXPECT_FALSE(isManifestTime(bad)) << bad;
  }
}

TEST_F(ManifestFolderTest, MatchingFolderVerifies) {
  const FolderManifest read = readFolderManifest(prefix());
  ASSERT_EQ(read.state, FolderManifest::State::Read) << read.problem;
  EXPECT_EQ(read.manifest.name, "Test set");
  EXPECT_TRUE(verifyFolder(prefix(), read.manifest).empty());
  // A sub-folder, or a file that is not encrypted (a key, a workload), is not a file of the set.
  fs::create_directories(folder_ / "old");
  writeFile(folder_ / "sample.key", "0123456789abcdef");
  writeFile(folder_ / "spells.jsonl", "{}\n");
  EXPECT_TRUE(verifyFolder(prefix(), read.manifest).empty());
}

TEST_F(ManifestFolderTest, EachKindOfDifferenceIsNamed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    Kind kind;
    const char* text;
  };
  const std::string hashA = sha256Hex("0123456789abcdef");
  const Case kCases[] = {
      {"longer", [](const fs::path& f) { writeFile(f / "A.csv.enc", "0123456789abcdefX"); },
       Kind::Size, "A.csv.enc: 17 bytes where the manifest says 16"},
      {"same_size_other_bytes",
       [](const fs::path& f) { writeFile(f / "A.csv.enc", "0123456789abcdeF"); }, Kind::Sha256,
       "A.csv.enc: SHA-256 "},
      {"missing", [](const fs::path& f) { fs::remove(f / "B.csv.enc"); }, Kind::Missing,
       "B.csv.enc: missing; the manifest lists it"},
      {"extra", [](const fs::path& f) { writeFile(f / "C.csv.enc", "x"); }, Kind::Extra,
       "C.csv.enc: not listed in the manifest (an extra file)"},
      {"folder_in_its_place",
       [](const fs::path& f) {
         fs::remove(f / "B.csv.enc");
         fs::create_directories(f / "B.csv.enc");
       },
       Kind::Unreadable, "B.csv.enc: not a regular file"},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"fifo_in_its_place",
       [](const fs::path& f) {
         fs::remove(f / "B.csv.enc");
         ASSERT_EQ(mkfifo((f / "B.csv.enc").c_str(), 0600), 0);
       },
       Kind::Unreadable, "B.csv.enc: not a regular file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(folder_);
    const std::vector<ManifestMismatch> found = verifyFolder(prefix(), manifest_);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, c.kind);
    EXPECT_EQ(found[0].text.rfind(c.text, 0), 0u) << found[0].text;
  }
  // The hash mismatch shows both hashes in full.
  SetUp();
  writeFile(folder_ / "A.csv.enc", "0123456789abcdeF");
  const std::string text = verifyFolder(prefix(), manifest_)[0].text;
  EXPECT_NE(text.find(sha256Hex("0123456789abcdeF") + " where the manifest says " + hashA),
            std::string::npos)
      << text;
}

TEST_F(ManifestFolderTest, RecordCountsAreCompared) {
  const std::vector<ManifestMismatch> found =
      compareRecordCounts(manifest_, {{"A.csv.enc", 1}, {"B.csv.enc", 0}, {"Z.csv.enc", 9}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, Kind::Records);
  EXPECT_EQ(found[0].text,
            "A.csv.enc: 1 record loaded where the manifest says 2 (was the set signed off with "
            "another key?)");
}

TEST_F(ManifestFolderTest, AbsentAndBrokenManifests) {
  fs::remove(folder_ / kManifestFileName);
  EXPECT_EQ(readFolderManifest(prefix()).state, FolderManifest::State::Absent);
  writeFile(folder_ / kManifestFileName, "{\"Format\":1");
  const FolderManifest broken = readFolderManifest(prefix());
  EXPECT_EQ(broken.state, FolderManifest::State::Invalid);
  EXPECT_NE(broken.problem.find(kManifestFileName), std::string::npos);
  EXPECT_NE(broken.problem.find("cannot be used: it is not valid JSON"), std::string::npos)
      << broken.problem;

  // Neither a FIFO nor an oversized file is read.
  fs::remove(folder_ / kManifestFileName);
  ASSERT_EQ(mkfifo((folder_ / kManifestFileName).c_str(), 0600), 0);
  const FolderManifest fifo = readFolderManifest(prefix());
  EXPECT_EQ(fifo.state, FolderManifest::State::Invalid);
  EXPECT_NE(fifo.problem.find("is not a regular file"), std::string::npos) << fifo.problem;
  fs::remove(folder_ / kManifestFileName);
  writeFile(folder_ / kManifestFileName, std::string((1 << 20) + 1, ' '));
  EXPECT_NE(readFolderManifest(prefix()).problem.find("is larger than 1048576 bytes"),
            std::string::npos);
}

TEST_F(ManifestFolderTest, DescribesAFileAsItIs) {
  ManifestFile file;
  std::string error;
  ASSERT_TRUE(describeFile(prefix(), "A.csv.enc", 2, &file, &error)) << error;
  EXPECT_EQ(file.name, manifest_.files[0].name);
  EXPECT_EQ(file.bytes, manifest_.files[0].bytes);
  EXPECT_EQ(file.sha256, manifest_.files[0].sha256);
  EXPECT_EQ(file.records, 2);
  EXPECT_FALSE(describeFile(prefix(), "Q.csv.enc", 0, &file, &error));
  EXPECT_NE(error.find("Q.csv.enc"), std::string::npos);
}

}  // namespace
}  // namespace ktl
