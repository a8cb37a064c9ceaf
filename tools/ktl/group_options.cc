#include "ktl/group_options.h"

namespace ktl {
namespace cli {

using batch::kMaxBufferSize;
using batch::kMaxThreads;
// --sort-memory's largest value, in MiB: 1 TiB.
constexpr std::size_t kMaxSortMemoryMiB = std::size_t{1} << 20;

void addInputReadingOptions(OptionParser& parser, GroupOptions* o) {
  parser.flag({"--multiline-fields"}, &o->multilineFields)
      .choice("--input-encoding", {"utf-8", "latin-1", "cp1252"}, &o->inputEncoding);
}

const char kInputReadingHelp[] =
    "  --multiline-fields     a quoted field may go on over line ends (else a quote left open\n"
    "                         at a line's end breaks that row alone)\n"
    "  --input-encoding utf-8|latin-1|cp1252\n"
    "                         the input's text encoding (default utf-8). Latin-1 and cp1252\n"
    "                         input is converted to UTF-8 before the requests are built, so a\n"
    "                         code with a character outside ASCII reaches the plug-in in its\n"
    "                         UTF-8 bytes (the reference lists' codes are ASCII, so such a code\n"
    "                         is invalid either way). With utf-8, bytes that are not UTF-8 are\n"
    "                         sent as they are, counted in the summary and written as U+FFFD\n"
    "                         in the CSV outputs; JSON-lines output keeps the plug-in's bytes\n"
    "                         as they are\n";

bool parseGroupOptions(const std::vector<std::string>& args, GroupOptions* o, std::string* error) {
  std::vector<std::string> input;
  OptionParser parser("ktl group");
  parser.help(&o->help)
      .text({"--ref"}, &o->ref)
      .text({"-o", "--output"}, &o->output)
      .choice("--format", {"jsonl", "csv"}, &o->format)
      .choice("--output-format", {"jsonl", "csv"}, &o->outputFormat)
      .choice("--mode", {"APC", "NAC"}, &o->mode)
      .count("--threads", &o->threads, kMaxThreads)
      .count("--buffer-size", &o->bufferSize, kMaxBufferSize)
      .text({"--column-map"}, &o->columnMap)
      .flag({"--print-column-map"}, &o->printColumnMap)
      .flag({"--normalise-codes", "--normalize-codes"}, &o->normaliseCodes)
      .flag({"--allow-missing-columns"}, &o->allowMissingColumns)
      .flag({"--allow-unsorted"}, &o->allowUnsorted)
      .flag({"--sort"}, &o->sort)
      .count("--sort-memory", &o->sortMemoryMiB, kMaxSortMemoryMiB)
      .text({"--temp-dir"}, &o->tempDir)
      .text({"--summary"}, &o->summary)
      .text({"--report"}, &o->report)
      .text({"--key-file"}, &o->keyFile)
      .flag({"--quiet"}, &o->quiet)
      .flag({"--no-verify"}, &o->noVerify)
      .text({"--plugin"}, &o->plugin)
      .operands(1, &input, "give one input, not several");
  addInputReadingOptions(parser, o);
  if (!parser.parse(args, error)) return false;
  if (!input.empty()) o->input = input.front();
  return true;
}

}  // namespace cli
}  // namespace ktl
