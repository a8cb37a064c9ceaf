// ktl report: the run report (or impact page) of an earlier run, drawn from its summary file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "ktl/commands.h"
#include "output_file.h"
#include "platform.h"
#include "report/html_report.h"

namespace ktl {
namespace cli {

static const char kReportHelp[] =
    "usage: ktl report SUMMARY.json [-o FILE.html|-]\n"
    "\n"
    "Writes the run report of the run whose summary `ktl group --summary` wrote to\n"
    "SUMMARY.json (standard input when it is -): one HTML page, with inline CSS and SVG charts,\n"
    "no script and nothing fetched, so it opens straight from disk and prints. It is the page\n"
    "`ktl group --report` writes. The summary of `ktl impact` (PREFIX.summary.json) gives the\n"
    "impact page `ktl impact --report` writes. The page is written as FILE.html.partial and\n"
    "renamed when complete.\n"
    "\n"
    "  -o, --output FILE  where the page goes (default: SUMMARY with .json replaced by .html;\n"
    "                     - for standard output)\n";

// Reads in whole, up to one byte past the largest summary read, which the parse then refuses.
static bool readAll(std::FILE* in, std::string* text) {
  char chunk[1 << 16];
  std::size_t got = 0;
  while (text->size() <= kSummaryLimits.maxBytes &&
         (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    text->append(chunk, got);
  return std::ferror(in) == 0;
}

// The page's default name: the summary's, with .json replaced by .html.
static std::string defaultPagePath(const std::string& input) {
  const std::string tail = ".json";
  const bool json = input.size() > tail.size() &&
                    input.compare(input.size() - tail.size(), tail.size(), tail) == 0;
  return (json ? input.substr(0, input.size() - tail.size()) : input) + ".html";
}

// Reads the arguments into the summary to read and the page to write. False with the error
// when they name no summary, or no page where none can be chosen; *help asks for the help.
static bool planReport(const std::vector<std::string>& argv, bool* help, std::string* input,
                       std::string* output, std::string* error) {
  std::vector<std::string> operands;
  OptionParser parser("ktl report");
  parser.help(help)
      .text({"-o", "--output"}, output)
      .operands(1, &operands, "give one summary, not several");
  if (!parser.parse(argv, error)) return false;
  if (*help) return true;
  if (operands.empty() || operands.front().empty()) {
    *error = "name the summary file (see ktl report --help)";
    return false;
  }
  *input = operands.front();
  if (output->empty()) {
    if (*input == "-") {
      *error = "name the page with -o FILE.html when the summary comes from standard input";
      return false;
    }
    *output = defaultPagePath(*input);
  }
  // The same file by any name or redirect: `ktl report s.json -o - >> s.json` too.
  *error = outputSetRefusal(
      {{*output, *output == "-" ? "standard output" : "the page " + *output, "-o"}},
      {{*input == "-" ? "standard input" : "the summary", *input}});
  return error->empty();
}

// Reads the whole summary from the file, or standard input for "-". False with the error.
static bool readSummary(const std::string& input, std::string* text, std::string* error) {
  std::FILE* in = stdin;
  if (input == "-") {
    setBinaryMode(stdin);
  } else {
    in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
      *error = "cannot read the summary " + input + ": " + std::strerror(errno);
      return false;
    }
  }
  const bool read = readAll(in, text);
  if (in != stdin) std::fclose(in);
  if (!read) *error = "reading the summary " + input + " failed";
  return read;
}

int runReport(const std::vector<std::string>& argv) {
  const char* kCommand = "report";
  bool help = false;
  std::string input;
  std::string output;
  std::string error;
  if (!planReport(argv, &help, &input, &output, &error)) {
    reportError(kCommand, error);
    return kExitFailure;
  }
  if (help) {
    std::fputs(kReportHelp, stdout);
    return kExitSuccess;
  }
  std::string text;
  if (!readSummary(input, &text, &error)) {
    reportError(kCommand, error);
    return kExitFailure;
  }
  // An impact run's summary gives the impact page, any other the run page.
  const bool isImpact = text.find("\"DominantServiceLineChanged\"") != std::string::npos &&
                        text.find("\"References\"") != std::string::npos;
  if (!(isImpact ? writeImpactReport(text, output, &error)
                 : writeRunReport(text, output, &error))) {
    reportError(kCommand, (input == "-" ? std::string("standard input") : input) + ": " + error);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
