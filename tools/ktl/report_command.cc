// ktl report: the run report of an earlier run, drawn from its --summary file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "html_report.h"
#include "platform.h"

namespace ktl {
namespace cli {

static const char kReportHelp[] =
    "usage: ktl report SUMMARY.json [-o FILE.html|-]\n"
    "\n"
    "Writes the run report of the run whose summary `ktl group --summary` wrote to\n"
    "SUMMARY.json (standard input when it is -): one HTML page, with inline CSS and SVG charts,\n"
    "no script and nothing fetched, so it opens straight from disk and prints. It is the page\n"
    "`ktl group --report` writes. The page is written as FILE.html.partial and renamed when\n"
    "complete.\n"
    "\n"
    "  -o, --output FILE  where the page goes (default: SUMMARY with .json replaced by .html;\n"
    "                     - for standard output)\n";

static bool readAll(std::FILE* in, std::string* text) {
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text->append(chunk, got);
  return std::ferror(in) == 0;
}

int runReport(const std::vector<std::string>& argv) {
  const char* kCommand = "report";
  bool help = false;
  std::string output;
  std::vector<std::string> operands;
  std::string error;
  OptionParser parser("ktl report");
  parser.help(&help)
      .text({"-o", "--output"}, &output)
      .operands(1, &operands, "give one summary, not several (see ktl report --help)");
  if (parser.parse(argv, &error) && help) {
    std::fputs(kReportHelp, stdout);
    return kExitSuccess;
  }
  const std::string input = operands.empty() ? std::string() : operands.front();
  if (error.empty() && input.empty()) error = "name the summary file (see ktl report --help)";
  if (error.empty() && output.empty()) {
    if (input == "-") {
      error = "name the page with -o FILE.html when the summary comes from standard input";
    } else {
      const std::string tail = ".json";
      const bool json = input.size() > tail.size() &&
                        input.compare(input.size() - tail.size(), tail.size(), tail) == 0;
      output = (json ? input.substr(0, input.size() - tail.size()) : input) + ".html";
    }
  }
  std::error_code ignored;
  if (error.empty() && input != "-" && output != "-" &&
      std::filesystem::equivalent(input, output, ignored))
    error = "the page would replace the summary " + input + "; choose another -o";
  if (!error.empty()) {
    reportError(kCommand, error);
    return kExitFailure;
  }

  std::string text;
  std::FILE* in = stdin;
  if (input == "-") {
    setBinaryMode(stdin);
  } else {
    in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
      reportError(kCommand, "cannot read the summary " + input + ": " + std::strerror(errno));
      return kExitFailure;
    }
  }
  const bool read = readAll(in, &text);
  if (in != stdin) std::fclose(in);
  if (!read) {
    reportError(kCommand, "reading the summary " + input + " failed");
    return kExitFailure;
  }
  if (!writeRunReport(text, output, &error)) {
    reportError(kCommand, (input == "-" ? std::string("standard input") : input) + ": " + error);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
