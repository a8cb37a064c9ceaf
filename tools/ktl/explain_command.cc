// ktl explain: groups one spell through CS_ProcessTrace and shows why it was grouped as it
// was, as an indented account or as the plug-in's JSON.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "batch/group_plan.h"
#include "batch/spell_comparison.h"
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
    "       ktl explain --ref OLD --ref NEW [options] REQUEST\n"
    "\n"
    "Groups one spell with the reference folder REFDIR and shows why it was grouped as it was:\n"
    "per episode the validation failures, the procedure codes weighed for the dominant\n"
    "procedure, each trigger key with a candidate gate (its gates, the rows evaluated with\n"
    "their rules and each rule's outcome, which row decided), the service lines, the\n"
    "dominant service line with the priorities compared and the tie rule, and the NPoC; then\n"
    "the spell's dominant service line and NPoC, and the response itself. Each rule comes\n"
    "with the values it compared, each service line with its output code (\"CA01C (SLO008)\").\n"
    "\n"
    "With two reference folders, groups the spell under both and shows both outcomes and, per\n"
    "episode, the first place where the two walks part: the trigger key, gate, row or rule\n"
    "whose outcome differs, the values it compared under each, and what changed there in the\n"
    "reference data, in the words of ktl-ref diff.\n"
    "\n"
    "REQUEST is a file holding one JSON request (- for standard input), or with --line N\n"
    "line N of a JSON-lines file, or with --spell KEY the spell of an episode extract whose\n"
    "key (the column map's @spell-key columns, joined by ':') is KEY.\n"
    "\n"
    "Options:\n"
    "  --ref REFDIR           the folder of encrypted reference files (required); given twice,\n"
    "                         the old and the new folder\n"
    "  --line N               take line N of a JSON-lines file\n"
    "  --spell KEY            take the spell KEY of an extract (--format csv is implied)\n"
    "  --column-map FILE      the extract's column map (as for ktl group)\n"
    "  --mode APC|NAC         the mode of a request built from an extract (default APC)\n"
    "  --normalise-codes      normalise diagnosis and procedure codes first (as ktl group)\n";
// After kInputReadingHelp.
static const char kExplainHelpLater[] =
    "  --brief                of the trigger keys, show only those that gave a service line\n"
    "  --json                 print the plug-in's answer as it is: "
    "{\"Response\":..,\"Trace\":..};\n"
    "                         with two folders {\"Old\":answer,\"New\":answer,\"Comparison\":..}\n"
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
  std::vector<std::string> refs;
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
  // --ref may come twice, which the option table does not take: it is read here first.
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--ref" && i + 1 < args.size()) {
      r->refs.push_back(args[++i]);
    } else if (args[i].rfind("--ref=", 0) == 0) {
      r->refs.push_back(args[i].substr(6));
    } else {
      rest.push_back(args[i]);
    }
  }
  std::vector<std::string> inputs;
  OptionParser parser("ktl explain");
  parser.help(&r->help)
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
  if (!parser.parse(rest, error)) return false;
  if (r->help) return true;
  if (r->refs.empty() || r->refs.size() > 2) {
    *error = "name the reference folder with --ref REFDIR, or two with --ref OLD --ref NEW";
    return false;
  }
  o.ref = r->refs.front();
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
                                 std::string* request, TraceSubject* subject, std::string* error) {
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
    subject->key = spell.key;
    // A JSON line's key is the items the built-in map keys spells by (PROCODET and the Id).
    const std::vector<std::string>& parts = spell.built.spellKey;
    const bool isWhole =
        !parts.empty() &&
        std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
    if (subject->key.empty() && isWhole) {
      for (const std::string& part : parts)
        subject->key += (subject->key.empty() ? "" : ":") + part;
    }
    subject->line = spell.line;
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

// Prepares plugin with folder and groups the request through CS_ProcessTrace into *answer.
// *setName names the set: the folder, with its manifest's name and version when it has one.
static bool traceRequest(const Plugin& plugin, const GroupPlan& plan, const std::string& folder,
                         const std::string& request, std::string* answer, std::string* setName,
                         std::string* error) {
  const GroupOptions& o = plan.options;
  Preparation preparation;
  if (!preparePlugin(plugin, folder, o.keyFile, true, o.noVerify, &preparation, error)) {
    return false;
  }
  if (!preparation.prepared) {
    *error = folder + ": " + preparationFailureText(preparation, true);
    return false;
  }
  *setName = folder;
  if (preparation.manifest.read) {
    *setName += " (" + preparation.manifest.manifest.name + ", " +
                preparation.manifest.manifest.version + ")";
  }
  std::vector<char> buffer(1 << 16);
  std::string_view view;
  std::size_t retries = 0;
  if (!plugin.processTrace(request, buffer, &view, &retries)) {
    *error = "the plug-in gave no answer";
    return false;
  }
  answer->assign(view.data(), view.size());
  return true;
}

// Both outcomes and where the walks part, as text or JSON.
static int printTwoSets(bool json, const std::string& oldAnswer, const std::string& newAnswer,
                        const std::string& oldName, const std::string& newName,
                        const TraceSubject& subject) {
  batch::SpellComparison comparison;
  std::string error;
  if (!batch::compareSpellTraces(oldAnswer, newAnswer, &comparison, &error)) {
    return failExplain(error);
  }
  std::string text;
  if (json) {
    text = "{\"Old\":" + oldAnswer + ",\"New\":" + newAnswer +
           ",\"Comparison\":" + batch::comparisonJson(comparison) + "}\n";
  } else {
    text = "spell " + terminalText(subject.key.empty() ? comparison.id : subject.key);
    if (subject.line > 0) text += " (line " + std::to_string(subject.line) + ")";
    text += comparison.isSame() ? ": grouped alike under both sets\n" : ": grouped differently\n";
    // Codes and names from the request and the sets may hold any byte: none may act on the
    // terminal, line by line.
    const std::string lines = batch::comparisonText(comparison, oldName, newName);
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = std::min(lines.find('\n', at), lines.size());
      text += terminalText(std::string_view(lines).substr(at, end - at)) + "\n";
      at = end + 1;
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitSuccess;
}

// The plug-in of plan, opened; false with a message when it cannot trace.
static bool openTracingPlugin(const GroupPlan& plan, Plugin* plugin, std::string* error) {
  if (!plugin->open(plan.options.plugin, error)) return false;
  if (!plugin->hasTrace()) {
    *error = plugin->path() + " does not export CS_ProcessTrace, so it cannot explain";
    return false;
  }
  return true;
}

int explainUnderTwoSets(const GroupPlan& plan, const std::string& oldFolder,
                        const std::string& newFolder, const std::string& request,
                        const TraceSubject& subject, bool json) {
  Plugin plugin;
  std::string error, oldAnswer, oldName, newAnswer, newName;
  if (!openTracingPlugin(plan, &plugin, &error) ||
      !traceRequest(plugin, plan, oldFolder, request, &oldAnswer, &oldName, &error) ||
      !traceRequest(plugin, plan, newFolder, request, &newAnswer, &newName, &error)) {
    return failExplain(error);
  }
  return printTwoSets(json, oldAnswer, newAnswer, oldName, newName, subject);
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
  TraceSubject subject;
  if (!readExplainedRequest(r, plan, line, &request, &subject, &error)) return failExplain(error);
  if (r.refs.size() == 2) {
    return explainUnderTwoSets(plan, r.refs.front(), r.refs.back(), request, subject, r.json);
  }
  Plugin plugin;
  std::string answer, setName;
  if (!openTracingPlugin(plan, &plugin, &error) ||
      !traceRequest(plugin, plan, r.refs.front(), request, &answer, &setName, &error)) {
    return failExplain(error);
  }
  if (r.json) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    return kExitSuccess;
  }
  r.style.colour = r.colour == "always" ||
                   (r.colour == "auto" && isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr);
  std::string text;
  if (!formatTrace(answer, r.style, subject, &text, &error)) return failExplain(error);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
