#include "group_plan.h"

#include <cstring>
#include <thread>

#include "arguments.h"
#include "output_file.h"

namespace ktl {
namespace cli {

// The value of an option that takes one of a few words.
static void takeChoice(Arguments& args, const std::string& option,
                       const std::vector<const char*>& choices, std::string* value,
                       std::string* error) {
  std::string text;
  if (!args.value(option, &text, error)) return;
  for (const char* choice : choices) {
    if (text == choice) {
      *value = text;
      return;
    }
  }
  *error = option + " is " + choices[0] + " or " + choices[1] + ", not \"" + text + "\"";
}

static void takeCount(Arguments& args, const std::string& option, std::size_t* count,
                      std::string* error) {
  std::string text;
  if (args.value(option, &text, error)) parseCount(option, text, count, error);
}

// One option of `ktl group`; false when arg is none of them.
static bool takeOption(Arguments& args, const std::string& arg, GroupOptions* o,
                       std::string* error) {
  using Text = std::string GroupOptions::*;
  static const std::pair<const char*, Text> kTexts[] = {
      {"--ref", &GroupOptions::ref},         {"-o", &GroupOptions::output},
      {"--output", &GroupOptions::output},   {"--column-map", &GroupOptions::columnMap},
      {"--summary", &GroupOptions::summary}, {"--key-file", &GroupOptions::keyFile},
      {"--plugin", &GroupOptions::plugin}};
  static const std::pair<const char*, Text> kFormats[] = {
      {"--format", &GroupOptions::format}, {"--output-format", &GroupOptions::outputFormat}};
  static const std::pair<const char*, std::size_t GroupOptions::*> kCounts[] = {
      {"--threads", &GroupOptions::threads}, {"--buffer-size", &GroupOptions::bufferSize}};
  static const std::pair<const char*, bool GroupOptions::*> kFlags[] = {
      {"--normalise-codes", &GroupOptions::normaliseCodes},
      {"--normalize-codes", &GroupOptions::normaliseCodes},
      {"--quiet", &GroupOptions::quiet},
      {"--print-column-map", &GroupOptions::printColumnMap}};
  for (const auto& [name, field] : kTexts) {
    if (arg != name) continue;
    args.value(arg, &(o->*field), error);
    return true;
  }
  for (const auto& [name, field] : kFormats) {
    if (arg != name) continue;
    takeChoice(args, arg, {"jsonl", "csv"}, &(o->*field), error);
    return true;
  }
  if (arg == "--mode") {
    takeChoice(args, arg, {"APC", "NAC"}, &o->mode, error);
    return true;
  }
  for (const auto& [name, field] : kCounts) {
    if (arg != name) continue;
    takeCount(args, arg, &(o->*field), error);
    return true;
  }
  for (const auto& [name, field] : kFlags) {
    if (arg != name) continue;
    o->*field = true;
    args.noValue(arg, error);
    return true;
  }
  return false;
}

bool parseGroupOptions(const std::vector<std::string>& argv, GroupOptions* o, std::string* error) {
  Arguments args(argv);
  bool haveInput = false;
  while (!args.done() && error->empty()) {
    const std::string arg = args.take();
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    }
    if (takeOption(args, arg, o, error)) continue;
    if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg + " (see ktl group --help)";
    } else if (!haveInput) {
      o->input = arg;
      haveInput = true;
    } else {
      *error = "give one input, not several (see ktl group --help)";
    }
  }
  return error->empty();
}

static bool endsWith(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

static void fillDefaults(GroupOptions* o) {
  if (o->format.empty()) o->format = endsWith(o->input, ".csv") ? "csv" : "jsonl";
  if (o->outputFormat.empty()) o->outputFormat = o->format;
  if (o->mode.empty() && o->format == "csv") o->mode = "APC";
  if (o->threads == 0) {
    o->threads = std::thread::hardware_concurrency();
    if (o->threads == 0) o->threads = 1;
  }
}

static bool planColumnMap(const GroupOptions& o, ColumnMap* columnMap, std::string* error) {
  if (o.format != "csv") {
    if (o.columnMap.empty()) return true;
    *error = "--column-map is for csv input; this input is read as jsonl";
    return false;
  }
  std::string text = defaultColumnMapText();
  if (!o.columnMap.empty() && !readWholeFile(o.columnMap, &text)) {
    *error = "cannot read the column map " + o.columnMap;
    return false;
  }
  if (parseColumnMap(text, columnMap, error)) return true;
  *error = (o.columnMap.empty() ? "the built-in column map" : o.columnMap) + ", " + *error;
  return false;
}

static bool planOutputs(const GroupOptions& o, std::vector<std::string>* outputs,
                        std::string* error) {
  if (o.outputFormat != "csv") {
    *outputs = {o.output.empty() ? std::string("-") : o.output};
    return true;
  }
  std::string prefix = o.output;
  if (prefix.empty()) {
    if (o.input == "-") {
      *error = "csv output goes to three files: name their prefix with -o PREFIX";
      return false;
    }
    prefix = endsWith(o.input, ".csv") ? o.input.substr(0, o.input.size() - 4) : o.input;
  }
  if (prefix == "-") {
    *error =
        "csv output goes to three files, not standard output: give -o PREFIX, or "
        "--output-format jsonl";
    return false;
  }
  *outputs = {prefix + ".episodes.csv", prefix + ".spells.csv", prefix + ".errors.csv"};
  return true;
}

// Nothing may be written over the input, and the summary must not be one of the outputs.
static bool checkTargets(const GroupOptions& o, const std::vector<std::string>& outputs,
                         std::string* error) {
  const bool fromFile = o.input != "-";
  for (const std::string& output : outputs) {
    if (fromFile && output != "-" && samePath(output, o.input)) {
      *error = "the output " + output + " is the input; choose another -o";
      return false;
    }
  }
  if (o.summary.empty()) return true;
  if (fromFile && o.summary != "-" && samePath(o.summary, o.input)) {
    *error = "the summary file is the input; choose another --summary";
    return false;
  }
  for (const std::string& output : outputs) {
    if (o.summary == "-" ? output == "-" : sameTarget(o.summary, output)) {
      *error = "the summary file is the output " + output + "; choose another --summary";
      return false;
    }
  }
  return true;
}

bool planGroup(const GroupOptions& options, GroupPlan* plan, std::string* error) {
  *plan = GroupPlan();
  plan->options = options;
  GroupOptions& o = plan->options;
  if (o.ref.empty()) {
    *error = "name the reference folder with --ref REFDIR (see ktl group --help)";
    return false;
  }
  fillDefaults(&o);
  if (o.threads > kMaxThreads) {
    *error = "--threads takes 1 to " + std::to_string(kMaxThreads) +
             " (more threads than cores only add memory)";
    return false;
  }
  plan->csvIn = o.format == "csv";
  plan->csvOut = o.outputFormat == "csv";
  return planColumnMap(o, &plan->columnMap, error) && planOutputs(o, &plan->outputs, error) &&
         checkTargets(o, plan->outputs, error);
}

}  // namespace cli
}  // namespace ktl
