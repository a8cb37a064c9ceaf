#include "ref_manifest.h"

#include <sstream>

#include "check_command.h"
#include "reference/reference_data.h"

namespace ktl {

bool makeReferenceManifest(const std::string& folder, std::string_view key, const std::string& name,
                           const std::string& version, const std::string& madeAt,
                           ReferenceManifest* out, std::string* error) {
  if (!checkManifestLabel("--name", name, error) ||
      !checkManifestLabel("--version", version, error)) {
    return false;
  }
  if (!isManifestTime(madeAt)) {
    *error = "--made-at takes a UTC time written YYYY-MM-DDTHH:MM:SSZ, not \"" + madeAt + "\"";
    return false;
  }
  // The plug-in's verdict first, modes set up as a preparation does.
  std::ostringstream listing;
  std::string problem;
  if (checkReferenceFolder(folder, key, listing) != 0) {
    const std::string text = listing.str();
    const std::string verdict = "the plug-in would not prepare with this folder: ";
    const std::size_t at = text.rfind(verdict);
    problem = at == std::string::npos
                  ? "the plug-in would not prepare with it"
                  : text.substr(at + verdict.size(), text.find('\n', at) - at - verdict.size());
  }
  ReferenceData store;
  const bool loaded = store.load(folder, key);
  const LoadReport& report = store.report();
  if (problem.empty() && !loaded) {
    problem = report.error.empty() ? "the plug-in would not prepare with it" : report.error;
  }
  for (const FileLoadReport& file : report.files) {
    if (!problem.empty() || !file.opened) continue;
    if (!file.endOfData) {
      problem = file.name + " ends at record " + std::to_string(file.stopRecord) +
                ", before the end of its data";
    } else if (file.recordsUsed == 0) {
      problem = file.name + " holds no records";
    }
  }
  if (!problem.empty()) {
    *error = "a set is signed off only when it loads whole, and " + folder +
             " does not: " + problem + "; `ktl-ref check " + folder + "` lists every problem";
    return false;
  }
  ReferenceManifest manifest;
  manifest.name = name;
  manifest.version = version;
  manifest.madeAt = madeAt;
  for (const FileLoadReport& file : report.files) {
    ManifestFile entry;
    if (!describeFile(folder, file.name, file.recordsUsed, &entry, error)) return false;
    manifest.files.push_back(std::move(entry));
  }
  *out = std::move(manifest);
  return true;
}

std::vector<std::pair<std::string, std::int64_t>> recordCounts(const LoadReport& report) {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const FileLoadReport& file : report.files) {
    if (file.opened) counts.emplace_back(file.name, file.recordsUsed);
  }
  return counts;
}

}  // namespace ktl
