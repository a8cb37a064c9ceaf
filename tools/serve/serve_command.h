// ktl serve: grouping as a local HTTP service over one or more reference sets.
#ifndef TOOLS_SERVE_SERVE_COMMAND_H_
#define TOOLS_SERVE_SERVE_COMMAND_H_

#include <string>
#include <vector>

namespace ktl {
namespace serve {

// Runs `ktl serve ARGS` (and, with --worker first, a set's worker process); returns the exit
// code: 0 after a SIGTERM's drain, 2 when it could not start.
int runServe(const std::vector<std::string>& args);

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_SERVE_COMMAND_H_
