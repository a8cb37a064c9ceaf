// A private copy of a reference folder's files, hashed as they are copied, so that the plug-in
// is prepared from exactly the bytes that were fingerprinted and checked against the manifest,
// whatever happens to the folder meanwhile.
#ifndef TOOLS_BATCH_REFERENCE_COPY_H_
#define TOOLS_BATCH_REFERENCE_COPY_H_

#include <string>
#include <vector>

#include "batch/fingerprint.h"
#include "manifest/reference_manifest.h"

namespace ktl {
namespace batch {

class ReferenceCopy {
 public:
  // What was read of one file: its SHA-1 (for the fingerprint) and its size and SHA-256 (for
  // the manifest), all of the bytes that went into the copy.
  struct File {
    ReadFile read;
    std::string sha1;
  };

  ReferenceCopy() = default;
  // Removes the copy.
  ~ReferenceCopy();
  // Owns a folder on disk: two owners would remove it twice.
  ReferenceCopy(const ReferenceCopy&) = delete;
  ReferenceCopy& operator=(const ReferenceCopy&) = delete;

  // Copies each of names from folder (which ends with a separator) into a new folder that only
  // this user may enter, in the system's temporary folder, hashing each file as it is read. A
  // name that is missing, not a regular file or unreadable is noted in files() and not copied.
  // False with a message when the private folder or a copy cannot be written (the part made
  // is removed). In a process that handles termination signals (handleTerminationSignals), a
  // signal removes the copy too; a host's own handlers are left alone.
  bool make(const std::string& folder, const std::vector<std::string>& names, std::string* error);

  // The copy's folder, ending with a separator; empty before make and after remove.
  const std::string& folder() const { return folder_; }
  // One entry per name given to make, in that order.
  const std::vector<File>& files() const { return files_; }
  // The fingerprint of the files named in load order (referenceFileNames), from the copied bytes.
  ReferenceFingerprint fingerprint() const;
  // What files() says of each name, for verifyReadFiles.
  std::vector<ReadFile> readFiles() const;

  // Removes the copied files and the folder; the destructor calls it.
  void remove();

 private:
  std::string folder_;
  std::vector<std::string> copied_;  // paths of the files written
  std::vector<File> files_;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_REFERENCE_COPY_H_
