// The commands of ktl. Each takes its own arguments (after the command name) and returns the
// process's exit code; messages go to stderr and results to stdout.
#ifndef TOOLS_KTL_COMMANDS_H_
#define TOOLS_KTL_COMMANDS_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "batch/group_plan.h"
#include "batch/preparation.h"
#include "batch/run_outcome.h"

namespace ktl {
namespace report {}
namespace cli {

// The commands are wiring over the batch library and the run report, whose names they use as
// their own.
using namespace ::ktl::batch;
using namespace ::ktl::report;

int runInfo(const std::vector<std::string>& args);
int runSchema(const std::vector<std::string>& args);
int runCheck(const std::vector<std::string>& args);
int runGroup(const std::vector<std::string>& args);
int runImpact(const std::vector<std::string>& args);
int runExplain(const std::vector<std::string>& args);
int runReport(const std::vector<std::string>& args);

struct TraceSubject;  // ktl/trace_printer.h

// What ktl explain --ref OLD --ref NEW prints for request, read from plan's input, on stdout:
// both outcomes and where the two walks part, as text (subject names the spell) or, with
// json, as {"Old":..,"New":..,"Comparison":..}. Returns the exit code; messages go to stderr.
int explainUnderTwoSets(const GroupPlan& plan, const std::string& oldFolder,
                        const std::string& newFolder, const std::string& request,
                        const TraceSubject& subject, bool json);

// Prints a command's --help, made of parts that other commands' texts share, on stdout.
void printHelp(std::initializer_list<std::string_view> parts);
// The --help lines of --plugin PATH, its description indented by column characters.
std::string pluginOptionHelp(std::size_t column);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_COMMANDS_H_
