// The manifest of a reference folder, MANIFEST.json beside the reference files: the set's name
// and version, when it was made, and per file its size, SHA-256 and the records its loader
// reads. Tools write it when a set is signed off and verify the folder against it before the
// plug-in is prepared; the plug-in itself never reads it.
#ifndef TOOLS_MANIFEST_REFERENCE_MANIFEST_H_
#define TOOLS_MANIFEST_REFERENCE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/sha256.h"

namespace ktl {

inline constexpr const char kManifestFileName[] = "MANIFEST.json";
// The layout written; a manifest of a higher format is refused rather than half understood.
inline constexpr int kManifestFormat = 1;

struct ManifestFile {
  std::string name;  // a plain file name inside the folder
  std::uint64_t bytes = 0;
  std::string sha256;        // lower-case hex
  std::int64_t records = 0;  // records the loader reads from the file with the set's key
};

struct ReferenceManifest {
  std::string name;
  std::string version;
  std::string madeAt;  // UTC, YYYY-MM-DDTHH:MM:SSZ
  std::vector<ManifestFile> files;

  // Null when the manifest does not list fileName.
  const ManifestFile* find(std::string_view fileName) const;
};

// A set name or version as a person gives it: 1 to 200 bytes without control characters, as
// it is shown in summaries. False with a message naming what (e.g. "--name") otherwise.
bool checkManifestLabel(const std::string& what, const std::string& text, std::string* error);
// True for a UTC time written YYYY-MM-DDTHH:MM:SSZ with plausible fields.
bool isManifestTime(const std::string& text);

// The manifest as indented JSON, ending with a line end. Files keep their order.
std::string manifestJson(const ReferenceManifest& manifest);
// Reads manifest text; false with a one-line message (and *out unspecified) when it is not a
// manifest this tool understands: bad JSON, a member missing or of the wrong type, a label or
// time out of form, a file name that is not a plain name inside the folder, a name listed
// twice, a hash that is not 64 hex digits.
bool parseManifest(std::string_view text, ReferenceManifest* out, std::string* error);

// What a folder's manifest is. folder ends with a path separator.
struct FolderManifest {
  enum class State { Absent, Read, Invalid };
  State state = State::Absent;
  ReferenceManifest manifest;  // when Read
  std::string problem;         // when Invalid: why, naming the manifest's path
};
FolderManifest readFolderManifest(const std::string& folder);

// One way in which a folder differs from its manifest.
struct ManifestMismatch {
  enum class Kind { Missing, Extra, Unreadable, Size, Sha256, Records };
  Kind kind;
  std::string file;
  std::string text;  // "FILE: what differs", ready to show
};

// Checks every file the manifest lists against the folder (present, readable, size, SHA-256)
// and that the folder holds no other encrypted file (a name ending in ".enc") than those. Other
// files, such as the set's key or workloads kept beside it, are not part of the set, and
// sub-folders are not looked at. Empty when everything matches. folder ends with a path
// separator.
std::vector<ManifestMismatch> verifyFolder(const std::string& folder,
                                           const ReferenceManifest& manifest);

// What was read of one file of a folder, for checking bytes already read (a private copy's).
struct ReadFile {
  enum class Found { Missing, NotRegular, Regular };
  std::string name;
  Found found = Found::Missing;
  FileDigest digest;  // when Regular
};
// verifyFolder's check with each listed file judged by what read says of it (a file read does
// not hold is missing); folder is still listed for encrypted files the manifest lacks.
std::vector<ManifestMismatch> verifyReadFiles(const std::string& folder,
                                              const ReferenceManifest& manifest,
                                              const std::vector<ReadFile>& read);

// Checks the records a loader reported, per file name, against the manifest. Files the
// manifest does not list, or that the loader did not report, are left to verifyFolder.
std::vector<ManifestMismatch> compareRecordCounts(
    const ReferenceManifest& manifest,
    const std::vector<std::pair<std::string, std::int64_t>>& recordsByFile);

// A manifest entry for folder + fileName with its size and SHA-256 as they are now. False with
// a message when the file cannot be read.
bool describeFile(const std::string& folder, const std::string& fileName, std::int64_t records,
                  ManifestFile* out, std::string* error);

}  // namespace ktl

#endif  // TOOLS_MANIFEST_REFERENCE_MANIFEST_H_
