// Preparing the plug-in as every front end does: the folder checked, fingerprinted and verified
// against its manifest, the key file named, the plug-in prepared and its report kept.
#ifndef TOOLS_BATCH_PREPARATION_H_
#define TOOLS_BATCH_PREPARATION_H_

#include <functional>
#include <string>

#include "batch/fingerprint.h"
#include "batch/plugin_loader.h"
#include "batch/reference_verification.h"

namespace ktl {
namespace batch {

// What the commands that prepare the plug-in share.
struct Preparation {
  std::string folder;  // with its trailing separator
  ReferenceFingerprint fingerprint;
  ManifestCheck manifest;
  bool prepared = false;
  std::string report;  // the plug-in's report of the preparation, as JSON
};

// Prepares as preparePlugin says, with prepare doing the plug-in's part: it is given the
// folder to prepare with (a private copy of the reference files, which exists only for the
// call; a separator ends it) and sets out->prepared and out->report, or returns false with a
// message for a problem of its own. The fingerprint and the manifest check are of the copied
// bytes, so what the plug-in reads is what was verified, and the report names folder, not the
// copy.
using PrepareFrom =
    std::function<bool(const std::string& copy, Preparation* out, std::string* error)>;
bool prepareVerified(const std::string& folder, bool requireAllFiles, bool skipVerification,
                     const PrepareFrom& prepare, Preparation* out, std::string* error);

// Points the plug-in at the key file (when keyFile is not empty) and prepares it with folder.
// False with a message when the folder or the key file does not exist. requireAllFiles also
// fails, before preparing, when a reference file is missing. When the folder has a manifest,
// the folder must match it before preparing and the records the plug-in read must match it
// after; skipVerification reads it only for its name. A preparation that fails still returns
// true, with prepared false and the plug-in's report.
bool preparePlugin(const Plugin& plugin, const std::string& folder, const std::string& keyFile,
                   bool requireAllFiles, bool skipVerification, Preparation* out,
                   std::string* error);

// What to tell the user when preparation failed: the plug-in's report, readably (unless it has
// been shown already), and what to check.
std::string preparationFailureText(const Preparation& preparation, bool withReport);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_PREPARATION_H_
