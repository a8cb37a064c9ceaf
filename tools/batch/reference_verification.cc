#include "batch/reference_verification.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ktl {
namespace batch {

static std::string joinedLines(const std::vector<ManifestMismatch>& mismatches) {
  std::string text;
  for (const ManifestMismatch& mismatch : mismatches) text += "\n  " + mismatch.text;
  return text;
}

// Both checks before preparation; read null hashes the folder's files, else judges by it.
static bool verifyManifest(const std::string& folder, FolderManifest found,
                           const std::vector<ReadFile>* read, bool skip, ManifestCheck* out,
                           std::string* error) {
  *out = ManifestCheck();
  if (found.state == FolderManifest::State::Absent) return true;
  out->read = found.state == FolderManifest::State::Read;
  if (out->read) out->manifest = std::move(found.manifest);
  if (skip) {
    out->state = ManifestCheck::State::Skipped;
    return true;
  }
  if (!out->read) {
    *error = found.problem + " (--no-verify prepares without it)";
    return false;
  }
  const std::vector<ManifestMismatch> mismatches =
      read == nullptr ? verifyFolder(folder, out->manifest)
                      : verifyReadFiles(folder, out->manifest, *read);
  if (!mismatches.empty()) {
    *error = "the reference folder " + folder + " is not the set its manifest signs off (" +
             out->manifest.name + ", version " + out->manifest.version +
             "):" + joinedLines(mismatches) +
             "\nThe plug-in was not prepared; --no-verify prepares it "
             "anyway.";
    return false;
  }
  out->state = ManifestCheck::State::Verified;
  return true;
}

bool verifyBeforePreparation(const std::string& folder, bool skip, ManifestCheck* out,
                             std::string* error) {
  return verifyManifest(folder, readFolderManifest(folder), nullptr, skip, out, error);
}

bool verifyReadBeforePreparation(const std::string& folder, FolderManifest found,
                                 const std::vector<ReadFile>& read, bool skip, ManifestCheck* out,
                                 std::string* error) {
  return verifyManifest(folder, std::move(found), &read, skip, out, error);
}

bool verifyAfterPreparation(const std::string& reportJson, const ManifestCheck& check,
                            std::string* error) {
  if (check.state != ManifestCheck::State::Verified) return true;
  rapidjson::Document report;
  report.Parse<rapidjson::kParseIterativeFlag>(reportJson.data(), reportJson.size());
  if (report.HasParseError() || !report.IsObject()) return true;
  const auto files = report.FindMember("Files");
  if (files == report.MemberEnd() || !files->value.IsArray()) return true;
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const rapidjson::Value& file : files->value.GetArray()) {
    if (!file.IsObject()) continue;
    const auto name = file.FindMember("Name");
    const auto records = file.FindMember("RecordsUsed");
    if (name == file.MemberEnd() || !name->value.IsString() || records == file.MemberEnd() ||
        !records->value.IsInt64()) {
      continue;
    }
    counts.emplace_back(name->value.GetString(), records->value.GetInt64());
  }
  const std::vector<ManifestMismatch> mismatches = compareRecordCounts(check.manifest, counts);
  if (mismatches.empty()) return true;
  *error = "the plug-in read other records than the manifest of " + check.manifest.name +
           ", version " + check.manifest.version + " says:" + joinedLines(mismatches);
  return false;
}

const char* manifestStateName(ManifestCheck::State state) {
  switch (state) {
    case ManifestCheck::State::Verified:
      return "verified";
    case ManifestCheck::State::Skipped:
      return "skipped";
    case ManifestCheck::State::Absent:
      break;
  }
  return "absent";
}

std::string manifestDescription(const ManifestCheck& check) {
  const std::string label = check.read
                                ? check.manifest.name + ", version " + check.manifest.version +
                                      ", made " + check.manifest.madeAt
                                : std::string();
  switch (check.state) {
    case ManifestCheck::State::Verified:
      return label + ": verified against its manifest";
    case ManifestCheck::State::Skipped:
      return (check.read ? label + ": " : std::string()) + "not verified (--no-verify)";
    case ManifestCheck::State::Absent:
      break;
  }
  return "unverified: the folder has no manifest (MANIFEST.json)";
}

}  // namespace batch
}  // namespace ktl
