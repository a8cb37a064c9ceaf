// ktl group: reads spells, groups them on several threads through the plug-in and writes one
// answer per record, in input order.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/column_map.h"
#include "batch/group_plan.h"
#include "batch/group_run.h"
#include "batch/input_kind.h"
#include "ktl/commands.h"
#include "ktl/group_options.h"
#include "report/html_report.h"

namespace ktl {
namespace cli {

static const char kGroupHelp[] =
    "usage: ktl group --ref REFDIR [INPUT|-] [-o OUTPUT|-] [options]\n"
    "\n"
    "Groups every spell of INPUT (standard input when it is - or left out) with the reference\n"
    "folder REFDIR, on several threads, and writes one answer per input record in input order.\n"
    "When REFDIR holds a manifest (MANIFEST.json, written by `ktl-ref manifest`), every file\n"
    "must match it before the plug-in is prepared; the summary names the set and its version.\n"
    "\n"
    "Input formats (--format, or from INPUT's first line: a line that opens a JSON object\n"
    "is jsonl, anything else csv; an empty input goes by its name, .csv, .txt, .tsv or .psv\n"
    "in any case being csv):\n"
    "  jsonl  one JSON grouping request per line. A line that is not a request (malformed\n"
    "         JSON, a blank line) is answered in place with an \"INPUT\" error.\n"
    "  csv    an episode extract, one row per episode with a header; comma, pipe, tab or\n"
    "         semicolon delimited. Consecutive rows with the same spell key form one spell.\n"
    "         The column map says which column feeds which item (see --column-map); empty\n"
    "         fields and NA, null and - mean no value. A broken row (wrong number of fields,\n"
    "         a quote left open at the end of its line) is answered in place and ends the\n"
    "         spell before it; blank lines are skipped. A row with a blank part of its spell\n"
    "         key is a spell of its own (its errors name the blank column) and does not end\n"
    "         the spell around it. The summary says where every line went.\n"
    "         A spell key that comes back after another key would split its spell: ktl\n"
    "         remembers every key it meets (the key's length and 5 bytes of memory per spell\n"
    "         while the keys come in order, about 20 more once they do not) and refuses such\n"
    "         an extract (exit 2, no output written), naming the first keys and their lines.\n"
    "         Sort it by spell key, or give --sort, or --allow-unsorted to group consecutive\n"
    "         rows as they come (the summary then counts the keys that came back and the\n"
    "         spells they added).\n"
    "  Either may be compressed with gzip or zstd, on standard input too: ktl tells it\n"
    "  from the first bytes, whatever the name, and the progress counts compressed bytes.\n"
    "\n"
    "Outputs (--output-format, by default the input's format):\n"
    "  jsonl  the plug-in's response to each record, one per line, to OUTPUT (standard output\n"
    "         when it is - or left out).\n"
    "  csv    three files named from the prefix OUTPUT (by default INPUT's file name, in the\n"
    "         current folder, without .csv, .txt, .tsv or .psv and .gz or .zst):\n"
    "         Every row starts with record, line, mode and the spell-key columns (the\n"
    "         column map's, PROCODET and PROVSPNO by default; for JSON lines PROCODET is the\n"
    "         spell's item, else its first episode's, and PROVSPNO the spell Id).\n"
    "           OUTPUT.episodes.csv  one row per episode: spell and episode Id, success flags\n"
    "                                (the spell's empty where its mode hides it), error count\n"
    "                                and the derived items (lists joined by ';')\n"
    "           OUTPUT.spells.csv    one row per spell: Success (empty and SpellOutput\n"
    "                                \"hidden\" for a mode without spell results, such as NAC)\n"
    "                                and the spell's derived items\n"
    "           OUTPUT.errors.csv    one row per error: spell, episode, field, message, value,\n"
    "                                index, the extract column it is about, section\n"
    "  Each file (and the summary) is written under a temporary name of its own beside it,\n"
    "  NAME.partial-PID-NONCE, put on disk and renamed to NAME only when the run is complete;\n"
    "  a link is followed to its last target. The outputs and the summary are put in place\n"
    "  as one set: the earlier files are moved aside (NAME.previous-PID-NONCE), the new ones\n"
    "  renamed in, the summary last, and the earlier ones removed. A failure part-way puts\n"
    "  the earlier set back (exit 2); if even that fails, the names not restored are missing\n"
    "  and the message says where their earlier files lie (exit 3). So the names hold the\n"
    "  earlier set whole, the new set whole, or a visibly incomplete set, never a mix. Two\n"
    "  runs on one output take turns at that step. Interrupted (SIGINT, SIGTERM, SIGHUP), a\n"
    "  run removes its temporary files; killed outright, it leaves only temporary names.\n"
    "  No output may be an input: the input, standard input, the column map, the key file\n"
    "  or a reference file (standard output included, when it is a file): exit 2.\n"
    "\n"
    "Options:\n"
    "  --ref REFDIR           the folder of encrypted reference files (required); ktl adds\n"
    "                         the trailing path separator the plug-in needs when it lacks one\n"
    "  -o, --output OUTPUT    where the answers go (see above)\n"
    "  --format jsonl|csv     the input's format\n"
    "  --output-format jsonl|csv\n"
    "                         the output's format\n"
    "  --mode APC|NAC         the mode of the requests built from an extract (default APC);\n"
    "                         for JSON lines, the \"Group\" of requests that name none\n"
    "  --threads N            spells grouped at once, 1 to 1024 (default: the CPUs this\n"
    "                         process may use, by its CPU affinity and any control-group CPU\n"
    "                         quota); the output is the same whatever N is\n"
    "  --column-map FILE      the extract's column map (default: the built-in one for the\n"
    "                         usual extract names; --print-column-map shows it with its format)\n"
    "  --print-column-map     print the built-in column map and stop\n"
    "  --allow-missing-columns\n"
    "                         group even when the extract lacks the column of a single item\n"
    "                         of the mode (such as STARTAGE for Age) or every column of a list\n"
    "                         item (such as DIAG_01..DIAG_20 for Diagnosis[]); without it that\n"
    "                         is an error naming the header's nearest names. Header names\n"
    "                         that match only when case is ignored are taken, with a note.\n"
    "                         Every item the map names must be one the plug-in takes (ktl\n"
    "                         schema --ref REFDIR lists them)\n"
    "  --sort                 group an extract whose spell keys come back: its rows are\n"
    "                         sorted by spell key first (parts of digits by number), the\n"
    "                         rows of one key kept in input order, so the outputs are in key\n"
    "                         order and the summary says so. The rows past --sort-memory go\n"
    "                         to scratch files, in --temp-dir or beside the outputs, which are\n"
    "                         gone when ktl ends, however it ends\n"
    "  --sort-memory MIB      the memory ktl holds while --sort reads the rows (default 256):\n"
    "                         what it holds when the sort starts (mostly the prepared\n"
    "                         reference tables) counts against it, and the rows, their index\n"
    "                         and the scratch files' buffers take the rest, at least 16 MiB\n"
    "                         (or MIB, if less). While the sorted rows are grouped, ktl holds\n"
    "                         what it would for a sorted extract and beside it the rows, when\n"
    "                         they all fit, or else the scratch files' buffers\n"
    "  --temp-dir DIR         the folder of --sort's scratch files\n"
    "  --allow-unsorted       group an extract whose spell keys come back as it is, each run\n"
    "                         of consecutive rows a spell; the summary counts the splits\n"
    "  --normalise-codes      bring diagnosis and procedure codes into the reference lists'\n"
    "                         form first: spaces and dots removed, upper case, X filler for\n"
    "                         three-character diagnoses, dagger/asterisk marker and fifth\n"
    "                         character dropped; the summary counts the changes\n";
// After kInputReadingHelp.
static const char kGroupHelpLater[] =
    "  --summary FILE         also write the summary as JSON to FILE\n"
    "  --report FILE.html     also write the run report: one HTML page with charts and tables\n"
    "                         of the summary, readable offline (ktl report draws it again\n"
    "                         from a --summary file)\n"
    "  --key-file FILE        the file that holds the reference key; it wins over the\n"
    "                         environment, where KTL_REFERENCE_KEY (the key) wins over\n"
    "                         KTL_REFERENCE_KEY_FILE (a file). The key is never shown.\n"
    "  --no-verify            prepare without checking REFDIR against its manifest\n"
    "                         (MANIFEST.json); the summary says it was not verified\n"
    "  --quiet                print neither progress nor the summary\n";
// After pluginOptionHelp.
static const char kGroupHelpLast[] =
    "  --buffer-size BYTES    the first size of each response buffer, 1 to 1073741824\n"
    "                         (default 65536; below 256 counts as 256); a response that does\n"
    "                         not fit is asked for again in full\n"
    "\n"
    "Exit status:\n"
    "  0  every record was grouped (its data may still have validation errors, which are\n"
    "     results: see the errors and the summary)\n"
    "  1  the run finished, but some records could not be read or grouped (malformed lines,\n"
    "     broken rows, requests the plug-in could not group); each has its answer in place\n"
    "  2  failure: bad usage, a missing file, a reference folder that differs from its\n"
    "     manifest, a preparation that failed, an extract without a column the mode needs\n"
    "     or whose order splits spells, an output that could not be written or that names\n"
    "     an input; the earlier outputs are unchanged\n"
    "  3  putting the outputs in place failed part-way and could not be undone: some output\n"
    "     names are missing (the message says where their earlier files are)\n";

static const char kColumnMapFormat[] =
    "# Format: ITEM = COLUMN for a single item; ITEM[] = COLUMN, A01..A20 for a list in\n"
    "# column order; @spell-key, @episode-key, @delimiter (auto, comma, pipe, tab,\n"
    "# semicolon) and @no-value (texts that mean no value, besides the empty field).\n";

static int failGroup(const std::string& error) {
  reportError("group", error);
  return kExitFailure;
}

int runGroup(const std::vector<std::string>& args) {
  GroupOptions options;
  std::string error;
  if (!parseGroupOptions(args, &options, &error)) return failGroup(error);
  if (options.help) {
    printHelp(
        {kGroupHelp, kInputReadingHelp, kGroupHelpLater, pluginOptionHelp(25), kGroupHelpLast});
    return kExitSuccess;
  }
  if (options.printColumnMap) {
    std::fputs(kColumnMapFormat, stdout);
    std::fputs(defaultColumnMapText(), stdout);
    return kExitSuccess;
  }
  // The plan refuses what cannot run before anything is opened; the run then opens the input,
  // prepares the plug-in and opens every output before it groups a record.
  // Without --format the input's first line tells its kind.
  std::string taken;
  // (A run without --ref is refused before anything is read.)
  if (options.format.empty() && !options.ref.empty())
    options.format = detectInputFormat(options.input, &taken);
  GroupPlan plan;
  if (!planGroup(options, &plan, &error)) return failGroup(error);
  plan.inputStart = std::move(taken);
  GroupRun run(&plan, renderRunReport);
  if (!run.openInput(&error) || !run.prepare(&error) || !run.openOutputs(&error) ||
      !run.group(&error)) {
    return failGroup(error);
  }
  return run.finish();
}

}  // namespace cli
}  // namespace ktl
