// Grouping end to end: the built plug-in, loaded by its file name, prepared with the small
// reference set of tests/data/reference and asked to group requests. Every response is
// compared as a whole document.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace ktl {
namespace {

namespace fs = std::filesystem;

// Items every episode of the cases carries unless it says otherwise: valid in both modes. A
// later member of the same name replaces the earlier one.
constexpr char kBaseItems[] =
    R"("PROCODET":"P1","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300",)"
    R"("TRETSPEF":"300","ATTENDED":"5","REFSOURC":"05")";

// An episode of the base items followed by members.
std::string episode(const std::string& id, const std::string& members) {
  return R"({"Id":")" + id + R"(",)" + kBaseItems + (members.empty() ? "" : ",") + members + "}";
}

std::string request(const char* group, const std::vector<std::string>& episodes,
                    const char* spellId = R"("Id":"S1",)") {
  std::string text =
      std::string(R"({"Group":")") + group + R"(","Spell":{)" + spellId + R"("Episodes":[)";
  for (std::size_t i = 0; i < episodes.size(); ++i) text += (i ? "," : "") + episodes[i];
  return text + "]}}";
}

std::string apc(const std::string& members) { return request("APC", {episode("E1", members)}); }
std::string nac(const std::string& members) { return request("NAC", {episode("E1", members)}); }

// The response of a one-episode APC spell whose episode succeeded.
std::string apcResponse(const std::string& spellItems, const std::string& episodeItems) {
  return R"({"Success":true,"Id":"S1",)" + spellItems +
         R"(,"Episodes":[{"Id":"E1","Success":true,)" + episodeItems + "}]}";
}

std::string nacResponse(const std::string& episodeItems) {
  return R"({"Success":false,"Id":"S1","Episodes":[{"Id":"E1","Success":true,)" + episodeItems +
         "}]}";
}

const std::string kNoServiceLine =
    apcResponse(R"("DominantServiceLine":"")", R"("DominantServiceLine":"","ServiceLine":[])");

constexpr char kUnknownMode[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please )"
    R"(use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1",)"
    R"("Success":false}]})";

constexpr char kSchemaHeader[] = R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},)";
constexpr char kEmptySchema[] =
    R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";

constexpr char kIdFields[] =
    R"({"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"})";

std::string modeObject(const std::string& head, const std::string& inputFields,
                       const std::string& spellFields, const std::string& episodeFields) {
  return head +
         R"(,"InputSpellFields":[{"Name":"Id","Type":"string","required":"true",)"
         R"("persistOnCopy":"true"}],"InputEpisodeFields":[{"Name":"Id","Type":"string"})" +
         inputFields + R"(],"OutputSpellFields":[)" + kIdFields + spellFields +
         R"(],"OutputEpisodeFields":[)" + kIdFields + episodeFields + "]}";
}

const std::string kApcHead =
    R"j({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,)j"
    R"("HideSpellOutput":false)";
const std::string kNacHead =
    R"j({"Name":"NAC","Description":"Non-Admitted Consultations (NAC)","MaxEpisodes":1,)j"
    R"("HideSpellOutput":true)";

const std::string kProcodet =
    R"(,{"Name":"PROCODET","Type":"string","required":"true","default":"XXX","persistOnCopy":"true"})";
const std::string kAgeSex =
    R"(,{"Name":"Age","Type":"string","required":"true","persistOnCopy":"true","default":"25"})"
    R"(,{"Name":"SEX","Type":"string","required":"true","persistOnCopy":"true","default":"1"})";
const std::string kTreatmentFields =
    R"(,{"Name":"MAINSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"})"
    R"(,{"Name":"TRETSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"})";
const std::string kCodes =
    R"(,{"Name":"Diagnosis","Type":"stringarray","uppercase":"true","persistOnCopy":"true",)"
    R"("persistOnCopyLimit":"1","required":"true","requiredLimit":"1"})"
    R"(,{"Name":"Procedure","Type":"stringarray","uppercase":"true"})";
const std::string kDominant =
    R"(,{"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"})";

// The APC mode object, exactly as a prepared plug-in publishes it.
const std::string kApcMode = modeObject(
    kApcHead,
    kProcodet + kAgeSex +
        R"(,{"Name":"CLASSPAT","Type":"string","required":"true","default":"1","persistOnCopy":"true"})"
        R"(,{"Name":"ADMIMETH","Type":"string","required":"true","default":"11","persistOnCopy":"true"})" +
        kTreatmentFields + kCodes,
    kDominant, kDominant + R"(,{"Name":"ServiceLine","Type":"stringarray"})");
const std::string kNacMode =
    modeObject(kNacHead,
               kProcodet + kAgeSex +
                   R"(,{"Name":"ATTENDED","Type":"string","required":"true","default":"5"})"
                   R"(,{"Name":"REFSOURC","Type":"string","required":"true","default":"05"})" +
                   kTreatmentFields + kCodes,
               "", kDominant);

std::string schemaOf(const std::string& modes) {
  return kSchemaHeader + std::string(R"("SpellEpisode":{"Modes":[)") + modes + "]}}";
}

class GroupingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin().isComplete()) << KTL_PLUGIN_PATH;
    useReferenceKeyFile(KTL_TEST_KEY_FILE);
  }

  static const PluginExports& plugin() { return openPlugin(KTL_PLUGIN_PATH); }

  static bool Prepare(const std::string& folder) { return plugin().prepare(folder.c_str()); }
  static Document Process(const std::string& text) { return processRequest(plugin(), text); }
  static Document Schema() { return writeDocument(plugin().schema); }
  static Document Report() { return writeDocument(plugin().prepareReport); }

  // A folder holding the test set with "Lists.csv.enc" replaced by the one of replacement.
  fs::path MakeFolderWithLists(const std::string& replacement) {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("ktl-grouping-" + std::to_string(random()));
    fs::create_directories(folder_);
    for (const auto& entry : fs::directory_iterator(KTL_REFERENCE_DIR)) {
      fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    fs::copy_file(fs::path(replacement) / "Lists.csv.enc", folder_ / "Lists.csv.enc",
                  fs::copy_options::overwrite_existing);
    return folder_;
  }

  void TearDown() override {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  struct Case {
    const char* name;
    std::string request;
    std::string response;
  };

  static void ExpectResponses(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Document response = Process(c.request);
      EXPECT_EQ(response.text, c.response);
      EXPECT_EQ(response.result, static_cast<int>(c.response.size() + 1));
    }
  }

  fs::path folder_;
};

TEST_F(GroupingTest, EachRuleTypeGivesItsServiceLine) {
  ASSERT_TRUE(Prepare(KTL_REFERENCE_DIR));
  const std::string gate = R"("GateTriggerField":"Procedure","GateTriggerPos":)";
  ExpectResponses({
      {"no_service_line", apc(R"("Diagnosis":["D1"])"), kNoServiceLine},
      {"data_item_in_list", apc(R"("ADMIMETH":"21","Diagnosis":["D1"])"),
       apcResponse(R"("DominantNpoc":"N0","DominantServiceLine":"O0")",
                   R"("DominantNpoc":"N0","DominantServiceLine":"O0","ServiceLine":["O0"])")},
      {"nested_data_item_in_list", apc(R"("Diagnosis":["D1"],"Procedure":["A01","Y1","Z1"])"),
       apcResponse(R"("DominantNpoc":"N1","DominantServiceLine":"S1")",
                   R"("DominantNpoc":"N1","DominantServiceLine":"S1","ServiceLine":["S1"])")},
      {"nested_chain_broken", apc(R"("Diagnosis":["D1"],"Procedure":["A01","C03","Z1"])"),
       kNoServiceLine},
      // Both S2 (DGVP in list) and S3 (chain from the DGVP) hold and tie on "PS_dom": the
      // earlier wins for the episode, while "PS_dom_sp" prefers S3 for the spell.
      {"dgvp_and_nested_dgvp", apc(R"("Diagnosis":["D1"],"Procedure":["B02","Z2"])"),
       apcResponse(R"("DominantNpoc":"N3","DominantServiceLine":"O3")",
                   R"("DominantNpoc":"N2","DominantServiceLine":"O2","ServiceLine":["O2","O3"])")},
      {"nested_dgvp_broken", apc(R"("Diagnosis":["D1"],"Procedure":["B02","C03","Z2"])"),
       apcResponse(R"("DominantNpoc":"N2","DominantServiceLine":"O2")",
                   R"("DominantNpoc":"N2","DominantServiceLine":"O2","ServiceLine":["O2"])")},
      {"sum_counts_repeats", apc(R"("Diagnosis":["D5","D5"])"),
       apcResponse(R"("DominantNpoc":"N5","DominantServiceLine":"S5")",
                   R"("DominantNpoc":"N5","DominantServiceLine":"S5","ServiceLine":["S5"])")},
      {"sum_distinct", apc(R"("Diagnosis":["D5","D6"])"),
       apcResponse(R"("DominantNpoc":"N5","DominantServiceLine":"S5")",
                   R"("DominantNpoc":"N5","DominantServiceLine":"S5","ServiceLine":["O6","S5"])")},
      // S7 and S9 have no spell priority, so the spell's dominant service line stays empty.
      {"rel_data_item_in_list",
       apc(gate + R"("0","Diagnosis":["D1"],"Procedure":["C03","Y1","Z1"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantNpoc":"N7","DominantServiceLine":"S7","ServiceLine":["S7"])")},
      {"next_data_item_in_list",
       apc(gate + R"("0","Diagnosis":["D1"],"Procedure":["C03","F06","Z1"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantNpoc":"N9","DominantServiceLine":"S9","ServiceLine":["S9"])")},
      {"next_after_last_index", apc(gate + R"("1","Diagnosis":["D1"],"Procedure":["C03","F06"])"),
       kNoServiceLine},
      {"gate_trigger_pos_not_a_number",
       apc(gate + R"("x","Diagnosis":["D1"],"Procedure":["C03","F06"])"), kNoServiceLine},
      {"all_data_item_in_old_list", apc(R"("Diagnosis":["D1"],"ProcedureOld":["E05"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantNpoc":"N8","DominantServiceLine":"S8","ServiceLine":["S8"])")},
      {"loopback_present", apc(R"("ADMIMETH":"31","Loopback1":"L1","Diagnosis":["D1"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantServiceLine":"SL","ServiceLine":["SL"])")},
      {"loopback_missing", apc(R"("ADMIMETH":"31","Diagnosis":["D1"])"),
       R"({"Success":true,"Id":"S1","DominantServiceLine":"","Episodes":[{"Id":"E1",)"
       R"("Success":false,"Errors":[{"Field":"Loopback1","Message":"Episode does not contain )"
       R"(field: Loopback1","Value":"","Index":""}],"DominantServiceLine":"","ServiceLine":[]}]})"},
  });
}

TEST_F(GroupingTest, GatesGroupEntriesAndPrioritiesChoose) {
  ASSERT_TRUE(Prepare(KTL_REFERENCE_DIR));
  const std::string female = R"("SEX":"2","CLASSPAT":"2",)";
  const std::string s5 = episode("E1", R"("Diagnosis":["D5","D5"])");
  const std::string s1 = episode("E2", R"("Diagnosis":["D1"],"Procedure":["A01","Z1"])");
  ExpectResponses({
      {"first_holding_entry",
       apc(female + R"("MAINSPEF":"200","TRETSPEF":"200","Diagnosis":["D1"])"),
       apcResponse(R"("DominantNpoc":"NGA","DominantServiceLine":"OGA")",
                   R"("DominantNpoc":"NGA","DominantServiceLine":"OGA","ServiceLine":["OGA"])")},
      // SGB's priority is empty in the list, so it can never be the dominant one.
      {"second_entry_without_priority", apc(female + R"("TRETSPEF":"200","Diagnosis":["D1"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantServiceLine":"","ServiceLine":["SGB"])")},
      {"falls_through_to_next_group", apc(female + R"("Diagnosis":["D1"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantServiceLine":"","ServiceLine":["SGC"])")},
      {"closed_gate_skips_its_entries",
       apc(R"("CLASSPAT":"2","MAINSPEF":"200","Diagnosis":["D1"])"),
       apcResponse(R"("DominantServiceLine":"")",
                   R"("DominantServiceLine":"","ServiceLine":["SGC"])")},
      // S5 and S1 tie on "PS_dom_sp": the earlier episode gives the spell's.
      {"spell_tie_earlier_episode", request("APC", {s5, s1}),
       R"({"Success":true,"Id":"S1","DominantNpoc":"N5","DominantServiceLine":"S5","Episodes":[)"
       R"({"Id":"E1","Success":true,"DominantNpoc":"N5","DominantServiceLine":"S5",)"
       R"("ServiceLine":["S5"]},{"Id":"E2","Success":true,"DominantNpoc":"N1",)"
       R"("DominantServiceLine":"S1","ServiceLine":["S1"]}]})"},
      {"spell_tie_other_order", request("APC", {s1, s5}),
       R"({"Success":true,"Id":"S1","DominantNpoc":"N1","DominantServiceLine":"S1","Episodes":[)"
       R"({"Id":"E2","Success":true,"DominantNpoc":"N1","DominantServiceLine":"S1",)"
       R"("ServiceLine":["S1"]},{"Id":"E1","Success":true,"DominantNpoc":"N5",)"
       R"("DominantServiceLine":"S5","ServiceLine":["S5"]}]})"},
  });
}

TEST_F(GroupingTest, NacTakesTheFirstServiceLineWithPrefix) {
  ASSERT_TRUE(Prepare(KTL_REFERENCE_DIR));
  ExpectResponses({
      // "NCBNA" has an output code; NA's own output code is not used for it.
      {"prefixed_and_mapped", nac(R"("Diagnosis":["D1"])"),
       nacResponse(R"("DominantNpoc":"NPA","DominantServiceLine":"ONA")")},
      // Trigger key "10" comes before "9".
      {"text_order_of_keys", nac(R"("Diagnosis":["D1","D2"])"),
       nacResponse(R"("DominantNpoc":"NPB","DominantServiceLine":"NCBNB")")},
      {"no_service_line", nac(""), nacResponse(R"("DominantServiceLine":"")")},
      {"supplied_dominant_service_line", nac(R"("DominantServiceLine":"NA")"),
       nacResponse(R"("DominantNpoc":"NPA","DominantServiceLine":"ONA")")},
      {"second_episode_untouched",
       request("NAC", {episode("E1", R"("Diagnosis":["D2"])"), R"({"Id":"E2"})"}),
       R"({"Success":false,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NPB",)"
       R"("DominantServiceLine":"NCBNB"},{"Id":"E2","Success":false}]})"},
      {"without_episodes", R"({"Group":"NAC","Spell":{"Episodes":[]}})",
       R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor )"
       R"(error","Value":"","Index":"","Section":"episode"}],"Episodes":[]})"},
      {"mode_names_are_exact", request("apc", {episode("E1", "")}), kUnknownMode},
  });
  EXPECT_EQ(Process(R"({"Group":"NAC","Spell":{"Episodes":[]}})").result, 150);
}

TEST_F(GroupingTest, ValidationErrorsComeInOrder) {
  ASSERT_TRUE(Prepare(KTL_REFERENCE_DIR));
  const std::string codes = R"("Diagnosis":["","D1","Q"],"Procedure":["A01","","BAD"])";
  const std::string blank = R"(","Message":"is blank","Value":"","Index":""})";
  ExpectResponses({
      {"apc_order",
       request("APC", {R"({"Id":"E1","Age":"99","SEX":"","CLASSPAT":"1","MAINSPEF":"300",)"
                       R"("TRETSPEF":"x",)" +
                       codes + "}"}),
       R"({"Success":true,"Id":"S1","DominantServiceLine":"","Episodes":[{"Id":"E1",)"
       R"("Success":false,"Errors":[{"Field":"ADMIMETH)" +
           blank +
           R"(,{"Field":"Age","Message":"is invalid","Value":"99","Index":""},{"Field":"SEX)" +
           blank +
           R"(,{"Field":"TRETSPEF","Message":"is invalid","Value":"x","Index":""},)"
           R"({"Field":"Procedure","Message":"is invalid","Value":"BAD","Index":"2"},)"
           R"({"Field":"Diagnosis","Message":"is invalid","Value":"Q","Index":"2"},)"
           R"({"Field":"Diagnosis","Message":"is blank","Value":"","Index":"0"},{"Field":"PROCODET)" +
           blank + R"(],"ServiceLine":[]}]})"},
      {"nac_order",
       request("NAC", {R"({"Id":"E1","Age":"99","SEX":"","MAINSPEF":"300","TRETSPEF":"x",)"
                       R"("REFSOURC":"5",)" +
                       codes + "}"}),
       R"({"Success":false,"Id":"S1","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
       R"({"Field":"Age","Message":"is invalid","Value":"99","Index":""},{"Field":"ATTENDED)" +
           blank + R"(,{"Field":"SEX)" + blank +
           R"(,{"Field":"REFSOURC","Message":"is invalid","Value":"5","Index":""},)"
           R"({"Field":"TRETSPEF","Message":"is invalid","Value":"x","Index":""},)"
           R"({"Field":"Diagnosis","Message":"is invalid","Value":"Q","Index":"2"},)"
           R"({"Field":"Procedure","Message":"is invalid","Value":"BAD","Index":"2"},)"
           R"({"Field":"PROCODET)" +
           blank + "]}]}"},
      // The second episode is skipped by derivation but still gets its sorted, empty list.
      {"invalid_episode_among_valid",
       request("APC", {episode("E1", R"("ADMIMETH":"21","Diagnosis":["D1"])"),
                       R"({"Id":"E2","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
                       R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"]})",
                       episode("E3", R"("Diagnosis":["D5","D5"])")}),
       R"({"Success":true,"Id":"S1","DominantNpoc":"N5","DominantServiceLine":"S5","Episodes":[)"
       R"({"Id":"E1","Success":true,"DominantNpoc":"N0","DominantServiceLine":"O0",)"
       R"("ServiceLine":["O0"]},{"Id":"E2","Success":false,"Errors":[{"Field":"PROCODET)" +
           blank +
           R"(],"ServiceLine":[]},{"Id":"E3","Success":true,"DominantNpoc":"N5",)"
           R"("DominantServiceLine":"S5","ServiceLine":["S5"]}]})"},
      // Without a spell "Id", an episode without "SpellId" fails but is still derived.
      {"spell_identity",
       request("APC",
               {episode("E1", R"("ADMIMETH":"21","Diagnosis":["D1"])"),
                episode("E2", R"("SpellId":"X","Diagnosis":["D1"])")},
               ""),
       R"({"Success":true,"Id":"","DominantNpoc":"N0","DominantServiceLine":"O0","Episodes":[)"
       R"({"Id":"E1","Success":false,"Errors":[{"Field":"Id","Message":"is blank","Value":"",)"
       R"("Index":"","Section":"spell"}],"DominantNpoc":"N0","DominantServiceLine":"O0",)"
       R"("ServiceLine":["O0"]},{"Id":"E2","Success":true,"DominantServiceLine":"",)"
       R"("ServiceLine":[]}]})"},
  });
}

TEST_F(GroupingTest, SchemaAfterPrepare) {
  EXPECT_TRUE(Prepare(KTL_REFERENCE_DIR));
  const Document first = Schema();
  EXPECT_EQ(first.text, schemaOf(kApcMode + "," + kNacMode));
  EXPECT_EQ(first.text.size(), 2887u);
  EXPECT_EQ(first.result, 2888);
  EXPECT_NE(first.text.find(kApcMode), std::string::npos);

  EXPECT_TRUE(Prepare(KTL_REFERENCE_DIR));
  const Document second = Schema();
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(second.result, 2888);
}

// Error paths.

TEST_F(GroupingTest, WithoutSpellPrioritiesApcStaysHalfSetUp) {
  EXPECT_FALSE(Prepare(MakeFolderWithLists(KTL_NO_SPELL_PRIORITIES_DIR).string() + "/"));
  const std::string emptyApc = modeObject(kApcHead, "", "", "");
  EXPECT_EQ(Schema().text, schemaOf(emptyApc + "," + kNacMode));
  ExpectResponses({
      // No output field is listed, so nothing derived is written.
      {"apc_without_fields", apc(R"("ADMIMETH":"21","Diagnosis":["D1"])"),
       R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true}]})"},
      {"nac_unaffected", nac(R"("Diagnosis":["D1"])"),
       nacResponse(R"("DominantNpoc":"NPA","DominantServiceLine":"ONA")")},
  });
  // The report names what the APC set-up missed.
  const Document report = Report();
  EXPECT_EQ(report.text,
            R"({"Attempted":true,"Success":false,"KeyFound":true,"KeyProblem":"","Files":[)"
            R"({"Name":"ValidationLists.csv.enc","Opened":true,"RecordsUsed":27,"EndOfData":true,"EndedByError":false,)"
            R"("Notes":[],"Errors":[]},{"Name":"Lists.csv.enc","Opened":true,"RecordsUsed":37,)"
            R"("EndOfData":true,"EndedByError":false,"Notes":[],"Errors":[]},{"Name":"RuleDefs.csv.enc","Opened":true,)"
            R"("RecordsUsed":19,"EndOfData":true,"EndedByError":false,"Notes":[],"Errors":[]},{"Name":"TriggerAndRulesToHrg.csv.enc",)"
            R"("Opened":true,"RecordsUsed":15,"EndOfData":true,"EndedByError":false,"Notes":[],"Errors":[]},)"
            R"({"Name":"ServiceLineToNPoC.csv.enc","Opened":true,"RecordsUsed":15,"EndOfData":true,"EndedByError":false,)"
            R"("Notes":[],"Errors":[]},{"Name":"ServiceLineToOutputCode.csv.enc","Opened":true,)"
            R"("RecordsUsed":7,"EndOfData":true,"EndedByError":false,"Notes":[],"Errors":[]}],"Error":"","Modes":[)"
            R"({"Name":"APC","Success":false,"Missing":"PS_dom_sp"},)"
            R"({"Name":"NAC","Success":true,"Missing":""}]})");
}

TEST_F(GroupingTest, FailedLoadUnregistersTheModes) {
  ASSERT_TRUE(Prepare(KTL_REFERENCE_DIR));
  const std::string folder = KTL_REFERENCE_DIR;
  // Without its trailing separator the folder runs into every file name.
  EXPECT_FALSE(Prepare(folder.substr(0, folder.size() - 1)));
  const Document schema = Schema();
  EXPECT_EQ(schema.text, kEmptySchema);
  EXPECT_EQ(schema.result, 87);
  ExpectResponses({{"unknown_after_failed_load", apc(""), kUnknownMode}});

  EXPECT_TRUE(Prepare(KTL_REFERENCE_DIR));
  EXPECT_EQ(Schema().result, 2888);
  // A null folder changes nothing.
  EXPECT_FALSE(plugin().prepare(nullptr));
  EXPECT_EQ(Schema().result, 2888);
}

}  // namespace
}  // namespace ktl
