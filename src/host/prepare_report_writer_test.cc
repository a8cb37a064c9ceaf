#include "host/prepare_report_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace ktl {
namespace {

TEST(PrepareReportTest, WritesEveryPart) {
  PrepareReport report;
  report.attempted = true;
  report.load.keyFound = true;
  FileLoadReport complete;
  complete.name = "Lists.csv.enc";
  complete.opened = true;
  complete.recordsUsed = 12;
  complete.endOfData = true;
  complete.notes = {"a \"note\""};
  FileLoadReport stopped;
  stopped.name = "RuleDefs.csv.enc";
  stopped.opened = true;
  stopped.recordsUsed = 3;
  stopped.stopRecord = 4;
  stopped.stopFieldCount = 2;
  stopped.endedByError = true;
  stopped.errors = {"rule R names a missing list"};
  FileLoadReport refused;
  refused.name = "TriggerAndRulesToHrg.csv.enc";
  refused.path = "/ref/TriggerAndRulesToHrg.csv.enc";
  refused.problem = "is a FIFO (named pipe), not a regular file";
  refused.endOfData = true;
  report.load.files = {complete, stopped, refused};
  report.load.error = "rule R names a missing list";
  report.modes = {{"APC", false, "PS_dom_sp"}, {"NAC", true, ""}};

  const std::string expected =
      R"({"Attempted":true,"Success":false,"KeyFound":true,"KeyProblem":"","Files":[)"
      R"({"Name":"Lists.csv.enc","Opened":true,"RecordsUsed":12,"EndOfData":true,"EndedByError":false,)"
      R"("Notes":["a \"note\""],"Errors":[]},{"Name":"RuleDefs.csv.enc","Opened":true,"RecordsUsed":3,)"
      R"("EndOfData":false,"EndedByError":true,"StopRecord":4,"StopFieldCount":2,"Notes":[],)"
      R"("Errors":["rule R names a missing list"]},{"Name":"TriggerAndRulesToHrg.csv.enc","Opened":false,)"
      R"("Path":"/ref/TriggerAndRulesToHrg.csv.enc","Problem":"is a FIFO (named pipe), not a regular file",)"
      R"("RecordsUsed":0,"EndOfData":true,"EndedByError":false,"Notes":[],"Errors":[]}],)"
      R"("Error":"rule R names a missing list","Modes":[{"Name":"APC","Success":false,)"
      R"("Missing":"PS_dom_sp"},{"Name":"NAC","Success":true,"Missing":""}]})";
  std::string buffer(2048, '#');
  EXPECT_EQ(writePrepareReport(report, buffer.data(), buffer.size()),
            static_cast<int>(expected.size() + 1));
  EXPECT_EQ(buffer.substr(0, expected.size() + 1), expected + '\0');
  // A null buffer or no capacity gives the length only.
  EXPECT_EQ(writePrepareReport(report, nullptr, 0), static_cast<int>(expected.size()));
  buffer.assign(8, '#');
  EXPECT_EQ(writePrepareReport(report, buffer.data(), 0), static_cast<int>(expected.size()));
  EXPECT_EQ(buffer, "########");
}

}  // namespace
}  // namespace ktl
