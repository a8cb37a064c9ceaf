#include "batch/preparation.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "json_text.h"
#include "platform.h"
#include "util/path_text.h"
#include "util/in_parallel.h"

namespace ktl {
namespace batch {

bool preparePlugin(const Plugin& plugin, const std::string& folder, const std::string& keyFile,
                   bool requireAllFiles, bool skipVerification, Preparation* out,
                   std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(fsPath(folder), ignored)) {
    *error = "the reference folder " + folder +
             " does not exist; pass the folder that holds the six .csv.enc reference files";
    return false;
  }
  out->folder = folder;
  const char last = folder.empty() ? '\0' : folder.back();
  if (last != '/' && last != pathSeparator()) out->folder.push_back(pathSeparator());
  // The fingerprint and the check against the manifest each read every file: side by side, the
  // check's outcome is kept until the fingerprint says whether the files are all there.
  ManifestCheck manifest;
  std::string verifyError;
  bool verified = false;
  forEachInParallel(2, 2, [&](std::size_t task) {
    if (task == 0) {
      out->fingerprint = fingerprintReferenceFolder(out->folder);
    } else {
      verified = verifyBeforePreparation(out->folder, skipVerification, &manifest, &verifyError);
    }
  });
  if (requireAllFiles && !out->fingerprint.complete()) {
    std::string missing;
    for (const ReferenceFile& file : out->fingerprint.files) {
      if (!file.found) {
        missing += (missing.empty() ? "" : ", ") + file.name +
                   (file.notRegular ? " (not a regular file)" : "");
      }
    }
    *error = "the reference folder " + out->folder + " lacks " + missing + "; `ktl check " +
             folder + "` shows what it holds";
    return false;
  }
  out->manifest = std::move(manifest);
  if (!verified) {
    *error = std::move(verifyError);
    return false;
  }
  if (!keyFile.empty()) {
    const auto status = std::filesystem::status(fsPath(keyFile), ignored);
    if (!std::filesystem::exists(status)) {
      *error = "the key file " + keyFile + " does not exist";
      return false;
    }
    if (std::filesystem::is_directory(status)) {
      *error = "the key file " + keyFile + " is a folder; name the file that holds the key";
      return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
      *error = "the key file " + keyFile + " is not a regular file (a FIFO or a device?)";
      return false;
    }
    // The plug-in reads the key itself; ktl only says where it is, and never reads or shows it.
    // The plug-in takes KTL_REFERENCE_KEY before KTL_REFERENCE_KEY_FILE, so the key given on
    // the command line only wins once the variable is gone from this process.
    unsetEnvironment("KTL_REFERENCE_KEY");
    setEnvironment("KTL_REFERENCE_KEY_FILE", keyFile);
  }
  out->prepared = plugin.prepare(out->folder);
  out->report = plugin.prepareReport();
  return !out->prepared || verifyAfterPreparation(out->report, out->manifest, error);
}

// The report's "Error" and, when the key was not found, its "KeyProblem"; empty when the
// report cannot be read.
static std::string reportedCause(const std::string& report) {
  rapidjson::Document document;
  document.Parse(report.data(), report.size());
  if (document.HasParseError() || !document.IsObject()) return std::string();
  std::string cause;
  const auto error = document.FindMember("Error");
  if (error != document.MemberEnd() && error->value.IsString()) cause = error->value.GetString();
  const auto keyProblem = document.FindMember("KeyProblem");
  if (keyProblem != document.MemberEnd() && keyProblem->value.IsString() &&
      keyProblem->value.GetStringLength() > 0 &&
      cause.find(keyProblem->value.GetString()) == std::string::npos) {
    cause += (cause.empty() ? "" : "; ") + std::string(keyProblem->value.GetString());
  }
  return cause;
}

std::string preparationFailureText(const Preparation& preparation, bool withReport) {
  std::string text = "preparing the plug-in with " + preparation.folder + " failed";
  const std::string cause = reportedCause(preparation.report);
  if (withReport) {
    if (!cause.empty()) {
      text += ": " + cause + "\n";
    } else {
      const std::string report = readableJson(preparation.report, 2);
      text += report.empty() ? ".\n" : ".\nThe plug-in reported:\n" + report;
    }
  } else {
    text += ".\n";
  }
  const bool keySet = std::getenv("KTL_REFERENCE_KEY") != nullptr ||
                      std::getenv("KTL_REFERENCE_KEY_FILE") != nullptr;
  if (!keySet) {
    text +=
        "No reference key is set: pass --key-file FILE, or set KTL_REFERENCE_KEY or "
        "KTL_REFERENCE_KEY_FILE.";
  } else if (cause.find("key is probably wrong") != std::string::npos) {
    text +=
        "The key is probably wrong: check --key-file, KTL_REFERENCE_KEY or "
        "KTL_REFERENCE_KEY_FILE; `ktl check REFDIR` shows the full report.";
  } else {
    text +=
        "Check that the key matches the reference files and that the files are complete; "
        "`ktl check REFDIR` shows the full report.";
  }
  return text;
}

}  // namespace batch
}  // namespace ktl
