// ktl explain: groups one spell through CS_ProcessTrace and shows why it was grouped as it
// was, as an indented account or as the plug-in's JSON.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "batch/group_plan.h"
#include "batch/spell_input.h"
#include "ktl/commands.h"
#include "ktl/group_options.h"
#include "ktl/trace_printer.h"
#include "output_file.h"
#include "platform.h"
#include "text_encoding.h"

namespace ktl {
namespace cli {

static const char kExplainHelp[] =
    "usage: ktl explain --ref REFDIR [options] REQUEST\n"
    "\n"
    "Groups one spell with the reference folder REFDIR and shows why it was grouped as it was:\n"
    "per episode the validation failures, the procedure codes weighed for the dominant\n"
    "procedure, each trigger key with a candidate gate (its gates, the rows evaluated with\n"
    "their rules and each rule's outcome, which row decided), the service lines, the\n"
    "dominant service line with the priorities compared and the tie rule, and the NPoC; then\n"
    "the spell's dominant service line and NPoC, and the response itself.\n"
    "\n"
    "REQUEST is a file holding one JSON request (- for standard input), or with --line N\n"
    "line N of a JSON-lines file, or with --spell KEY the spell of an episode extract whose\n"
    "key (the column map's @spell-key columns, joined by ':') is KEY.\n"
    "\n"
    "Options:\n"
    "  --ref REFDIR           the folder of encrypted reference files (required)\n"
    "  --line N               take line N of a JSON-lines file\n"
    "  --spell KEY            take the spell KEY of an extract (--format csv is implied)\n"
    "  --column-map FILE      the extract's column map (as for ktl group)\n"
    "  --mode APC|NAC         the mode of a request built from an extract (default APC)\n"
    "  --normalise-codes      normalise diagnosis and procedure codes first (as ktl group)\n";
// After kInputReadingHelp.
static const char kExplainHelpLater[] =
    "  --brief                of the trigger keys, show only those that gave a service line\n"
    "  --json                 print the plug-in's answer as it is: {\"Response\":..,\"Trace\":..}\n"
    "  --colour auto|always|never\n"
    "                         terminal colours (default auto: on a terminal, unless NO_COLOR)\n"
    "  --no-verify            prepare without checking the reference folders against their\n"
    "                         manifests\n"
    "  --key-file FILE        the file that holds the reference key\n";
// After pluginOptionHelp.
static const char kExplainHelpLast[] =
    "\n"
    "Exit status: 0 shown; 2 failure (bad usage, no such spell, a failed preparation).\n";

static int failExplain(const std::string& error) {
  reportError("explain", error);
  return kExitFailure;
}

// What the command line asks of explain.
struct ExplainRequest {
  GroupOptions group;
  std::string lineText;
  std::string spellKey;
  std::string colour = "auto";
  bool json = false;
  bool help = false;
  TraceStyle style;
};

// Reads the arguments; false with the error for bad usage.
static bool parseExplain(const std::vector<std::string>& args, ExplainRequest* r,
                         std::string* error) {
  GroupOptions& o = r->group;
  std::vector<std::string> inputs;
  OptionParser parser("ktl explain");
  parser.help(&r->help)
      .text({"--ref"}, &o.ref)
      .text({"--line"}, &r->lineText)
      .text({"--spell"}, &r->spellKey)
      .text({"--column-map"}, &o.columnMap)
      .choice("--mode", {"APC", "NAC"}, &o.mode)
      .flag({"--normalise-codes"}, &o.normaliseCodes)
      .flag({"--json"}, &r->json)
      .flag({"--brief"}, &r->style.brief)
      .choice("--colour", {"auto", "always", "never"}, &r->colour)
      .flag({"--no-verify"}, &o.noVerify)
      .text({"--key-file"}, &o.keyFile)
      .text({"--plugin"}, &o.plugin)
      .operands(1, &inputs, "explain one request at a time");
  addInputReadingOptions(parser, &o);
  if (!parser.parse(args, error)) return false;
  if (r->help) return true;
  if (inputs.empty()) {
    *error = "name the request: ktl explain --ref REFDIR REQUEST";
    return false;
  }
  if (!r->lineText.empty() && !r->spellKey.empty()) {
    *error = "--line and --spell pick a spell in different inputs; give one";
    return false;
  }
  o.input = inputs.front();
  o.format = r->spellKey.empty() ? "jsonl" : "csv";
  o.outputFormat = "jsonl";
  return true;
}

// The request to explain: the spell --line or --spell picks, else the whole input, which is
// read in the input's encoding as the sources read their lines.
static bool readExplainedRequest(const ExplainRequest& r, const GroupPlan& plan, std::size_t line,
                                 std::string* request, std::string* error) {
  const std::string& input = r.group.input;
  if (!r.lineText.empty() || !r.spellKey.empty()) {
    InputSpell spell;
    std::vector<std::uint64_t> alsoAt;
    if (!readOneSpell(plan, line, r.spellKey, &spell, error, &alsoAt)) return false;
    if (!alsoAt.empty()) {
      std::string lines;
      for (const std::uint64_t at : alsoAt) lines += ", " + std::to_string(at);
      reportError("explain", "note: the spell key " + terminalText(r.spellKey) + " is found " +
                                 std::to_string(alsoAt.size() + 1) + " times, at lines " +
                                 std::to_string(spell.line) + lines +
                                 " (is the extract sorted by it?); the first is explained");
    }
    if (!spell.built.problem.empty()) {
      *error = "that record cannot be grouped: " + spell.built.problem;
      return false;
    }
    *request = spell.built.json;
    return true;
  }
  // One request, read whole: far below this bound, which keeps a stream without end from
  // filling the memory.
  constexpr std::size_t kMaxRequestBytes = std::size_t{256} << 20;
  std::FILE* in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot read the request " + input;
    return false;
  }
  if (in == stdin) setBinaryMode(stdin);
  char chunk[65536];
  for (std::size_t n;
       request->size() <= kMaxRequestBytes && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    request->append(chunk, n);
  }
  const bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) {
    *error = "cannot read the request " + input;
    return false;
  }
  if (request->size() > kMaxRequestBytes) {
    *error = "the request " + input + " is larger than " + std::to_string(kMaxRequestBytes) +
             " bytes; explain one spell with --line N or --spell KEY";
    return false;
  }
  convertToUtf8(plan.input.encoding, request);
  return true;
}

// Prepares the plug-in and groups the request through CS_ProcessTrace into *answer, which
// points into *buffer.
static bool traceRequest(const GroupPlan& plan, const std::string& request,
                         std::vector<char>* buffer, std::string_view* answer, std::string* error) {
  const GroupOptions& o = plan.options;
  Plugin plugin;
  Preparation preparation;
  if (!plugin.open(o.plugin, error) ||
      !preparePlugin(plugin, o.ref, o.keyFile, true, o.noVerify, &preparation, error)) {
    return false;
  }
  if (!preparation.prepared) {
    *error = preparationFailureText(preparation, true);
    return false;
  }
  if (!plugin.hasTrace()) {
    *error = plugin.path() + " does not export CS_ProcessTrace, so it cannot explain";
    return false;
  }
  std::size_t retries = 0;
  if (!plugin.processTrace(request, *buffer, answer, &retries)) {
    *error = "the plug-in gave no answer";
    return false;
  }
  return true;
}

int runExplain(const std::vector<std::string>& args) {
  ExplainRequest r;
  std::string error;
  if (!parseExplain(args, &r, &error)) return failExplain(error);
  if (r.help) {
    printHelp({kExplainHelp, kInputReadingHelp, kExplainHelpLater, pluginOptionHelp(25),
               kExplainHelpLast});
    return kExitSuccess;
  }
  std::size_t line = 0;
  // A line number fits any input a run can read.
  constexpr std::size_t kMostLines = 999999999999;
  if (!r.lineText.empty() && !parseCount("--line", r.lineText, kMostLines, &line, &error)) {
    return failExplain(error);
  }
  GroupPlan plan;
  if (!planGroup(r.group, &plan, &error)) return failExplain(error);
  std::string request;
  if (!readExplainedRequest(r, plan, line, &request, &error)) return failExplain(error);
  std::vector<char> buffer(1 << 16);
  std::string_view answer;
  if (!traceRequest(plan, request, &buffer, &answer, &error)) return failExplain(error);
  if (r.json) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    return kExitSuccess;
  }
  r.style.colour = r.colour == "always" ||
                   (r.colour == "auto" && isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr);
  std::string text;
  if (!formatTrace(answer, r.style, &text, &error)) return failExplain(error);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
