#include "group_summary.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>

#include "platform.h"
#include "plugin_loader.h"
#include "progress.h"

namespace ktl {
namespace cli {

static std::string shownPath(const std::string& path, const char* standardStream) {
  return path == "-" ? std::string(standardStream) : path;
}

static std::string countsText(const GroupOptions& o, const GroupRecord& r, const RunStats& s) {
  std::string t;
  char line[512];
  const double rate = r.seconds > 0 ? static_cast<double>(s.spells) / r.seconds : 0;
  std::snprintf(line, sizeof line, "ktl group: %s spells, %s episodes in %.2f s (%s spells/s)\n",
                withSeparators(s.spells).c_str(), withSeparators(s.episodes).c_str(), r.seconds,
                withSeparators(static_cast<std::uint64_t>(rate)).c_str());
  t += line;
  t += "  failed       " + withSeparators(s.failedSpells) + " spells, " +
       withSeparators(s.failedEpisodes) + " episodes\n";
  if (s.spellsOutputHidden > 0) {
    t += "               (and " + withSeparators(s.spellsOutputHidden) +
         " spells of a mode without spell-level results, such as NAC, judged by their "
         "episodes alone)\n";
  }
  t += "  not grouped  " + withSeparators(s.badRecords) + " bad records, " +
       withSeparators(s.ungrouped) + " refused by the plug-in\n";
  t += "  input        " + shownPath(o.input, "standard input") + " (" + o.format + ")\n";
  return t;
}

static std::string surroundingsText(const Plugin& plugin, const GroupRecord& r) {
  std::string t;
  for (const std::string& output : r.outputs)
    t += "  output       " + shownPath(output, "standard output") + "\n";
  t += "  plug-in      " + plugin.name() + " " + plugin.version() + "\n";
  t +=
      "  reference    " + r.preparation.folder + " (sha1:" + r.preparation.fingerprint.sha1 + ")\n";
  t += "  set          " + manifestDescription(r.preparation.manifest) + "\n";
  return t;
}

static std::string normalisedText(const NormaliseCounts& counts) {
  std::string t = "  normalised   " + withSeparators(counts.diagnosisCodes) + " diagnosis and " +
                  withSeparators(counts.procedureCodes) + " procedure codes";
  std::string parts;
  for (std::size_t i = 0; i < kCodeChangeCount; ++i) {
    if (counts.changes[i] == 0) continue;
    parts += (parts.empty() ? "" : ", ") + withSeparators(counts.changes[i]) + " " +
             codeChangeName(static_cast<CodeChange>(i));
  }
  return t + (parts.empty() ? "\n" : " (" + parts + ")\n");
}

constexpr std::size_t kErrorsShown = 15;
constexpr std::size_t kServiceLinesShown = 10;

static std::string errorsText(const RunStats& s) {
  if (s.errorsByFieldAndMessage.empty()) return std::string();
  std::string t = "  errors       " + withSeparators(s.errors) + ", by field and message:\n";
  const auto ranked = mostFirst(s.errorsByFieldAndMessage);
  char line[512];
  for (std::size_t i = 0; i < ranked.size() && i < kErrorsShown; ++i) {
    std::snprintf(line, sizeof line, "    %10s  %-12s %s\n",
                  withSeparators(ranked[i].second).c_str(), ranked[i].first.first.c_str(),
                  ranked[i].first.second.c_str());
    t += line;
  }
  if (ranked.size() > kErrorsShown) {
    const std::size_t more = ranked.size() - kErrorsShown;
    t += "    ... and " + std::to_string(more) + (more == 1 ? " more kind\n" : " more kinds\n");
  }
  return t;
}

static std::string serviceLinesText(const RunStats& s) {
  if (s.dominantServiceLines.empty()) return std::string();
  std::string t = "  dominant service lines, most frequent first:\n";
  const auto ranked = mostFirst(s.dominantServiceLines);
  char line[512];
  for (std::size_t i = 0; i < ranked.size() && i < kServiceLinesShown; ++i) {
    std::snprintf(line, sizeof line, "    %10s  %s\n", withSeparators(ranked[i].second).c_str(),
                  ranked[i].first.c_str());
    t += line;
  }
  if (ranked.size() > kServiceLinesShown)
    t += "    ... and " + std::to_string(ranked.size() - kServiceLinesShown) + " more\n";
  return t;
}

std::string summaryText(const GroupOptions& options, const Plugin& plugin,
                        const GroupRecord& record, const RunStats& stats) {
  std::string t = countsText(options, record, stats) + surroundingsText(plugin, record);
  if (options.normaliseCodes) t += normalisedText(stats.normalised);
  return t + errorsText(stats) + serviceLinesText(stats);
}

namespace {

// The JSON summary's writer, with the few shapes the document is made of.
class SummaryWriter {
 public:
  SummaryWriter() : w_(text_) {}

  void text(const char* key, const std::string& value) {
    w_.Key(key);
    w_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  void count(const char* key, std::uint64_t value) {
    w_.Key(key);
    w_.Uint64(value);
  }
  void open(const char* key) {
    w_.Key(key);
    w_.StartObject();
  }
  void close() { w_.EndObject(); }
  rapidjson::PrettyWriter<rapidjson::StringBuffer>& raw() { return w_; }
  std::string document() const { return std::string(text_.GetString(), text_.GetSize()) + "\n"; }

 private:
  rapidjson::StringBuffer text_;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w_;
};

}  // namespace

static void writeSurroundings(SummaryWriter& w, const GroupOptions& o, const Plugin& plugin,
                              const GroupRecord& r) {
  w.open("Tool");
  w.text("Name", "ktl");
  w.text("Version", toolVersion());
  w.close();
  w.open("Plugin");
  w.text("Name", plugin.name());
  w.text("Version", plugin.version());
  w.text("Description", plugin.description());
  w.text("Path", plugin.path());
  w.close();
  w.open("Reference");
  w.text("Folder", r.preparation.folder);
  w.text("Fingerprint", "sha1:" + r.preparation.fingerprint.sha1);
  // The set the folder's manifest names; null without a readable manifest.
  const ManifestCheck& manifest = r.preparation.manifest;
  w.text("Manifest", manifestStateName(manifest.state));
  for (const auto& [key, value] :
       {std::pair<const char*, const std::string*>{"Name", &manifest.manifest.name},
        {"Version", &manifest.manifest.version},
        {"MadeAt", &manifest.manifest.madeAt}}) {
    if (manifest.read) {
      w.text(key, *value);
    } else {
      w.raw().Key(key);
      w.raw().Null();
    }
  }
  w.close();
  w.open("Input");
  w.text("Path", o.input);
  w.text("Format", o.format);
  w.count("Bytes", r.inputBytes);
  w.close();
  w.open("Outputs");
  w.text("Format", o.outputFormat);
  w.raw().Key("Paths");
  w.raw().StartArray();
  for (const std::string& output : r.outputs)
    w.raw().String(output.data(), static_cast<rapidjson::SizeType>(output.size()));
  w.raw().EndArray();
  w.close();
  w.text("Mode", o.mode);
  w.count("Threads", o.threads);
  w.raw().Key("NormaliseCodes");
  w.raw().Bool(o.normaliseCodes);
}

static void writeCounts(SummaryWriter& w, const RunStats& s) {
  w.count("Spells", s.spells);
  w.count("FailedSpells", s.failedSpells);
  w.count("SpellsWithoutSpellResult", s.spellsOutputHidden);
  w.count("Episodes", s.episodes);
  w.count("FailedEpisodes", s.failedEpisodes);
  w.count("BadRecords", s.badRecords);
  w.count("UngroupedRecords", s.ungrouped);
  w.count("ErrorCount", s.errors);
  w.raw().Key("Errors");
  w.raw().StartArray();
  for (const auto& [fieldAndMessage, count] : mostFirst(s.errorsByFieldAndMessage)) {
    w.raw().StartObject();
    w.text("Field", fieldAndMessage.first);
    w.text("Message", fieldAndMessage.second);
    w.count("Count", count);
    w.raw().EndObject();
  }
  w.raw().EndArray();
  w.raw().Key("DominantServiceLines");
  w.raw().StartArray();
  for (const auto& [serviceLine, count] : mostFirst(s.dominantServiceLines)) {
    w.raw().StartObject();
    w.text("ServiceLine", serviceLine);
    w.count("Count", count);
    w.raw().EndObject();
  }
  w.raw().EndArray();
  w.open("NormalisedCodes");
  w.count("Diagnosis", s.normalised.diagnosisCodes);
  w.count("Procedure", s.normalised.procedureCodes);
  w.open("Changes");
  for (std::size_t i = 0; i < kCodeChangeCount; ++i)
    w.count(codeChangeName(static_cast<CodeChange>(i)), s.normalised.changes[i]);
  w.close();
  w.close();
  w.count("BufferRetries", s.bufferRetries);
}

static void writeTimes(SummaryWriter& w, const GroupRecord& r, const RunStats& s, int exitCode) {
  w.text("Start", r.start);
  w.text("End", r.end);
  w.raw().Key("ElapsedSeconds");
  w.raw().Double(r.seconds);
  w.raw().Key("SpellsPerSecond");
  w.raw().Double(r.seconds > 0 ? static_cast<double>(s.spells) / r.seconds : 0.0);
  w.count("PeakMemoryKiB", peakMemoryKiB());
  w.raw().Key("ExitCode");
  w.raw().Int(exitCode);
}

std::string summaryJson(const GroupOptions& options, const Plugin& plugin,
                        const GroupRecord& record, const RunStats& stats, int exitCode) {
  SummaryWriter w;
  w.raw().StartObject();
  writeSurroundings(w, options, plugin, record);
  writeCounts(w, stats);
  writeTimes(w, record, stats, exitCode);
  w.raw().EndObject();
  return w.document();
}

}  // namespace cli
}  // namespace ktl
