#include "batch/group_summary.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "batch/plugin_loader.h"
#include "batch/progress.h"
#include "batch/run_outcome.h"
#include "platform.h"
#include "text_encoding.h"

namespace ktl {
namespace batch {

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
  t += "  input        " + shownPath(o.input, "standard input") + " (" + o.format + ", " +
       (r.compression == Compression::None ? "" : std::string(compressionName(r.compression)) + ", ") +
       o.inputEncoding + ")\n";
  return t;
}

static std::string counted(std::uint64_t count, const char* one, const char* many) {
  return withSeparators(count) + " " + (count == 1 ? one : many);
}

std::string splitSpellsText(const KeyOrder& order) {
  std::string t = counted(order.keysReturned, "spell key", "spell keys") +
                  " came back after other keys, adding " +
                  counted(order.spellsAdded, "spell", "spells");
  constexpr std::size_t kNamed = 3;
  for (std::size_t i = 0; i < order.examples.size() && i < kNamed; ++i) {
    const SplitSpell& split = order.examples[i];
    t += (i == 0 ? " (" : "; ") + split.key + " at line " + std::to_string(split.firstLine) +
         ", again at line " + std::to_string(split.lineAgain);
  }
  if (!order.examples.empty()) t += order.spellsAdded > kNamed ? "; ...)" : ")";
  return t;
}

std::string keyOrderNote(const KeyOrder& order) {
  if (order.sorted) {
    return "the rows were sorted by spell key before grouping (--sort), so the outputs are in "
           "key order" +
           (order.spellsAdded == 0
                ? std::string(", and in input order no spell key came back")
                : "; in input order " + splitSpellsText(order));
  }
  if (order.spellsAdded == 0) return std::string();
  return "spells split: " + splitSpellsText(order) +
         "; they were grouped as the consecutive rows came (--allow-unsorted)";
}

static std::string normalisedText(const NormaliseCounts& counts);

// The label the terminal puts before a note of kind.
static const char* noteLabel(const std::string& kind) {
  if (kind == "invalid-utf8") return "encoding";
  if (kind == "normalising-would-fix") return "hint";
  if (kind == "normalised-codes") return "normalised";
  return "note";
}

std::vector<RunNote> runNotes(const GroupPlan& plan, const GroupRecord& r, const RunStats& s) {
  std::vector<RunNote> notes = r.notes;
  if (r.invalidUtf8Bytes > 0) {
    notes.push_back({"invalid-utf8", counted(r.invalidUtf8Bytes, "byte", "bytes") +
                                         " of the input not UTF-8; the CSV outputs and this "
                                         "summary show each as U+FFFD (is it --input-encoding "
                                         "latin-1 or cp1252?)"});
  }
  if (plan.csvIn && r.keyOrder.blankKeyRows > 0) {
    notes.push_back({"blank-spell-key",
                     counted(r.keyOrder.blankKeyRows, "row has", "rows have") +
                         " a blank part of the spell key, each grouped as a spell of its own "
                         "(first at line " + std::to_string(r.keyOrder.firstBlankKeyLine) +
                         ", blank " + r.keyOrder.blankKeyColumn + ")"});
  }
  const std::string order = plan.csvIn ? keyOrderNote(r.keyOrder) : std::string();
  if (!order.empty()) notes.push_back({r.keyOrder.sorted ? "sorted-by-key" : "split-spells", order});
  if (plan.options.normaliseCodes) notes.push_back({"normalised-codes", normalisedText(s.normalised)});
  if (s.episodesFixableByNormalising > 0 && !plan.options.normaliseCodes) {
    notes.push_back({"normalising-would-fix",
                     withSeparators(s.episodesFixableByNormalising) +
                         " failed episodes have errors only in codes written in another form "
                         "(such as I21.9 or k40.1); rerun with --normalise-codes to bring them "
                         "into the reference form"});
  }
  return notes;
}

// Where the input's lines went, and what in them was not UTF-8.
static std::string linesText(const GroupPlan& plan, const GroupRecord& r) {
  const LineCounts& l = r.lines;
  std::string t = "  lines        " + withSeparators(l.total()) + " read";
  if (plan.csvIn) {
    t += ": " + withSeparators(l.header) + " header, " + withSeparators(l.inRows) +
         " in rows grouped, " + withSeparators(l.inBrokenRecords) + " in broken rows, " +
         withSeparators(l.blank) + " blank (skipped)";
  }
  t += "\n";
  return t;
}

static std::string notesText(const std::vector<RunNote>& notes) {
  std::string t;
  char label[16];
  for (const RunNote& note : notes) {
    std::snprintf(label, sizeof label, "  %-13s", noteLabel(note.kind));
    t += label + note.text + "\n";
  }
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
  std::string t = withSeparators(counts.diagnosisCodes) + " diagnosis and " +
                  withSeparators(counts.procedureCodes) + " procedure codes normalised";
  std::string parts;
  for (std::size_t i = 0; i < kCodeChangeCount; ++i) {
    if (counts.changes[i] == 0) continue;
    parts += (parts.empty() ? "" : ", ") + withSeparators(counts.changes[i]) + " " +
             codeChangeName(static_cast<CodeChange>(i));
  }
  return t + (parts.empty() ? "" : " (" + parts + ")");
}

constexpr std::size_t kErrorsShown = 15;
constexpr std::size_t kServiceLinesShown = 10;

static std::string errorsText(const RunStats& s) {
  if (s.errorsByFieldAndMessage.empty()) return std::string();
  std::string t = "  errors       " + withSeparators(s.errors) + ", by field and message:\n";
  const auto ranked = mostFirst(s.errorsByFieldAndMessage);
  char line[512];
  for (std::size_t i = 0; i < ranked.size() && i < kErrorsShown; ++i) {
    const ErrorKind& kind = ranked[i].second;
    // Fields, messages and service lines may carry the input's or the set's bytes: shown
    // with their control bytes as symbols.
    std::snprintf(line, sizeof line, "    %10s  %-12s %s", withSeparators(kind.count).c_str(),
                  terminalText(ranked[i].first.first).c_str(),
                  terminalText(ranked[i].first.second).c_str());
    t += line;
    if (!kind.lines.empty()) t += " (first at line " + std::to_string(kind.lines.front()) + ")";
    t += "\n";
  }
  std::uint64_t moreErrors = s.errorsOfUncountedKinds;
  for (std::size_t i = kErrorsShown; i < ranked.size(); ++i) moreErrors += ranked[i].second.count;
  if (moreErrors > 0) {
    const std::size_t more = ranked.size() > kErrorsShown ? ranked.size() - kErrorsShown : 0;
    // Kinds met once the table was full are not told apart: there are more of them than shown.
    t += "    ... and " + withSeparators(moreErrors) +
         (moreErrors == 1 ? " more error" : " more errors") + " of " +
         (s.errorsOfUncountedKinds > 0 ? "more than " : "") + withSeparators(more) +
         (more == 1 && s.errorsOfUncountedKinds == 0 ? " other kind\n" : " other kinds\n");
  }
  return t;
}

static std::string serviceLinesText(const RunStats& s) {
  if (s.dominantServiceLines.empty() && s.spellsWithoutServiceLine == 0) return std::string();
  std::string t = "  dominant service lines, most frequent first:\n";
  const auto ranked = mostFirst(s.dominantServiceLines);
  char line[512];
  for (std::size_t i = 0; i < ranked.size() && i < kServiceLinesShown; ++i) {
    std::snprintf(line, sizeof line, "    %10s  %s\n", withSeparators(ranked[i].second).c_str(),
                  terminalText(ranked[i].first).c_str());
    t += line;
  }
  if (ranked.size() > kServiceLinesShown)
    t += "    ... and " + std::to_string(ranked.size() - kServiceLinesShown) + " more\n";
  if (s.spellsWithoutServiceLine > 0) {
    std::snprintf(line, sizeof line,
                  "    %10s  (none: grouped spells without a dominant service line)\n",
                  withSeparators(s.spellsWithoutServiceLine).c_str());
    t += line;
  }
  return t;
}

std::string summaryText(const GroupPlan& plan, const Plugin& plugin, const GroupRecord& record,
                        const RunStats& stats) {
  const GroupOptions& options = plan.options;
  std::string t = countsText(options, record, stats) + linesText(plan, record) +
                  notesText(runNotes(plan, record, stats)) + surroundingsText(plugin, record);
  t += errorsText(stats) + serviceLinesText(stats);
  repairUtf8(&t);
  return t;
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
  // key: an array of one object for each item of [first, last), whose members writeMembers
  // writes.
  template <typename Iterator, typename WriteMembers>
  void objects(const char* key, Iterator first, Iterator last, WriteMembers writeMembers) {
    w_.Key(key);
    w_.StartArray();
    for (; first != last; ++first) {
      w_.StartObject();
      writeMembers(*first);
      w_.EndObject();
    }
    w_.EndArray();
  }
  rapidjson::PrettyWriter<rapidjson::StringBuffer>& raw() { return w_; }
  std::string document() const { return std::string(text_.GetString(), text_.GetSize()) + "\n"; }

 private:
  rapidjson::StringBuffer text_;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w_;
};

}  // namespace

// The reference files in load order, each with its size and SHA-1.
static void writeReferenceFiles(SummaryWriter& w, const ReferenceFingerprint& fingerprint) {
  w.objects("Files", fingerprint.files.begin(), fingerprint.files.end(),
            [&](const ReferenceFile& file) {
              w.text("Name", file.name);
              w.count("Bytes", file.bytes);
              w.text("Sha1", file.sha1);
            });
}

// The outputs kept, with the rows each holds besides a header: the episode, spell and error
// files, or one answer per record.
static void writeOutputFiles(SummaryWriter& w, const GroupOptions& o, const GroupRecord& r,
                             const RunStats& s) {
  const std::uint64_t rows[] = {o.outputFormat == "csv" ? s.episodes : s.spells, s.spells,
                                s.errors};
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (std::size_t i = 0; i < r.outputs.size() && i < std::size(rows); ++i)
    files.push_back({r.outputs[i], rows[i]});
  w.objects("Files", files.begin(), files.end(), [&](const auto& file) {
    w.text("Path", file.first);
    w.count("Records", file.second);
  });
}

static void writeToolAndPlugin(SummaryWriter& w, const Plugin& plugin) {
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
}

static void writeReference(SummaryWriter& w, const GroupRecord& r) {
  w.open("Reference");
  w.text("Folder", r.preparation.folder);
  w.text("Fingerprint", "sha1:" + r.preparation.fingerprint.sha1);
  writeReferenceFiles(w, r.preparation.fingerprint);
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
}

// How the extract's spell keys came, and the spells split where a key came back.
static void writeSpellOrder(SummaryWriter& w, const KeyOrder& order) {
  w.open("SpellOrder");
  w.raw().Key("Sorted");
  w.raw().Bool(order.sorted);
  w.count("KeysReturned", order.keysReturned);
  w.count("SpellsAdded", order.spellsAdded);
  w.objects("Examples", order.examples.begin(), order.examples.end(),
            [&](const SplitSpell& split) {
              w.text("Key", split.key);
              w.count("FirstLine", split.firstLine);
              w.count("LineAgain", split.lineAgain);
            });
  w.close();
}

static void writeNotes(SummaryWriter& w, const std::vector<RunNote>& notes) {
  w.objects("Notes", notes.begin(), notes.end(), [&](const RunNote& note) {
    w.text("Kind", note.kind);
    w.text("Text", note.text);
  });
}

static void writeInput(SummaryWriter& w, const GroupOptions& o, const GroupRecord& r,
                       const RunStats& s) {
  w.open("Input");
  w.text("Path", o.input);
  w.text("Format", o.format);
  w.text("Encoding", o.inputEncoding);
  w.count("Bytes", r.inputBytes);
  w.text("Compression", compressionName(r.compression));
  w.count("CompressedBytes", r.compression == Compression::None ? 0 : r.compressedBytes);
  w.count("Records", s.spells);
  w.count("InvalidUtf8Bytes", r.invalidUtf8Bytes);
  w.open("Lines");
  w.count("Read", r.lines.total());
  w.count("Header", r.lines.header);
  w.count("InRowsGrouped", r.lines.inRows);
  w.count("InBrokenRows", r.lines.inBrokenRecords);
  w.count("Blank", r.lines.blank);
  w.close();
  w.open("SpellKeyOrder");
  w.text("Order", r.keyOrder.descending ? "descending" : "ascending");
  w.count("AgainstOrder", r.keyOrder.againstOrder);
  w.count("FirstLineAgainstOrder", r.keyOrder.firstLine);
  w.text("Note", keyOrderNote(r.keyOrder));
  w.close();
  w.close();
}

static void writeSurroundings(SummaryWriter& w, const GroupOptions& o, const Plugin& plugin,
                              const GroupRecord& r, const RunStats& s) {
  writeToolAndPlugin(w, plugin);
  writeReference(w, r);
  writeInput(w, o, r, s);
  w.open("Outputs");
  w.text("Format", o.outputFormat);
  w.raw().Key("Paths");
  w.raw().StartArray();
  for (const std::string& output : r.outputs)
    w.raw().String(output.data(), static_cast<rapidjson::SizeType>(output.size()));
  w.raw().EndArray();
  writeOutputFiles(w, o, r, s);
  w.close();
  w.text("Mode", o.mode);
  w.count("Threads", o.threads);
  w.raw().Key("NormaliseCodes");
  w.raw().Bool(o.normaliseCodes);
  if (o.format == "csv") w.text("ColumnMap", o.columnMap.empty() ? "built-in" : o.columnMap);
}

// The commonest kinds of error, then a count of the rest.
static void writeErrorKinds(SummaryWriter& w, const RunStats& s) {
  const auto ranked = mostFirst(s.errorsByFieldAndMessage);
  const auto listedEnd =
      ranked.begin() + static_cast<std::ptrdiff_t>(std::min(ranked.size(), kErrorKindsListed));
  w.objects("Errors", ranked.begin(), listedEnd, [&](const auto& entry) {
    const auto& [fieldAndMessage, kind] = entry;
    w.text("Field", fieldAndMessage.first);
    w.text("Message", fieldAndMessage.second);
    w.count("Count", kind.count);
    w.raw().Key("Lines");
    w.raw().StartArray();
    for (std::uint64_t line : kind.lines) w.raw().Uint64(line);
    w.raw().EndArray();
    writeErrorKindDetail(s.breakdown, fieldAndMessage, &w.raw());
  });
  std::uint64_t moreErrors = s.errorsOfUncountedKinds;
  for (auto it = listedEnd; it != ranked.end(); ++it) moreErrors += it->second.count;
  // Kinds past the list, and errors of kinds met once the run had counted its most kinds.
  w.open("MoreErrors");
  w.count("Kinds", ranked.size() > kErrorKindsListed ? ranked.size() - kErrorKindsListed : 0);
  w.raw().Key("KindsUncounted");
  w.raw().Bool(s.errorsOfUncountedKinds > 0);
  w.count("Count", moreErrors);
  w.close();
}

static void writeDominantServiceLines(SummaryWriter& w, const RunStats& s) {
  const auto ranked = mostFirst(s.dominantServiceLines);
  w.objects("DominantServiceLines", ranked.begin(), ranked.end(), [&](const auto& entry) {
    w.text("ServiceLine", entry.first);
    w.count("Count", entry.second);
  });
}

static void writeNormalisedCodes(SummaryWriter& w, const RunStats& s) {
  w.open("NormalisedCodes");
  w.count("Diagnosis", s.normalised.diagnosisCodes);
  w.count("Procedure", s.normalised.procedureCodes);
  w.open("Changes");
  for (std::size_t i = 0; i < kCodeChangeCount; ++i)
    w.count(codeChangeName(static_cast<CodeChange>(i)), s.normalised.changes[i]);
  w.close();
  w.close();
}

static void writeCounts(SummaryWriter& w, const RunStats& s) {
  w.count("Spells", s.spells);
  w.count("FailedSpells", s.failedSpells);
  w.count("SpellsWithoutSpellResult", s.spellsOutputHidden);
  w.count("GroupedSpells", s.groupedSpells);
  w.count("SpellsWithoutServiceLine", s.spellsWithoutServiceLine);
  w.count("Episodes", s.episodes);
  w.count("FailedEpisodes", s.failedEpisodes);
  w.count("SpellsWithFailedEpisode", s.spellsWithFailedEpisode);
  w.count("EpisodesFixableByNormalising", s.episodesFixableByNormalising);
  w.count("BadRecords", s.badRecords);
  w.count("UngroupedRecords", s.ungrouped);
  w.count("ErrorCount", s.errors);
  writeErrorKinds(w, s);
  writeBreakdown(s.breakdown, &w.raw());
  writeDominantServiceLines(w, s);
  writeNormalisedCodes(w, s);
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

std::string summaryJson(const GroupPlan& plan, const Plugin& plugin, const GroupRecord& record,
                        const RunStats& stats, int exitCode) {
  const GroupOptions& options = plan.options;
  SummaryWriter w;
  w.raw().StartObject();
  writeSurroundings(w, options, plugin, record, stats);
  writeNotes(w, runNotes(plan, record, stats));
  writeSpellOrder(w, record.keyOrder);
  writeCounts(w, stats);
  writeTimes(w, record, stats, exitCode);
  w.raw().EndObject();
  // Texts from the input (paths, Ids in messages) pass through as they came; rapidjson writes
  // their bytes unescaped, so repairing the document repairs them.
  std::string document = w.document();
  repairUtf8(&document);
  return document;
}

}  // namespace batch
}  // namespace ktl
