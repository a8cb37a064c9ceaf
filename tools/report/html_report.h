// The run report: one self-contained HTML page with inline CSS and inline SVG charts, no
// script and nothing fetched, drawn from a run's summary document as `ktl group --summary`
// writes it, so an earlier run's summary gives the same page.
#ifndef TOOLS_REPORT_HTML_REPORT_H_
#define TOOLS_REPORT_HTML_REPORT_H_

#include <rapidjson/fwd.h>

#include <string>
#include <string_view>

#include "util/json_limits.h"

namespace ktl {
namespace report {

// The page for a summary. A part whose members the summary lacks (an older summary, say) is
// left out; every text from the summary is escaped, so no value can become markup. Any further
// numeric member of "SpellsByOutcome" shows as an outcome of its own.
std::string renderRunReport(const rapidjson::Value& summary);

// What a summary read from outside may be: far above what a run writes (a few kinds of error
// lists and tables, five levels deep, some megabytes at most).
inline constexpr JsonLimits kSummaryLimits = {256u << 20, 64};

// The page for summary JSON text. False, with the reason in *error, when the text is not the
// JSON summary of a ktl group run or passes kSummaryLimits.
bool renderRunReport(std::string_view summaryJson, std::string* page, std::string* error);

// Parses summary JSON text and writes its page to path ("-" for standard output) under a
// temporary name renamed when complete. False with the reason in *error.
bool writeRunReport(std::string_view summaryJson, const std::string& path, std::string* error);

// The page of a `ktl impact` run from its summary (PREFIX.summary.json): the two sets by name
// and version, the changed dominant service lines, the service lines gained and lost, what
// changed in the reference data behind the commonest changes and, for their spells, where the
// walks part with the command that explains each under both sets. The same style and rules as
// the run report's page.
std::string renderImpactReport(const rapidjson::Value& summary);
// False, with the reason, when the text is not the summary of an impact run.
bool renderImpactReport(std::string_view summaryJson, std::string* page, std::string* error);
bool writeImpactReport(std::string_view summaryJson, const std::string& path, std::string* error);

}  // namespace report
}  // namespace ktl

#endif  // TOOLS_REPORT_HTML_REPORT_H_
