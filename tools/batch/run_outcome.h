// What a run tells whoever started it: the exit codes that every front end shares, the version
// of the batch tools, and how a problem is reported on stderr.
#ifndef TOOLS_BATCH_RUN_OUTCOME_H_
#define TOOLS_BATCH_RUN_OUTCOME_H_

#include <string>

namespace ktl {
namespace batch {

// The exit codes of every command.
constexpr int kExitSuccess = 0;
constexpr int kExitRecordErrors = 1;  // the run finished, but some records were not grouped
constexpr int kExitFailure = 2;
constexpr int kExitIncomplete = 3;  // outputs were being replaced when a failure left some missing

// The version of ktl and the batch library.
const char* toolVersion();

// Reports a problem: "ktl COMMAND: message" on stderr.
void reportError(const char* command, const std::string& message);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_RUN_OUTCOME_H_
