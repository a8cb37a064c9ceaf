#include "batch/run_outcome.h"

#include <cstdio>

namespace ktl {
namespace batch {

const char* toolVersion() { return "1.0.0"; }

void reportError(const char* command, const std::string& message) {
  std::fprintf(stderr, "ktl %s: %s\n", command, message.c_str());
}

}  // namespace batch
}  // namespace ktl
