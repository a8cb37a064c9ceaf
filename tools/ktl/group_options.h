// The command line of `ktl group` and of the commands that read an input as it does, read into
// the batch library's GroupOptions.
#ifndef TOOLS_KTL_GROUP_OPTIONS_H_
#define TOOLS_KTL_GROUP_OPTIONS_H_

#include <string>
#include <vector>

#include "arguments.h"
#include "batch/group_plan.h"

namespace ktl {
namespace cli {

using batch::GroupOptions;

// The options of every command that reads an input as `ktl group` does, which say how its text
// is read (--multiline-fields, --input-encoding), and their lines of --help. The values go to
// *o, which must remain live while parser is in use.
void addInputReadingOptions(OptionParser& parser, GroupOptions* o);
extern const char kInputReadingHelp[];

// Reads the arguments after `ktl group`. False with a message for an unknown option, a
// missing or malformed value, or a second input.
bool parseGroupOptions(const std::vector<std::string>& args, GroupOptions* options,
                       std::string* error);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_GROUP_OPTIONS_H_
