// After one CS_Prepare, several threads call CS_Process at once; every response must equal
// the one the same request gets on its own. Then preparations, good and failing in turn,
// overlap those calls: every response must be one of the two states' answers. Run under
// ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace ktl {
namespace {

std::string episode(const std::string& id, const std::string& members) {
  return R"({"Id":")" + id +
         R"(","PROCODET":"P1","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","ATTENDED":"5","REFSOURC":"05",)" +
         members + "}";
}

std::string request(const char* group, const std::vector<std::string>& episodes) {
  std::string text = std::string(R"({"Group":")") + group + R"(","Spell":{"Id":"S1","Episodes":[)";
  for (std::size_t i = 0; i < episodes.size(); ++i) text += (i ? "," : "") + episodes[i];
  return text + "]}}";
}

// Requests that together walk every rule type, both modes, errors and the spell choice.
std::vector<std::string> sampleRequests() {
  const std::vector<std::string> members = {
      R"("ADMIMETH":"21","Diagnosis":["D1"])",
      R"("Diagnosis":["D1"],"Procedure":["A01","Y1","Z1"])",
      R"("Diagnosis":["D1"],"Procedure":["B02","Z2"])",
      R"("Diagnosis":["D5","D6"])",
      R"("GateTriggerField":"Procedure","GateTriggerPos":"0","Diagnosis":["D1"],)"
      R"("Procedure":["C03","Y1","Z1"])",
      R"("GateTriggerField":"Procedure","GateTriggerPos":"0","Diagnosis":["D1"],)"
      R"("Procedure":["C03","F06","Z1"])",
      R"("Diagnosis":["D1"],"ProcedureOld":["E05"])",
      R"("SEX":"2","CLASSPAT":"2","TRETSPEF":"200","Diagnosis":["D1"])",
      R"("ADMIMETH":"31","Diagnosis":["D1"])",
      R"("Age":"99","Diagnosis":["","Q"],"Procedure":["BAD"])",
  };
  std::vector<std::string> requests;
  std::vector<std::string> all;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string one = episode("E" + std::to_string(i), members[i]);
    requests.push_back(request("APC", {one}));
    requests.push_back(request("NAC", {one}));
    all.push_back(one);
  }
  requests.push_back(request("APC", all));
  return requests;
}

TEST(ConcurrencyTest, ParallelRequestsMatchSequentialOnes) {
  const PluginExports& plugin = openPlugin(KTL_PLUGIN_PATH);
  ASSERT_TRUE(plugin.isComplete()) << KTL_PLUGIN_PATH;
  useReferenceKeyFile(KTL_TEST_KEY_FILE);
  ASSERT_TRUE(plugin.prepare(KTL_REFERENCE_DIR));

  const std::vector<std::string> requests = sampleRequests();
  std::vector<Document> expected;
  for (const std::string& text : requests) expected.push_back(processRequest(plugin, text));

  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts at another request, so different requests overlap.
        for (std::size_t k = 0; k < requests.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t)) % requests.size();
          const Document got = processRequest(plugin, requests[i]);
          if (got.text != expected[i].text || got.result != expected[i].result) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The sample is not trivial: it grouped something.
  EXPECT_NE(expected[0].text.find(R"("DominantServiceLine":"O0")"), std::string::npos);
}

TEST(ConcurrencyTest, PreparationsOverlappingRequestsAnswerFromOneState) {
  const PluginExports& plugin = openPlugin(KTL_PLUGIN_PATH);
  ASSERT_TRUE(plugin.isComplete()) << KTL_PLUGIN_PATH;
  useReferenceKeyFile(KTL_TEST_KEY_FILE);
  const std::string missingFolder = std::string(KTL_REFERENCE_DIR) + "missing/";
  const std::vector<std::string> requests = sampleRequests();
  std::vector<Document> prepared;
  std::vector<Document> failed;
  ASSERT_FALSE(plugin.prepare(missingFolder.c_str()));
  for (const std::string& text : requests) failed.push_back(processRequest(plugin, text));
  ASSERT_TRUE(plugin.prepare(KTL_REFERENCE_DIR));
  for (const std::string& text : requests) prepared.push_back(processRequest(plugin, text));
  ASSERT_NE(prepared[0].text, failed[0].text);

  constexpr int kPreparers = 2;
  constexpr int kPreparations = 6;
  // Eight callers, and more at once than the plug-in keeps places for (64), where the rest
  // hold their state by reference.
  for (const int workers : {8, 96}) {
    SCOPED_TRACE(workers);
    std::atomic<int> preparersRunning{kPreparers};
    std::atomic<int> mismatches{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPreparers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kPreparations; ++i) {
          const bool good = (i + p) % 2 == 0;
          plugin.prepare(good ? KTL_REFERENCE_DIR : missingFolder.c_str());
        }
        --preparersRunning;
      });
    }
    for (int t = 0; t < workers; ++t) {
      threads.emplace_back([&, t] {
        std::size_t k = static_cast<std::size_t>(t);
        // At least one pass, then on until every preparation is done.
        for (std::size_t n = 0; n < requests.size() || preparersRunning.load() > 0; ++n, ++k) {
          const std::size_t i = k % requests.size();
          const Document got = processRequest(plugin, requests[i]);
          const bool isKnown = (got.text == prepared[i].text && got.result == prepared[i].result) ||
                               (got.text == failed[i].text && got.result == failed[i].result);
          if (!isKnown) ++mismatches;
          ++answered;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0) << "of " << answered.load();
  }
  ASSERT_TRUE(plugin.prepare(KTL_REFERENCE_DIR));
  EXPECT_EQ(processRequest(plugin, requests[0]).text, prepared[0].text);
}

}  // namespace
}  // namespace ktl
