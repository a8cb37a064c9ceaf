// Signing off a reference folder for ktl-ref: the folder's manifest made from what the loader
// reads, and its checks put as ktl-ref reports them.
#ifndef KTL_REF_REF_MANIFEST_H_
#define KTL_REF_REF_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/reference_manifest.h"

namespace ktl {

struct LoadReport;

// Loads the six reference files of folder (ending with a path separator) with key, as the
// plug-in does, and describes them: size, SHA-256 and records read. Only a set that loads
// whole is signed off: false with a message when the plug-in would not prepare with it or a
// file ended before the end of its data.
bool makeReferenceManifest(const std::string& folder, std::string_view key, const std::string& name,
                           const std::string& version, const std::string& madeAt,
                           ReferenceManifest* out, std::string* error);

// The records each loaded file gave, for compareRecordCounts.
std::vector<std::pair<std::string, std::int64_t>> recordCounts(const LoadReport& report);

}  // namespace ktl

#endif  // KTL_REF_REF_MANIFEST_H_
