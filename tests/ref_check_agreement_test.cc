// ktl-ref check and the plug-in must give one verdict on a reference folder: a table of
// damaged and odd folders, each made from the small test set, is prepared by the built
// plug-in (opened as a host opens it) and checked by ktl-ref.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ref_commands.h"
#include "reference/reference_data.h"
#include "reference/reference_fixture.h"
#include "test_util.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace ktl {
namespace {

namespace fs = std::filesystem;

const std::string kPlainSet = KTL_TEST_PLAIN_REFERENCE_DIR;
const std::string kKeyFile = KTL_TEST_KEY_FILE;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Helpers that damage one file of a set: name is the plain name ("Lists.csv") for plain
// changes and the encrypted one for the rest.
void replaceText(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = readText(path);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << path;
  text.replace(at, from.size(), to);
  writeRawFile(path, text);
}

void dropLinesStarting(const std::string& path, const std::string& start) {
  std::istringstream in(readText(path));
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) kept += line + "\n";
  }
  writeRawFile(path, kept);
}

void cutAt(const std::string& path, std::size_t size) { fs::resize_file(path, size); }

void swapFiles(const std::string& a, const std::string& b) {
  fs::rename(a, a + ".swap");
  fs::rename(b, a);
  fs::rename(a + ".swap", b);
}

void replaceWithFolder(const std::string& path) {
  fs::remove(path);
  fs::create_directory(path);
}

class RefCheckAgreementTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin().isComplete()) << KTL_PLUGIN_PATH; }

  static const PluginExports& plugin() { return openPlugin(KTL_PLUGIN_PATH); }

  // A copy of the plain test set, changed by plain, packed, then changed by encrypted.
  std::string MakeSet(const std::function<void(const std::string&)>& plain,
                      const std::function<void(const std::string&)>& encrypted) {
    const std::string plainDir = folder_.file("plain");
    const std::string encryptedDir = folder_.file("set");
    fs::remove_all(plainDir);
    fs::remove_all(encryptedDir);
    fs::copy(kPlainSet, plainDir);
    if (plain) plain(plainDir + "/");
    std::ostringstream out, err;
    EXPECT_EQ(
        runKtlRef({"--key-file", kKeyFile, "pack", "--partial", plainDir, encryptedDir}, out, err),
        0)
        << err.str();
    if (encrypted) encrypted(encryptedDir + "/");
    return encryptedDir;
  }

  ScratchFolder folder_;
};

TEST_F(RefCheckAgreementTest, CheckExitsNonZeroExactlyWhenPreparationFails) {
  using Change = std::function<void(const std::string& dir)>;
  const std::string wrongKeyFile = folder_.file("wrong.key");
  writeRawFile(wrongKeyFile, "WrongKey16Bytes!");
  struct Case {
    const char* name;
    Change plain;      // on the plain folder, before packing
    Change encrypted;  // on the packed folder
    bool prepares;
    const char* says;  // a text check's output must hold
    std::string keyFile = "";
  };
  const std::vector<Case> kCases = {
    {"intact", nullptr, nullptr, true, "0 errors"},
    {"empty_trigger_file",
     [](const std::string& d) { writeRawFile(d + "TriggerAndRulesToHrg.csv", ""); }, nullptr, false,
     "mode APC: error: cannot be set up: no trigger rows of kind \"Default\""},
    {"trigger_header_only",
     [](const std::string& d) {
       writeRawFile(d + "TriggerAndRulesToHrg.csv", "Mode,Kind,Key,Rules,ServiceLine,,Gate,\n");
     },
     nullptr, false, "mode NAC: error: cannot be set up"},
    {"no_nac_trigger_rows",
     [](const std::string& d) { dropLinesStarting(d + "TriggerAndRulesToHrg.csv", "NAC,"); },
     nullptr, false, "mode NAC: error: cannot be set up: no trigger rows"},
    {"trigger_kind_renamed",
     [](const std::string& d) {
       replaceText(d + "TriggerAndRulesToHrg.csv", "NAC,Default", "NAC,default");
     },
     nullptr, true, "kind \"default\" is never used"},
    {"unknown_trigger_mode",
     [](const std::string& d) {
       replaceText(d + "TriggerAndRulesToHrg.csv", "APC,Default,K0", "XYZ,Default,K0");
     },
     nullptr, true, "trigger rows of mode \"XYZ\": warning"},
    {"no_spell_priorities",
     [](const std::string& d) { dropLinesStarting(d + "Lists.csv", "PS_dom_sp,"); }, nullptr, false,
     "the list \"PS_dom_sp\" is missing"},
    {"no_procedure_hierarchy",
     [](const std::string& d) { dropLinesStarting(d + "Lists.csv", "ProcHier,"); }, nullptr, false,
     "the list \"ProcHier\" is missing"},
    {"empty_lists", [](const std::string& d) { writeRawFile(d + "Lists.csv", ""); }, nullptr, false,
     "Lists.csv.enc: 0 records"},
    {"empty_validation_lists",
     [](const std::string& d) { writeRawFile(d + "ValidationLists.csv", ""); }, nullptr, true,
     "validation list \"ICD\": warning: missing"},
    {"validation_list_of_empty_code",
     [](const std::string& d) {
       dropLinesStarting(d + "ValidationLists.csv", "SEX,");
       std::ofstream(d + "ValidationLists.csv", std::ios::app | std::ios::binary) << "SEX,\n";
     },
     nullptr, true, "validation list \"SEX\": warning: holds only an empty code"},
    {"blank_line_in_rules",
     [](const std::string& d) { replaceText(d + "RuleDefs.csv", "\nR1,", "\n\nR1,"); }, nullptr,
     false, "RuleDefs.csv.enc: 2 records\n  warning: ended at record 3"},
    {"truncated_mid_line",
     [](const std::string& d) {
       cutAt(d + "ServiceLineToNPoC.csv", readText(d + "ServiceLineToNPoC.csv").size() / 2);
     },
     nullptr, true, "ServiceLineToNPoC.csv.enc"},
    {"zero_byte_output_codes", nullptr,
     [](const std::string& d) { cutAt(d + "ServiceLineToOutputCode.csv.enc", 0); }, true,
     "ServiceLineToOutputCode.csv.enc: 0 records\n  warning: the file holds no records"},
    {"partial_last_block", nullptr,
     [](const std::string& d) {
       cutAt(d + "Lists.csv.enc", readText(d + "Lists.csv.enc").size() - 3);
     },
     false, ""},
    {"missing_file", nullptr,
     [](const std::string& d) { fs::remove(d + "ServiceLineToNPoC.csv.enc"); }, false,
     "ServiceLineToNPoC.csv.enc\": it does not exist"},
    {"swapped_files", nullptr,
     [](const std::string& d) {
       swapFiles(d + "ServiceLineToNPoC.csv.enc", d + "ServiceLineToOutputCode.csv.enc");
     },
     true, ""},
    {"swapped_lists", nullptr,
     [](const std::string& d) { swapFiles(d + "Lists.csv.enc", d + "ValidationLists.csv.enc"); },
     false, ""},
    {"garbage", nullptr,
     [](const std::string& d) {
       std::string bytes(4096, '\0');
       for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919);
       writeRawFile(d + "RuleDefs.csv.enc", bytes);
     },
     false, "RuleDefs.csv.enc: 0 records\n  warning: does not decrypt to text"},
    {"not_encrypted", nullptr,
     [](const std::string& d) {
       fs::copy_file(kPlainSet + "/Lists.csv", d + "Lists.csv.enc",
                     fs::copy_options::overwrite_existing);
     },
     false, "Lists.csv.enc: 0 records"},
    {"wrong_key", nullptr, nullptr, false,
     "would not prepare with this folder: ValidationLists.csv.enc does not decrypt to text: "
     "the reference key is probably wrong",
     wrongKeyFile},
    {"folder_as_file", nullptr,
     [](const std::string& d) { replaceWithFolder(d + "RuleDefs.csv.enc"); }, false,
     "RuleDefs.csv.enc\": it is a folder, not a file"},
    {"record_above_limit", nullptr,
     [](const std::string& d) {
       writeRawFile(d + "ServiceLineToNPoC.csv.enc",
                    encryptText("S0," + std::string(std::size_t{1} << 20, 'N') + "\n",
                                readText(KTL_TEST_KEY_FILE)));
     },
     false, "refused: record 1 is longer than 1 MiB"},
#if !defined(_WIN32)
    {"fifo", nullptr,
     [](const std::string& d) {
       fs::remove(d + "TriggerAndRulesToHrg.csv.enc");
       ASSERT_EQ(mkfifo((d + "TriggerAndRulesToHrg.csv.enc").c_str(), 0600), 0);
     },
     false, "it is a FIFO (named pipe), not a regular file"},
    {"link_to_dev_zero", nullptr,
     [](const std::string& d) {
       fs::remove(d + "ValidationLists.csv.enc");
       fs::create_symlink("/dev/zero", d + "ValidationLists.csv.enc");
     },
     false, "it is a character device, not a regular file"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string set = MakeSet(c.plain, c.encrypted);
    const std::string keyFile = c.keyFile.empty() ? kKeyFile : c.keyFile;
    useReferenceKeyFile(keyFile.c_str());
    bool prepared = false;
    int status = -1;
    std::ostringstream out, err;
    runOrStop(c.name, [&] {
      prepared = plugin().prepare((set + "/").c_str());
      status = runKtlRef({"--key-file", keyFile, "check", set}, out, err);
    });
    EXPECT_EQ(prepared, c.prepares) << writeDocument(plugin().prepareReport).text;
    EXPECT_EQ(status, prepared ? 0 : 1) << out.str() << err.str();
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
    if (!prepared) {
      EXPECT_NE(out.str().find("the plug-in would not prepare with this folder: "),
                std::string::npos)
          << out.str();
    }
  }
}

// What a host reads after a failed preparation: the cause in "Error", and the file that
// failed with its path as tried.
TEST_F(RefCheckAgreementTest, PreparationReportNamesTheCause) {
  const std::string set = MakeSet(
      nullptr, [](const std::string& d) { replaceWithFolder(d + "ServiceLineToNPoC.csv.enc"); });
  const std::string wrongKeyFile = folder_.file("wrong.key");
  writeRawFile(wrongKeyFile, "WrongKey16Bytes!");
  struct Case {
    const char* name;
    std::string folder;
    std::string keyFile;
    std::vector<std::string> says;
  };
  const std::string npoc = set + "/ServiceLineToNPoC.csv.enc";
  const Case kCases[] = {
      {"folder_as_file",
       set + "/",
       kKeyFile,
       {R"("Name":"ServiceLineToNPoC.csv.enc","Opened":false,"Path":")" + npoc +
            R"(","Problem":"is a folder, not a file")",
        R"("Error":"cannot open \")" + npoc + R"(\": it is a folder, not a file")"}},
      {"no_final_separator",
       set,
       kKeyFile,
       {R"("Name":"ValidationLists.csv.enc","Opened":false,"Path":")" + set +
            R"(ValidationLists.csv.enc","Problem":"does not exist")",
        R"("Error":"the folder \")" + set +
            R"(\" does not end with a path separator, so the file names run into it; cannot )"
            R"(open \")" +
            set + R"(ValidationLists.csv.enc\": it does not exist")"}},
      {"wrong_key",
       set + "/",
       wrongKeyFile,
       {R"("Name":"ValidationLists.csv.enc","Opened":true,"Path":")" + set +
            R"(/ValidationLists.csv.enc","Problem":"does not decrypt to text: the reference key )"
            R"(is probably wrong")",
        R"("Error":"ValidationLists.csv.enc does not decrypt to text: the reference key is )"
        R"(probably wrong")"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    useReferenceKeyFile(c.keyFile.c_str());
    EXPECT_FALSE(plugin().prepare(c.folder.c_str()));
    const std::string report = writeDocument(plugin().prepareReport).text;
    for (const std::string& text : c.says) {
      EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    }
  }
}

}  // namespace
}  // namespace ktl
