#include "batch/group_plan.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "batch/fingerprint.h"
#include "batch/input_kind.h"
#include "cpu_count.h"
#include "manifest/reference_manifest.h"
#include "output_file.h"
#include "platform.h"
#include "util/path_text.h"

namespace ktl {
namespace batch {

static void fillDefaults(GroupOptions* o) {
  if (o->format.empty()) o->format = inputFormatOfName(o->input);
  if (o->outputFormat.empty()) o->outputFormat = o->format;
  if (o->inputEncoding.empty()) o->inputEncoding = "utf-8";
  if (o->mode.empty() && o->format == "csv") o->mode = "APC";
  if (o->threads == 0) o->threads = usableCpuCount();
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
    // In the current folder: the input's own folder may be an installed, read-only one.
    prefix = fsName(fsPath(withoutExtractExtension(o.input)).filename());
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

std::vector<NamedInput> runInputs(const GroupOptions& o, const std::vector<std::string>& refs) {
  std::vector<NamedInput> inputs = {{o.input == "-" ? "standard input" : "the input", o.input}};
  if (!o.columnMap.empty()) inputs.push_back({"the column map", o.columnMap});
  if (!o.keyFile.empty()) {
    inputs.push_back({"the key file", o.keyFile});
  } else if (const char* keyFile = std::getenv("KTL_REFERENCE_KEY_FILE")) {
    inputs.push_back({"the key file", keyFile});
  }
  for (std::string folder : refs) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != pathSeparator())
      folder.push_back(pathSeparator());
    for (const char* name : referenceFileNames())
      inputs.push_back({"the reference file", folder + name});
    inputs.push_back({"the reference manifest", folder + kManifestFileName});
  }
  return inputs;
}

// Nothing may be written over an input, and no file of the run may be another.
static bool checkTargets(const GroupOptions& o, const std::vector<std::string>& outputs,
                         std::string* error) {
  std::vector<NamedOutput> written;
  for (const std::string& output : outputs) written.push_back({output, outputWho(output), "-o"});
  if (!o.summary.empty()) written.push_back({o.summary, "the summary file", "--summary"});
  if (!o.report.empty()) written.push_back({o.report, "the report file", "--report"});
  *error = outputSetRefusal(written, runInputs(o, {o.ref}));
  return error->empty();
}

// --sort's memory and the folder of its scratch files: --temp-dir, else the first output's.
static bool planSort(const GroupOptions& o, const std::vector<std::string>& outputs,
                     InputOptions* input, std::string* error) {
  if (!o.sort) {
    if (o.tempDir.empty()) return true;
    *error = "--temp-dir is for --sort's scratch files; give --sort too";
    return false;
  }
  if (o.format != "csv") {
    *error = "--sort is for an episode extract; this input is read as jsonl";
    return false;
  }
  if (o.allowUnsorted) {
    *error = "--sort and --allow-unsorted contradict each other; give one";
    return false;
  }
  input->sortRows = true;
  input->sortMemoryBytes = o.sortMemoryMiB << 20;
  if (!o.tempDir.empty()) {
    input->sortFolder = o.tempDir;
  } else {
    const std::string folder = outputs.front() == "-"
                                   ? std::string()
                                   : fsName(fsPath(outputs.front()).parent_path());
    input->sortFolder = folder.empty() ? std::string(".") : folder;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(fsPath(input->sortFolder), ec)) {
    *error = "the folder for --sort's scratch files, " + input->sortFolder +
             ", is not a folder; name one with --temp-dir";
    return false;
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
  plan->input.multilineFields = o.multilineFields;
  parseTextEncoding(o.inputEncoding, &plan->input.encoding);
  if (!planColumnMap(o, &plan->columnMap, error) || !planOutputs(o, &plan->outputs, error) ||
      !checkTargets(o, plan->outputs, error)) {
    return false;
  }
  return planSort(o, plan->outputs, &plan->input, error);
}

}  // namespace batch
}  // namespace ktl
