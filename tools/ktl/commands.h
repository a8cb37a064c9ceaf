// The commands of ktl. Each takes its own arguments (after the command name) and returns the
// process's exit code; messages go to stderr and results to stdout.
#ifndef TOOLS_KTL_COMMANDS_H_
#define TOOLS_KTL_COMMANDS_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fingerprint.h"
#include "plugin_loader.h"
#include "reference_verification.h"

namespace ktl {
namespace cli {

// The exit codes of every command.
constexpr int kExitSuccess = 0;
constexpr int kExitRecordErrors = 1;  // the run finished, but some records were not grouped
constexpr int kExitFailure = 2;
constexpr int kExitIncomplete = 3;  // outputs were being replaced when a failure left some missing

int runInfo(const std::vector<std::string>& args);
int runSchema(const std::vector<std::string>& args);
int runCheck(const std::vector<std::string>& args);
int runGroup(const std::vector<std::string>& args);
int runImpact(const std::vector<std::string>& args);
int runExplain(const std::vector<std::string>& args);
int runReport(const std::vector<std::string>& args);

// The version of ktl itself.
const char* toolVersion();

// Reports a problem: "ktl COMMAND: message" on stderr.
void reportError(const char* command, const std::string& message);
// Prints a command's --help, made of parts that other commands' texts share, on stdout.
void printHelp(std::initializer_list<std::string_view> parts);
// The --help lines of --plugin PATH, its description indented by column characters.
std::string pluginOptionHelp(std::size_t column);

// What the commands that prepare the plug-in share.
struct Preparation {
  std::string folder;  // with its trailing separator
  ReferenceFingerprint fingerprint;
  ManifestCheck manifest;
  bool prepared = false;
  std::string report;  // the plug-in's report of the preparation, as JSON
};

// Points the plug-in at the key file (when keyFile is not empty) and prepares it with folder.
// False with a message when the folder or the key file does not exist. requireAllFiles also
// fails, before preparing, when a reference file is missing. When the folder has a manifest,
// the folder must match it before preparing and the records the plug-in read must match it
// after; skipVerification reads it only for its name. A preparation that fails still returns
// true, with prepared false and the plug-in's report.
bool preparePlugin(const Plugin& plugin, const std::string& folder, const std::string& keyFile,
                   bool requireAllFiles, bool skipVerification, Preparation* out,
                   std::string* error);

// What to tell the user when preparation failed: the plug-in's report, readably (unless it has
// been shown already), and what to check.
std::string preparationFailureText(const Preparation& preparation, bool withReport);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_COMMANDS_H_
