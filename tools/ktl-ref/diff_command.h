// ktl-ref diff: what changed between two reference folders, table by table.
#ifndef KTL_REF_DIFF_COMMAND_H_
#define KTL_REF_DIFF_COMMAND_H_

#include <ostream>
#include <string>
#include <string_view>

namespace ktl {

class ReferenceData;

// Writes one line per difference from before to after, in this order and each part sorted:
// validation lists and their codes, lists and their codes and values, rule sets (added,
// removed, changed with their old and new rules), trigger rows, the service line to NPoC and
// to output code tables; then a count. Returns the number of differences.
std::size_t writeReferenceDiff(const ReferenceData& before, const ReferenceData& after,
                               std::ostream& out);

// Loads both folders (each ending with a path separator) with key and writes their
// differences. Returns 0 when they hold the same tables, 1 when they differ, 2 when a folder
// could not be loaded (its problem is written to err).
int diffReferenceFolders(const std::string& before, const std::string& after, std::string_view key,
                         std::ostream& out, std::ostream& err);

}  // namespace ktl

#endif  // KTL_REF_DIFF_COMMAND_H_
