// ktl: the command-line host of the grouping plug-in.
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "ktl/commands.h"
#include "platform.h"
#ifdef KTL_SERVE
#include "serve/serve_command.h"
#endif

namespace {

const char kUsage[] =
    "usage: ktl COMMAND [OPTIONS]\n"
    "\n"
    "Groups hospital activity with the ktl1920 plug-in, which ktl loads at run time: the\n"
    "library --plugin PATH names, else the one beside its own executable, else the one in\n"
    "the installed library folder (../lib from ktl's folder).\n"
    "\n"
    "Commands:\n"
    "  info             show the plug-in's name, version and description\n"
    "  schema           print the plug-in's schema: its modes and their fields\n"
    "  check REFDIR     prepare with a reference folder and report what it held\n"
    "  group            group a file of spells: JSON requests or an episode extract\n"
    "  report SUMMARY   draw the HTML run report of an earlier group run's --summary file\n"
    "  explain          show why one spell was grouped as it was, step by step\n"
    "  impact           group one input under two reference folders and show what changed\n"
#ifdef KTL_SERVE
    "  serve            serve grouping over HTTP, one worker process per reference set\n"
#endif
    "  help COMMAND     show a command's options (as does ktl COMMAND --help)\n"
    "\n"
    "The reference key comes from KTL_REFERENCE_KEY or the file KTL_REFERENCE_KEY_FILE names,\n"
    "or from --key-file FILE; ktl never shows it.\n"
    "\n"
    "Exit status: 0 success; 1 (group) the run finished but some records could not be read\n"
    "or grouped; 2 failure.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ktl;
  using namespace ktl::cli;
  // A signal removes every temporary file, the private copy of a reference folder included.
  handleTerminationSignals();
  // The same bytes on every platform: no newline translation on Windows.
  setBinaryMode(stdout);
  setBinaryMode(stderr);
  std::vector<std::string> args = commandLineArguments(argc, argv);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitFailure;
  }
  std::string command = args.front();
  args.erase(args.begin());
  if (command == "help" || command == "--help" || command == "-h") {
    if (args.empty()) {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    }
    command = args.front();
    args = {"--help"};
  }
  if (command == "--version") {
    std::printf("ktl %s\n", toolVersion());
    return kExitSuccess;
  }
  if (command == "info") return runInfo(args);
  if (command == "schema") return runSchema(args);
  if (command == "check") return runCheck(args);
  if (command == "group") return runGroup(args);
  if (command == "report") return runReport(args);
  if (command == "impact") return runImpact(args);
  if (command == "explain") return runExplain(args);
#ifdef KTL_SERVE
  if (command == "serve") return ktl::serve::runServe(args);
#endif
  const std::string nearest = nearestName(
      command, {"info", "schema", "check", "group", "report", "explain", "impact", "serve"});
  const std::string guess = nearest.empty() ? std::string() : " (did you mean " + nearest + "?)";
  std::fprintf(stderr,
               "ktl: unknown command \"%s\"%s; the commands are info, schema, check, "
               "group, report, explain and impact (see ktl --help)\n",
               command.c_str(), guess.c_str());
  return kExitFailure;
}
