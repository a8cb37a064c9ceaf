#include "ref_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "manifest/reference_manifest.h"
#include "manifest/sha256.h"
#include "platform.h"
#include "reference/encrypted_csv_reader.h"
#include "reference/reference_data.h"
#include "reference/reference_fixture.h"

namespace ktl {
namespace {

const std::string kTestData = KTL_REFERENCE_TESTDATA;
const std::string kKeyFile = kTestData + "fixture.key";
const std::string kWrongKeyFile = kTestData + "wrong.key";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KtlRefTest : public testing::Test {
 protected:
  // Runs ktl-ref with args; its output lands in out_ and err_.
  int Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = runKtlRef(args, out, err);
    out_ = out.str();
    err_ = err.str();
    return status;
  }
  bool OneLineError() const {
    return !err_.empty() && err_.find('\n') == err_.size() - 1 && err_.rfind("ktl-ref: ", 0) == 0;
  }

  // Six small plain files that load whole, written into plain.
  static void WriteCleanPlainSet(const std::string& plain) {
    std::filesystem::create_directories(plain);
    writeRawFile(plain + "/ValidationLists.csv",
                 "ADMIMETH,11\nAge,1\nSEX,1\nMAINSPEF,100\nCLASSPAT,1\nTRETSPEF,100\nATTENDED,5\n"
                 "REFSOURC,1\nOPCS,A01\nICD,D1\n");
    writeRawFile(plain + "/Lists.csv",
                 "A,a1,1\nApproach,x,1\nSite,y,1\nProcHier,A01,1\nPS_dom,SL1,1\nPS_dom_sp,SL1,1\n");
    writeRawFile(plain + "/RuleDefs.csv", "R,True,,,,,\nS,DataItemInList,Diagnosis,1,1,,A\n");
    writeRawFile(plain + "/TriggerAndRulesToHrg.csv",
                 "header\nAPC,Default,K,S,SL1,,R,x\nNAC,Default,K,S,SL1,,R,x\n");
    writeRawFile(plain + "/ServiceLineToNPoC.csv", "SL1,N1\n");
    writeRawFile(plain + "/ServiceLineToOutputCode.csv", "SL1,O1\nNCBSL1,O2\n");
  }
  // The clean set packed into a fresh folder set and signed off; returns the folder.
  std::string PackSignedSet(const std::string& set) {
    const std::string plain = folder_.file("plain");
    WriteCleanPlainSet(plain);
    std::filesystem::remove_all(set);
    EXPECT_EQ(Run({"--key-file", kKeyFile, "pack", "--name", "Test set", "--version", "7",
                   "--made-at", "2026-01-02T03:04:05Z", plain, set}),
              0)
        << err_;
    return set;
  }

  ScratchFolder folder_;
  std::string out_, err_;
};

TEST_F(KtlRefTest, PackThenUnpackRoundTrips) {
  const std::string plain = kTestData + "sets/edge";
  const std::string packed = folder_.file("packed");
  const std::string unpacked = folder_.file("unpacked");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "pack", plain, packed}), 0) << err_;
  ASSERT_EQ(Run({"unpack", "--key-file", kKeyFile, packed, unpacked}), 0) << err_;
  for (const char* name : kReferenceFileNames) {
    const std::string plainName = std::string(name).substr(0, std::string(name).size() - 4);
    SCOPED_TRACE(plainName);
    EXPECT_EQ(readFile(unpacked + "/" + plainName), readFile(plain + "/" + plainName));
    EXPECT_EQ(readFile(packed + "/" + name).size() % 8, 0u);
  }
  ReferenceData store;
  EXPECT_TRUE(store.load(packed + "/", kFixtureKey));
  EXPECT_FALSE(std::filesystem::exists(packed + "/Lists.csv.enc.partial"));
}

TEST_F(KtlRefTest, EncryptPadsWithQuotesThatChangeNoRecord) {
  const std::string plain = folder_.file("plain.csv");
  const std::string encrypted = folder_.file("plain.csv.enc");
  const std::string back = folder_.file("back.csv");
  writeRawFile(plain, "a,b\nc,");  // the last line would become a record if padded with LF
  ASSERT_EQ(Run({"--key-file", kKeyFile, "encrypt", plain, encrypted}), 0) << err_;
  EXPECT_EQ(readFile(encrypted).size(), 8u);
  EncryptedCsvReader reader;
  ASSERT_TRUE(reader.open(encrypted, kFixtureKey, kStandardCsv));
  EXPECT_EQ(reader.readRecord(), 2);
  EXPECT_EQ(reader.readRecord(), 0);
  ASSERT_EQ(Run({"--key-file", kKeyFile, "decrypt", "--raw", encrypted, back}), 0) << err_;
  EXPECT_EQ(readFile(back), "a,b\nc,\"\"");

  // Padding after a final line end is removed again.
  writeRawFile(plain, "a,b\n");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "encrypt", plain, encrypted}), 0) << err_;
  ASSERT_EQ(Run({"--key-file", kKeyFile, "decrypt", encrypted, back}), 0) << err_;
  EXPECT_EQ(readFile(back), "a,b\n");
}

TEST_F(KtlRefTest, DecryptsMultiChunkSample) {
  const std::string out = folder_.file("multichunk.csv");
  ASSERT_EQ(Run({"decrypt", "--key-file", kTestData + "blowfish/multichunk.key",
                 kTestData + "blowfish/multichunk.csv.enc", out}),
            0)
      << err_;
  EXPECT_EQ(readFile(out), readFile(kTestData + "blowfish/multichunk.csv"));
}

TEST_F(KtlRefTest, CheckPassesCleanFolder) {
  const std::string plain = folder_.file("plain");
  WriteCleanPlainSet(plain);
  writeRawFile(plain + "/ServiceLineToOutputCode.csv", "SL1,O1\nNCBSL1,O2\n\n");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "pack", plain, folder_.file("set")}), 0) << err_;
  EXPECT_EQ(Run({"--key-file", kKeyFile, "check", folder_.file("set")}), 0) << out_;
  EXPECT_EQ(out_.rfind("manifest: none, so the set is unverified", 0), 0u) << out_;
  EXPECT_NE(out_.find("RuleDefs.csv.enc: 2 records\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("blank line at the end"), std::string::npos) << out_;
  EXPECT_NE(out_.find("0 errors, 1 warning\n"), std::string::npos) << out_;
}

TEST_F(KtlRefTest, CheckNamesEveryProblem) {
  EXPECT_EQ(Run({"--key-file", kKeyFile, "check", KTL_FIXTURE_PROBLEMS}), 1);
  const char* const kExpected[] = {
      "Lists.csv.enc: 2 records\n",
      "value \"lots\" is not a whole number",
      "error: Rule missing from list table: rule set \"N\" names list \"Nope\"",
      "rule type \"Sometimes\" is none of the ten rule types",
      "positions \"one\"",
      "error: Trigger row names a missing rule set: TriggerAndRulesToHrg.csv.enc record 2 after "
      "the header",
      "names rule set \"Ghost\"",
      "ServiceLineToOutputCode.csv.enc: error: cannot open \"" KTL_FIXTURE_PROBLEMS
      "ServiceLineToOutputCode.csv.enc\": it does not exist\n",
      "service line \"SL3\": warning: no NPoC",
      "service line \"SL1\": warning: no output code",
      "the plug-in would not prepare with this folder: Rule missing from list table",
  };
  for (const char* text : kExpected)
    EXPECT_NE(out_.find(text), std::string::npos) << text << "\n" << out_;
}

TEST_F(KtlRefTest, CheckWithWrongKeySaysSo) {
  EXPECT_EQ(Run({"--key-file", kWrongKeyFile, "check", KTL_FIXTURE_EDGE}), 1);
  EXPECT_NE(out_.find("ValidationLists.csv.enc: 0 records\n  warning: does not decrypt to text: "
                      "the reference key is probably wrong\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("Lists.csv.enc: 0 records\n  warning: does not decrypt to text"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("wrong key?"), std::string::npos);
  EXPECT_NE(out_.find("the plug-in would not prepare with this folder: ValidationLists.csv.enc "
                      "does not decrypt to text: the reference key is probably wrong\n"),
            std::string::npos)
      << out_;
}

TEST_F(KtlRefTest, CheckReportsRecordsLostAfterEarlyEnd) {
  EXPECT_EQ(Run({"--key-file", kKeyFile, "check", KTL_FIXTURE_EDGE}), 1);
  EXPECT_NE(out_.find("Lists.csv.enc: 13 records\n  warning: ended at record 14 with 1 field where "
                      "3 are expected; this blank line and the 1 record after it are not loaded"),
            std::string::npos)
      << out_;
}

TEST_F(KtlRefTest, HelpForEveryCommand) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_.find("usage: ktl-ref"), std::string::npos);
  for (const char* command : {"encrypt", "decrypt", "pack", "unpack", "manifest", "check"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run({command, "--help"}), 0);
    EXPECT_EQ(out_.rfind(std::string("usage: ktl-ref [--key-file FILE] ") + command, 0), 0u);
  }
}

// Failures

TEST_F(KtlRefTest, BadInputGivesOneLineErrorAndNoOutput) {
  const std::string odd = folder_.file("odd.enc");
  writeRawFile(odd, "0123456789abc");
  const std::string out = folder_.file("out.csv");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case kCases[] = {
      {"missing_input",
       {"--key-file", kKeyFile, "decrypt", folder_.file("absent"), out},
       1,
       "cannot open"},
      {"partial_block",
       {"--key-file", kKeyFile, "decrypt", odd, out},
       1,
       "13 bytes, not a whole number of 8-byte blocks"},
      {"missing_key_file",
       {"--key-file", folder_.file("absent.key"), "encrypt", odd, out},
       1,
       "cannot open the key file"},
      {"short_key",
       {"--key-file", odd, "encrypt", odd, out},
       1,
       "13 bytes; it must have exactly 16"},
      {"missing_folder", {"--key-file", kKeyFile, "check", folder_.file("absent")}, 1, "no folder"},
      {"incomplete_set",
       {"--key-file", kKeyFile, "pack", kTestData + "sets/problems", folder_.file("p")},
       1,
       "lacks ServiceLineToOutputCode.csv (--partial"},
      {"operands", {"--key-file", kKeyFile, "encrypt", odd}, 2, "encrypt takes 2 operands"},
      {"output_is_input", {"--key-file", kKeyFile, "decrypt", odd, odd}, 2, "is the input file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_TRUE(OneLineError()) << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
    EXPECT_EQ(err_.find("TestKey16Bytes"), std::string::npos);
  }
  EXPECT_EQ(readFile(odd), "0123456789abc");
  EXPECT_EQ(Run({"frobnicate"}), 2);
  EXPECT_NE(err_.find("unknown command frobnicate"), std::string::npos);
}

// No output is written over a file the command reads: the input, the key file (named or from
// the environment), by whatever chain of links.
TEST_F(KtlRefTest, RefusesToWriteOverAnInput) {
  const std::string key = folder_.file("copy.key");
  writeRawFile(key, readFile(kKeyFile));
  const std::string plain = folder_.file("plain.csv");
  writeRawFile(plain, "a,b\n");
  const std::string link = folder_.file("link");
  std::filesystem::create_symlink(folder_.file("hop"), link);
  std::filesystem::create_symlink(plain, folder_.file("hop"));
  const std::string packed = folder_.file("packed");
  ASSERT_EQ(Run({"--key-file", key, "pack", kTestData + "sets/edge", packed}), 0) << err_;
  const std::string unpackInto = folder_.file("unpack-into");
  std::filesystem::create_directory(unpackInto);
  std::filesystem::create_symlink(packed + "/Lists.csv.enc", unpackInto + "/Lists.csv");
  const std::string before = readFile(key) + readFile(plain) + readFile(packed + "/Lists.csv.enc");
  struct Case {
    const char* name;
    bool keyFromEnvironment;
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {"encrypt_over_key", false, {"--key-file", key, "encrypt", plain, key}, "is the key file"},
      {"encrypt_over_key_of_environment", true, {"encrypt", plain, key}, "is the key file"},
      {"decrypt_over_key",
       false,
       {"--key-file", key, "decrypt", packed + "/Lists.csv.enc", key},
       "is the key file"},
      {"encrypt_through_links",
       false,
       {"--key-file", key, "encrypt", plain, link},
       "is the input file"},
      {"unpack_over_its_input",
       false,
       {"--key-file", key, "unpack", packed, unpackInto},
       "is the input file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.keyFromEnvironment) setEnvironment("KTL_REFERENCE_KEY_FILE", key);
    EXPECT_EQ(Run(c.args), 2);
    unsetEnvironment("KTL_REFERENCE_KEY_FILE");
    EXPECT_TRUE(OneLineError()) << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_EQ(readFile(key) + readFile(plain) + readFile(packed + "/Lists.csv.enc"), before);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

#if !defined(_WIN32)
// `ktl-ref decrypt X - >> KEYFILE`: standard output appends to the key file.
TEST_F(KtlRefTest, RefusesStandardOutputThatIsTheKeyFile) {
  const std::string key = folder_.file("copy.key");
  writeRawFile(key, readFile(kKeyFile));
  const std::string packed = folder_.file("packed");
  ASSERT_EQ(Run({"--key-file", key, "pack", kTestData + "sets/edge", packed}), 0) << err_;
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int appending = ::open(key.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  ::dup2(appending, 1);
  const int status = Run({"--key-file", key, "decrypt", packed + "/Lists.csv.enc", "-"});
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(appending);
  EXPECT_EQ(status, 2);
  EXPECT_NE(err_.find("standard output is the key file"), std::string::npos) << err_;
  EXPECT_EQ(readFile(key), readFile(kKeyFile));
}

TEST_F(KtlRefTest, PlainReferenceDataIsForItsOwnerOnly) {
  const std::string packed = folder_.file("packed");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "pack", kTestData + "sets/edge", packed}), 0) << err_;
  const std::string unpacked = folder_.file("unpacked");
  const std::string decrypted = folder_.file("lists.csv");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "unpack", packed, unpacked}), 0) << err_;
  ASSERT_EQ(Run({"--key-file", kKeyFile, "decrypt", packed + "/Lists.csv.enc", decrypted}), 0)
      << err_;
  namespace fs = std::filesystem;
  for (const std::string& file : {unpacked + "/Lists.csv", unpacked + "/RuleDefs.csv", decrypted}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}
#endif

TEST_F(KtlRefTest, PackPartialTakesFilesPresent) {
  ASSERT_EQ(Run({"--key-file", kKeyFile, "pack", "--partial", kTestData + "sets/problems",
                 folder_.file("p")}),
            0)
      << err_;
  EXPECT_TRUE(std::filesystem::exists(folder_.file("p/Lists.csv.enc")));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("p/ServiceLineToOutputCode.csv.enc")));
  EXPECT_NE(out_.find("skipped ServiceLineToOutputCode.csv"), std::string::npos);
}

}  // namespace
}  // namespace ktl

namespace ktl {
namespace {

TEST_F(KtlRefTest, SignedOffSetVerifies) {
  const std::string set = PackSignedSet(folder_.file("set"));
  EXPECT_NE(out_.find("signed off " + set +
                      "/MANIFEST.json: Test set, version 7, made "
                      "2026-01-02T03:04:05Z\n"),
            std::string::npos)
      << out_;
  const FolderManifest written = readFolderManifest(set + "/");
  ASSERT_EQ(written.state, FolderManifest::State::Read) << written.problem;
  ASSERT_EQ(written.manifest.files.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const ManifestFile& file = written.manifest.files[i];
    SCOPED_TRACE(file.name);
    EXPECT_EQ(file.name, kReferenceFileNames[i]);
    EXPECT_EQ(file.bytes, readFile(set + "/" + file.name).size());
    EXPECT_EQ(file.sha256, sha256Hex(readFile(set + "/" + file.name)));
  }
  EXPECT_EQ(written.manifest.files[2].records, 2);  // RuleDefs
  EXPECT_EQ(written.manifest.files[3].records, 2);  // the trigger rows after the header

  EXPECT_EQ(Run({"--key-file", kKeyFile, "check", set}), 0) << out_;
  EXPECT_EQ(out_.rfind("manifest: Test set, version 7, made 2026-01-02T03:04:05Z: every file "
                       "matches\n",
                       0),
            0u)
      << out_;

  // Signing off the packed folder again gives the same manifest, byte for byte.
  const std::string first = readFile(set + "/MANIFEST.json");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "manifest", "--name", "Test set", "--version", "7",
                 "--made-at", "2026-01-02T03:04:05Z", set}),
            0)
      << err_;
  EXPECT_EQ(readFile(set + "/MANIFEST.json"), first);
}

TEST_F(KtlRefTest, CheckRefusesFolderThatDiffersFromItsManifest) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const std::string& set)> change;
    const char* error;
    bool loaded;  // the differences found only by loading
  };
  const Case kCases[] = {
      {"size",
       [](const std::string& set) {
         writeRawFile(set + "/Lists.csv.enc", readFile(set + "/Lists.csv.enc") + "12345678");
       },
       "  error: Lists.csv.enc: 88 bytes where the manifest says 80\n", false},
      {"hash",
       [](const std::string& set) {
         std::string bytes = readFile(set + "/RuleDefs.csv.enc");
         bytes[3] = static_cast<char>(bytes[3] ^ 1);
         writeRawFile(set + "/RuleDefs.csv.enc", bytes);
       },
       "  error: RuleDefs.csv.enc: SHA-256 ", false},
      {"missing", [](const std::string& set) { fs::remove(set + "/ServiceLineToNPoC.csv.enc"); },
       "  error: ServiceLineToNPoC.csv.enc: missing; the manifest lists it\n", false},
      {"extra", [](const std::string& set) { writeRawFile(set + "/Lists2.csv.enc", "x"); },
       "  error: Lists2.csv.enc: not listed in the manifest (an extra file)\n", false},
      {"records",
       [](const std::string& set) {
         std::string manifest = readFile(set + "/MANIFEST.json");
         const std::size_t at = manifest.find("\"Records\": 2");
         manifest.replace(at, 12, "\"Records\": 3");
         writeRawFile(set + "/MANIFEST.json", manifest);
       },
       "RuleDefs.csv.enc: 2 records\n  error: RuleDefs.csv.enc: 2 records loaded where the "
       "manifest says 3 (was the set signed off with another key?)\n",
       true},
      {"broken_manifest",
       [](const std::string& set) { writeRawFile(set + "/MANIFEST.json", "{\"Format\": 1,"); },
       "manifest: error: the manifest ", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string set = PackSignedSet(folder_.file(c.name));
    c.change(set);
    EXPECT_EQ(Run({"--key-file", kKeyFile, "check", set}), 2);
    EXPECT_NE(out_.find(c.error), std::string::npos) << out_;
    // A folder that is not the set signed off is not loaded at all.
    EXPECT_EQ(out_.find("ValidationLists.csv.enc: 10 records\n") != std::string::npos, c.loaded)
        << out_;
    EXPECT_NE(out_.find(c.loaded ? "the records loaded differ from the manifest's\n"
                                 : "(--no-verify loads it anyway)\n"),
              std::string::npos)
        << out_;
  }
}

TEST_F(KtlRefTest, NoVerifySkipsTheManifestAndSaysSo) {
  const std::string set = PackSignedSet(folder_.file("set"));
  writeRawFile(set + "/Old.csv.enc", "a file the manifest does not list");
  EXPECT_EQ(Run({"--key-file", kKeyFile, "check", set}), 2);
  EXPECT_EQ(Run({"--key-file", kKeyFile, "check", "--no-verify", set}), 0) << out_;
  EXPECT_EQ(out_.rfind("manifest: Test set, version 7, made 2026-01-02T03:04:05Z: not verified "
                       "(--no-verify)\n",
                       0),
            0u)
      << out_;
  EXPECT_NE(out_.find("0 errors"), std::string::npos) << out_;
}

TEST_F(KtlRefTest, PackWithoutNameLeavesAnOldManifestStale) {
  const std::string set = PackSignedSet(folder_.file("set"));
  ASSERT_EQ(Run({"--key-file", kKeyFile, "pack", folder_.file("plain"), set}), 0) << err_;
  EXPECT_NE(out_.find("note: " + set + "/MANIFEST.json describes the files as they were before"),
            std::string::npos)
      << out_;
}

// Sign-off refused: nothing is written.
TEST_F(KtlRefTest, SignOffRefusesWhatItCannotVouchFor) {
  const std::string plain = folder_.file("plain");
  WriteCleanPlainSet(plain);
  const std::string set = folder_.file("set");
  const std::string edge = folder_.file("edge");
  std::filesystem::copy(KTL_FIXTURE_EDGE, edge);
  // A set the plug-in prepares with, whose Lists.csv.enc ends at a blank line before its last
  // record.
  const std::string early = folder_.file("early");
  writeRawFile(plain + "/Lists.csv", readFile(plain + "/Lists.csv") + "\nX,x,1\n");
  ASSERT_EQ(Run({"--key-file", kKeyFile, "pack", plain, early}), 0) << err_;
  ASSERT_EQ(Run({"--key-file", kKeyFile, "check", early}), 0) << out_;
  WriteCleanPlainSet(plain);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case kCases[] = {
      {"no_version",
       {"--key-file", kKeyFile, "pack", "--name", "N", plain, set},
       2,
       "--version is empty"},
      {"no_labels",
       {"--key-file", kKeyFile, "manifest", edge},
       2,
       "manifest signs the set off with --name NAME --version VERSION"},
      {"control_in_name",
       {"--key-file", kKeyFile, "pack", "--name", "N\x1b[2J", "--version", "1", plain, set},
       2,
       "--name holds a control character"},
      {"partial",
       {"--key-file", kKeyFile, "pack", "--partial", "--name", "N", "--version", "1", plain, set},
       2,
       "drop --partial"},
      {"local_time",
       {"--key-file", kKeyFile, "pack", "--name", "N", "--version", "1", "--made-at",
        "2026-01-02 03:04", plain, set},
       2,
       "--made-at takes a UTC"},
      {"not_for_check",
       {"--key-file", kKeyFile, "check", "--name", "N", edge},
       2,
       "are for pack and manifest"},
      {"no_verify_elsewhere",
       {"--key-file", kKeyFile, "manifest", "--no-verify", edge},
       2,
       "--no-verify is for check"},
      {"not_prepared",
       {"--key-file", kKeyFile, "manifest", "--name", "N", "--version", "1", edge},
       1,
       "does not: mode APC cannot be set up"},
      {"set_ends_early",
       {"--key-file", kKeyFile, "manifest", "--name", "N", "--version", "1", early},
       1,
       "does not: Lists.csv.enc ends at record 7, before the end of its data"},
      {"wrong_key",
       {"--key-file", kWrongKeyFile, "manifest", "--name", "N", "--version", "1", early},
       1,
       "the reference key is probably wrong"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_FALSE(std::filesystem::exists(set));
    EXPECT_FALSE(std::filesystem::exists(edge + "/MANIFEST.json"));
    EXPECT_FALSE(std::filesystem::exists(early + "/MANIFEST.json"));
  }
}

}  // namespace
}  // namespace ktl
