// ktl explain: groups one spell through CS_ProcessTrace and shows why it was grouped as it
// was, as an indented account or as the plug-in's JSON.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "group_plan.h"
#include "output_file.h"
#include "platform.h"
#include "spell_input.h"
#include "trace_printer.h"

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
    "  --normalise-codes      normalise diagnosis and procedure codes first (as ktl group)\n"
    "  --brief                of the trigger keys, show only those that gave a service line\n"
    "  --json                 print the plug-in's answer as it is: {\"Response\":..,\"Trace\":..}\n"
    "  --colour auto|always|never\n"
    "                         terminal colours (default auto: on a terminal, unless NO_COLOR)\n"
    "  --no-verify            prepare without checking the reference folders against their\n"
    "                         manifests\n"
    "  --key-file FILE        the file that holds the reference key\n"
    "  --plugin PATH          the plug-in library (default: the one beside the ktl executable)\n"
    "\n"
    "Exit status: 0 shown; 2 failure (bad usage, no such spell, a failed preparation).\n";

static int failExplain(const std::string& error) {
  reportError("explain", error);
  return kExitFailure;
}

int runExplain(const std::vector<std::string>& args) {
  GroupOptions o;
  std::string lineText, spellKey, colour = "auto", error;
  bool json = false;
  TraceStyle style;
  bool help = false;
  std::vector<std::string> inputs;
  OptionParser parser("ktl explain");
  parser.help(&help)
      .text({"--ref"}, &o.ref)
      .text({"--line"}, &lineText)
      .text({"--spell"}, &spellKey)
      .text({"--column-map"}, &o.columnMap)
      .choice("--mode", {"APC", "NAC"}, &o.mode)
      .flag({"--normalise-codes"}, &o.normaliseCodes)
      .flag({"--json"}, &json)
      .flag({"--brief"}, &style.brief)
      .choice("--colour", {"auto", "always", "never"}, &colour)
      .flag({"--no-verify"}, &o.noVerify)
      .text({"--key-file"}, &o.keyFile)
      .text({"--plugin"}, &o.plugin)
      .operands(1, &inputs, "explain one request at a time");
  if (!parser.parse(args, &error)) return failExplain(error);
  if (help) {
    std::fputs(kExplainHelp, stdout);
    return kExitSuccess;
  }
  if (inputs.empty()) return failExplain("name the request: ktl explain --ref REFDIR REQUEST");
  if (!lineText.empty() && !spellKey.empty()) {
    return failExplain("--line and --spell pick a spell in different inputs; give one");
  }
  std::size_t line = 0;
  if (!lineText.empty() && !parseCount("--line", lineText, &line, &error)) {
    return failExplain(error);
  }
  o.input = inputs.front();
  o.format = spellKey.empty() ? "jsonl" : "csv";
  o.outputFormat = "jsonl";
  GroupPlan plan;
  if (!planGroup(o, &plan, &error)) return failExplain(error);

  std::string request;
  if (!lineText.empty() || !spellKey.empty()) {
    InputSpell spell;
    if (!readOneSpell(plan, line, spellKey, &spell, &error)) return failExplain(error);
    if (!spell.built.problem.empty()) {
      return failExplain("that record cannot be grouped: " + spell.built.problem);
    }
    request = spell.built.json;
  } else if (o.input == "-") {
    setBinaryMode(stdin);
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
      request.append(chunk, n);
    }
  } else if (!readWholeFile(o.input, &request)) {
    return failExplain("cannot read the request " + o.input);
  }

  Plugin plugin;
  Preparation preparation;
  if (!plugin.open(plan.options.plugin, &error) ||
      !preparePlugin(plugin, plan.options.ref, o.keyFile, true, o.noVerify, &preparation, &error)) {
    return failExplain(error);
  }
  if (!preparation.prepared) return failExplain(preparationFailureText(preparation, true));
  if (!plugin.hasTrace()) {
    return failExplain(plugin.path() + " does not export CS_ProcessTrace, so it cannot explain");
  }
  std::vector<char> buffer(1 << 16);
  std::string_view answer;
  std::size_t retries = 0;
  if (!plugin.processTrace(request, buffer, &answer, &retries)) {
    return failExplain("the plug-in gave no answer");
  }
  if (json) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    return kExitSuccess;
  }
  style.colour = colour == "always" ||
                 (colour == "auto" && isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr);
  std::string text;
  if (!formatTrace(answer, style, &text, &error)) return failExplain(error);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
