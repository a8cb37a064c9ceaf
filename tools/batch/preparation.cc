#include "batch/preparation.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "batch/reference_copy.h"
#include "json_text.h"
#include "platform.h"
#include "util/path_text.h"

namespace ktl {
namespace batch {

// text as the inside of a JSON string.
static std::string jsonInside(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  const std::string quoted(buffer.GetString(), buffer.GetSize());
  return quoted.size() < 2 ? std::string() : quoted.substr(1, quoted.size() - 2);
}

// The report with every mention of the private copy's folder put back as the folder named,
// so that a message about a file names the file the user gave. Both are written as JSON texts.
static std::string reportAboutFolder(const std::string& report, const std::string& copy,
                                     const std::string& folder) {
  // Without their quotes: a path sits inside a longer text.
  const std::string from = jsonInside(copy);
  const std::string to = jsonInside(folder);
  std::string text = report;
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool prepareVerified(const std::string& folder, bool requireAllFiles, bool skipVerification,
                     const PrepareFrom& prepare, Preparation* out, std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(fsPath(folder), ignored)) {
    *error = "the reference folder " + folder +
             " does not exist; pass the folder that holds the six .csv.enc reference files";
    return false;
  }
  out->folder = folder;
  const char last = folder.empty() ? '\0' : folder.back();
  if (last != '/' && last != pathSeparator()) out->folder.push_back(pathSeparator());
  // The plug-in reads a private copy, and the fingerprint and the manifest check are of the
  // bytes that went into it: a file replaced in the folder meanwhile changes nothing.
  FolderManifest found = readFolderManifest(out->folder);
  std::vector<std::string> names(referenceFileNames().begin(), referenceFileNames().end());
  if (found.state == FolderManifest::State::Read) {
    for (const ManifestFile& file : found.manifest.files) {
      if (std::find(names.begin(), names.end(), file.name) == names.end())
        names.push_back(file.name);
    }
  }
  ReferenceCopy copy;
  if (!copy.make(out->folder, names, error)) return false;
  out->fingerprint = copy.fingerprint();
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
  if (!verifyReadBeforePreparation(out->folder, std::move(found), copy.readFiles(),
                                   skipVerification, &out->manifest, error)) {
    return false;
  }
  if (!prepare(copy.folder(), out, error)) return false;
  out->report = reportAboutFolder(out->report, copy.folder(), out->folder);
  copy.remove();
  return !out->prepared || verifyAfterPreparation(out->report, out->manifest, error);
}

bool preparePlugin(const Plugin& plugin, const std::string& folder, const std::string& keyFile,
                   bool requireAllFiles, bool skipVerification, Preparation* out,
                   std::string* error) {
  const auto prepare = [&](const std::string& copy, Preparation* prepared, std::string* problem) {
    if (!keyFile.empty()) {
      std::error_code ignored;
      const auto status = std::filesystem::status(fsPath(keyFile), ignored);
      if (!std::filesystem::exists(status)) {
        *problem = "the key file " + keyFile + " does not exist";
        return false;
      }
      if (std::filesystem::is_directory(status)) {
        *problem = "the key file " + keyFile + " is a folder; name the file that holds the key";
        return false;
      }
      if (!std::filesystem::is_regular_file(status)) {
        *problem = "the key file " + keyFile + " is not a regular file (a FIFO or a device?)";
        return false;
      }
      // The plug-in reads the key itself; ktl only says where it is, and never reads or shows
      // it. The plug-in takes KTL_REFERENCE_KEY before KTL_REFERENCE_KEY_FILE, so the key given
      // on the command line only wins once the variable is gone from this process.
      unsetEnvironment("KTL_REFERENCE_KEY");
      setEnvironment("KTL_REFERENCE_KEY_FILE", keyFile);
    }
    prepared->prepared = plugin.prepare(copy);
    prepared->report = plugin.prepareReport();
    return true;
  };
  return prepareVerified(folder, requireAllFiles, skipVerification, prepare, out, error);
}

// The report's "Error" and, when the key was not found, its "KeyProblem"; empty when the
// report cannot be read.
static std::string reportedCause(const std::string& report) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(report.data(), report.size());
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
