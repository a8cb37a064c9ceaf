// The commands of ktl-ref, the tool for the people who deploy reference data: encrypting,
// decrypting, packing and checking reference folders. Kept apart from main so that tests can
// run them in-process.
#ifndef KTL_REF_REF_COMMANDS_H_
#define KTL_REF_REF_COMMANDS_H_

#include <ostream>
#include <string>
#include <vector>

namespace ktl {

// Runs ktl-ref with args (without the program name). Results go to out, problems to err, one
// line each. Returns the exit status: 0 success, 1 failure (or, for check, problems found),
// 2 wrong usage (or, for check, a folder that does not match its manifest). Never throws.
int runKtlRef(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ktl

#endif  // KTL_REF_REF_COMMANDS_H_
