// Verifying a reference folder against its manifest before the plug-in is prepared with it,
// and the records the plug-in then reports against the manifest's, for ktl check and group.
// ktl never decrypts the files: size and SHA-256 fix their bytes, and the plug-in's own
// preparation report tells the records it read.
#ifndef TOOLS_BATCH_REFERENCE_VERIFICATION_H_
#define TOOLS_BATCH_REFERENCE_VERIFICATION_H_

#include <string>
#include <vector>

#include "manifest/reference_manifest.h"

namespace ktl {
namespace batch {

// What a folder's manifest says and what came of checking the folder against it.
struct ManifestCheck {
  enum class State {
    Absent,    // the folder has no manifest: the set is unverified
    Verified,  // every file matched, and the records after preparation too
    Skipped,   // --no-verify
  };
  State state = State::Absent;
  bool read = false;  // the manifest could be read: manifest holds it
  ReferenceManifest manifest;
};

// Before preparation: reads folder's manifest (folder ends with a separator) and, unless
// skip, checks every file against it. False with a message naming each file that differs, one
// line each, or why the manifest cannot be used. With skip the manifest is read only for its
// name and version, and a manifest that cannot be read is no failure.
bool verifyBeforePreparation(const std::string& folder, bool skip, ManifestCheck* out,
                             std::string* error);
// The same with folder's manifest read already (found) and the listed files judged by what was
// read of them (a private copy's bytes): see verifyReadFiles.
bool verifyReadBeforePreparation(const std::string& folder, FolderManifest found,
                                 const std::vector<ReadFile>& read, bool skip, ManifestCheck* out,
                                 std::string* error);

// After preparation: the records of each file in the plug-in's preparation report (JSON)
// against the manifest's. True when they match or there is nothing to compare (no manifest,
// skipped, or a report without record counts); false with a message otherwise.
bool verifyAfterPreparation(const std::string& reportJson, const ManifestCheck& check,
                            std::string* error);

// "verified", "absent" or "skipped", as the summary JSON writes it.
const char* manifestStateName(ManifestCheck::State state);

// One line for people: the set's name, version and time, and whether it was verified.
std::string manifestDescription(const ManifestCheck& check);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_REFERENCE_VERIFICATION_H_
