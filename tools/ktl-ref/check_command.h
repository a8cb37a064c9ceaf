// ktl-ref check: the plug-in's verdict on a reference folder, with every problem listed.
#ifndef KTL_REF_CHECK_COMMAND_H_
#define KTL_REF_CHECK_COMMAND_H_

#include <ostream>
#include <string>
#include <string_view>

namespace ktl {

struct ReferenceManifest;

// Loads folder (which ends with a path separator) with key through the plug-in's own loader
// and sets up both grouping modes from it, as a preparation does, then lists per file the
// records loaded and every problem on out. Errors are what makes the preparation fail;
// warnings what loads but is plainly suspicious (a file ending early or holding no records, a
// missing or empty validation list, trigger rows no mode uses, a service line without an NPoC
// or an output code). Returns 0 exactly when the plug-in would prepare with this folder and
// key, 1 otherwise. With a manifest (which must remain live during the call), each file must
// also give the records it lists: one that does not is an error under its name, and the
// result is then 2.
int checkReferenceFolder(const std::string& folder, std::string_view key, std::ostream& out,
                         const ReferenceManifest* manifest = nullptr);

}  // namespace ktl

#endif  // KTL_REF_CHECK_COMMAND_H_
