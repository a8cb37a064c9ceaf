#include "ktl/commands.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "arguments.h"
#include "json_text.h"
#include "util/in_parallel.h"

namespace ktl {
namespace cli {

void printHelp(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
}

// Where Plugin::open looks when --plugin is not given.
std::string pluginOptionHelp(std::size_t column) {
  std::string option = "  --plugin PATH";
  option.resize(std::max(column, option.size() + 1), ' ');
  return option + "the plug-in library (default: the one beside the ktl executable,\n" +
         std::string(column, ' ') + "else the installed one in ../lib from ktl's folder); a\n" +
         std::string(column, ' ') + "bare name is the system loader's to find, ./NAME a file\n";
}

static const char kInfoHelp[] =
    "usage: ktl info [--plugin PATH]\n"
    "\n"
    "Shows the plug-in's name, version, protocol and description, and where it was loaded\n"
    "from.\n"
    "\n";

static const char kSchemaHelp[] =
    "usage: ktl schema [--ref REFDIR] [--key-file FILE] [--no-verify] [--pretty]\n"
    "                  [--plugin PATH]\n"
    "\n"
    "Prints the plug-in's schema document: its grouping modes with their input and output\n"
    "fields. The plug-in lists its modes only once it is prepared, so pass --ref to see them.\n"
    "\n"
    "  --ref REFDIR     prepare with this reference folder first (ktl adds the trailing\n"
    "                   path separator the plug-in needs), verified against its manifest as\n"
    "                   for ktl group\n"
    "  --no-verify      prepare without checking the folder against its manifest\n"
    "  --key-file FILE  the file that holds the reference key; it wins over the environment,\n"
    "                   where KTL_REFERENCE_KEY (the key) wins over KTL_REFERENCE_KEY_FILE\n"
    "  --pretty         indent the document\n";

static const char kCheckHelp[] =
    "usage: ktl check REFDIR [--key-file FILE] [--no-verify] [--plugin PATH]\n"
    "\n"
    "Prepares the plug-in with the reference folder REFDIR and prints what each reference\n"
    "file gave, each mode's set-up and the folder's fingerprint (a SHA-1 over the six files,\n"
    "which `ktl group --summary` records too). When REFDIR holds a manifest (MANIFEST.json,\n"
    "written by `ktl-ref manifest`), the folder must first hold every file it lists, with its\n"
    "size and SHA-256, and no other .enc file, and the plug-in must then read the records it\n"
    "lists; the set's name and version are shown. Without one, the set is shown as unverified. "
    "Exits with\n"
    "0 when preparation succeeded and 2 when it failed or the folder differs from its manifest.\n"
    "ktl ends REFDIR with the path separator the plug-in needs, if it lacks one.\n"
    "\n"
    "  --no-verify      prepare without checking the folder against its manifest\n"
    "  --key-file FILE  the file that holds the reference key; it wins over the environment,\n"
    "                   where KTL_REFERENCE_KEY (the key) wins over KTL_REFERENCE_KEY_FILE\n";

static bool openPlugin(const char* command, const std::string& path, Plugin* plugin) {
  std::string error;
  if (plugin->open(path, &error)) return true;
  reportError(command, error);
  return false;
}

int runInfo(const std::vector<std::string>& argv) {
  std::string pluginPath, error;
  bool help = false;
  OptionParser parser("ktl info");
  parser.help(&help).text({"--plugin"}, &pluginPath);
  if (!parser.parse(argv, &error)) {
    reportError("info", error);
    return kExitFailure;
  }
  if (help) {
    printHelp({kInfoHelp, pluginOptionHelp(18)});
    return kExitSuccess;
  }
  Plugin plugin;
  if (!openPlugin("info", pluginPath, &plugin)) return kExitFailure;
  const PluginInfo info = plugin.info();
  std::printf("plug-in      %s\n", plugin.name().c_str());
  std::printf("version      %s\n", plugin.version().c_str());
  std::printf("description  %s\n", plugin.description().c_str());
  std::printf("protocol     %s\n", plugin.protocol().c_str());
  std::printf("interface    %d\n", plugin.interfaceVersion());
  std::printf("type         %s\n", info.type != nullptr ? info.type : "");
  std::printf("library      %s\n", plugin.path().c_str());
  std::printf("ktl          %s\n", toolVersion());
  return kExitSuccess;
}

int runSchema(const std::vector<std::string>& argv) {
  std::string pluginPath, ref, keyFile, error;
  bool pretty = false;
  bool help = false;
  bool noVerify = false;
  OptionParser parser("ktl schema");
  parser.help(&help)
      .text({"--ref"}, &ref)
      .text({"--key-file"}, &keyFile)
      .flag({"--no-verify"}, &noVerify)
      .flag({"--pretty"}, &pretty)
      .text({"--plugin"}, &pluginPath);
  if (!parser.parse(argv, &error)) {
    reportError("schema", error);
    return kExitFailure;
  }
  if (help) {
    printHelp({kSchemaHelp, pluginOptionHelp(19)});
    return kExitSuccess;
  }
  Plugin plugin;
  if (!openPlugin("schema", pluginPath, &plugin)) return kExitFailure;
  if (!ref.empty()) {
    Preparation preparation;
    // The schema depends on the set: it is read from the set that was verified, as group's.
    if (!preparePlugin(plugin, ref, keyFile, true, noVerify, &preparation, &error)) {
      reportError("schema", error);
      return kExitFailure;
    }
    if (!preparation.prepared) {
      reportError("schema", preparationFailureText(preparation, true));
      return kExitFailure;
    }
  }
  const std::string schema = plugin.schema();
  if (schema.empty()) {
    reportError("schema", "the plug-in gave no schema document");
    return kExitFailure;
  }
  if (pretty) {
    std::fputs(prettyJson(schema).c_str(), stdout);
  } else {
    std::fwrite(schema.data(), 1, schema.size(), stdout);
    std::fputc('\n', stdout);
  }
  return kExitSuccess;
}

// What `ktl check` shows of a preparation: each reference file, the fingerprint and the
// plug-in's report.
static void printPreparation(const Plugin& plugin, const Preparation& preparation) {
  std::printf("plug-in      %s %s (%s)\n", plugin.name().c_str(), plugin.version().c_str(),
              plugin.path().c_str());
  std::printf("folder       %s\n", preparation.folder.c_str());
  std::printf("set          %s\n", manifestDescription(preparation.manifest).c_str());
  for (const ReferenceFile& file : preparation.fingerprint.files) {
    if (file.found) {
      std::printf("  %-32s %12s bytes  sha1 %s\n", file.name.c_str(),
                  std::to_string(file.bytes).c_str(), file.sha1.c_str());
    } else {
      std::printf("  %-32s %s\n", file.name.c_str(),
                  file.notRegular ? "not a regular file" : "missing");
    }
  }
  std::printf("fingerprint  %s\n", preparation.fingerprint.complete()
                                       ? ("sha1:" + preparation.fingerprint.sha1).c_str()
                                       : "(incomplete: a reference file is missing)");
  std::printf("preparation  %s\n", preparation.prepared ? "succeeded" : "FAILED");
  const std::string report = readableJson(preparation.report, 2);
  if (!report.empty()) std::printf("report\n%s", report.c_str());
}

int runCheck(const std::vector<std::string>& argv) {
  std::string pluginPath, keyFile, error;
  std::vector<std::string> folders;
  bool help = false;
  bool noVerify = false;
  OptionParser parser("ktl check");
  parser.help(&help)
      .text({"--key-file"}, &keyFile)
      .flag({"--no-verify"}, &noVerify)
      .text({"--plugin"}, &pluginPath)
      .operands(1, &folders, "give one reference folder, not several");
  if (parser.parse(argv, &error) && !help && (folders.empty() || folders.front().empty()))
    error = "name the reference folder: ktl check REFDIR";
  if (!error.empty()) {
    reportError("check", error);
    return kExitFailure;
  }
  if (help) {
    printHelp({kCheckHelp, pluginOptionHelp(19)});
    return kExitSuccess;
  }
  const std::string& ref = folders.front();
  Plugin plugin;
  if (!openPlugin("check", pluginPath, &plugin)) return kExitFailure;
  Preparation preparation;
  if (!preparePlugin(plugin, ref, keyFile, false, noVerify, &preparation, &error)) {
    reportError("check", error);
    return kExitFailure;
  }
  printPreparation(plugin, preparation);
  if (!preparation.prepared) {
    reportError("check", preparationFailureText(preparation, false));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
