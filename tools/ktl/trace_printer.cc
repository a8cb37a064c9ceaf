#include "ktl/trace_printer.h"

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <map>
#include <vector>

#include "batch/trace_text.h"
#include "text_encoding.h"
#include "util/json_limits.h"

namespace ktl {
namespace cli {

// The bounds of a trace read for its account; a plug-in's trace is a few levels deep.
constexpr JsonLimits kTraceLimits = {1u << 30, 256};
namespace {

using batch::arrayOf;
using batch::memberOf;
using batch::numberText;
using batch::textOf;
using Value = rapidjson::Value;

class Account {
 public:
  Account(bool colour, const Value* outputCodes) : colour_(colour), outputCodes_(outputCodes) {}

  // One line at depth, its pieces appended by the caller.
  Account& line(int depth) {
    if (!text_.empty()) text_.push_back('\n');
    text_.append(static_cast<std::size_t>(depth) * 2, ' ');
    return *this;
  }
  // Every piece is shown with its control bytes as symbols: a value from the request may hold
  // any byte, and none may act on the terminal.
  Account& put(std::string_view piece) {
    text_.append(terminalText(piece));
    return *this;
  }
  // piece in the colour of an outcome word.
  Account& outcome(std::string_view word) {
    const char* code = nullptr;
    if (word == "held" || word.rfind("taken", 0) == 0 || word == "decided") {
      code = "\x1b[32m";
    } else if (word == "failed") {
      code = "\x1b[31m";
    } else if (word == "not run" || word == "not a candidate" || word == "not reached" ||
               word == "key already decided") {
      code = "\x1b[2m";
    }
    if (colour_ && code != nullptr) text_.append(code);
    text_.append(terminalText(word));
    if (colour_ && code != nullptr) text_.append("\x1b[0m");
    return *this;
  }
  Account& bold(std::string_view piece) {
    if (colour_) text_.append("\x1b[1m");
    text_.append(terminalText(piece));
    if (colour_) text_.append("\x1b[0m");
    return *this;
  }
  // A service line with its output code: "CA01C (SLO008)".
  std::string lineName(std::string_view code) const {
    return batch::serviceLineName(outputCodes_, code);
  }
  std::string take() { return std::move(text_) + "\n"; }

 private:
  bool colour_;
  const Value* outputCodes_;
  std::string text_;
};

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "A (SLO1), B (SLO2) 3 times": each service line once, in order of first mention, with how
// often it came when isCounted.
std::string lineNames(const Account& account, const Value& lines, bool isCounted) {
  std::vector<std::string> order;
  std::map<std::string, std::size_t> counts;
  for (const Value& item : lines.GetArray()) {
    if (!item.IsString()) continue;
    const std::string code(item.GetString(), item.GetStringLength());
    if (counts[code]++ == 0) order.push_back(code);
  }
  std::string text;
  for (const std::string& code : order) {
    if (!text.empty()) text += ", ";
    text += account.lineName(code);
    if (isCounted && counts[code] > 1) text += " " + std::to_string(counts[code]) + " times";
  }
  return text.empty() ? "none" : text;
}

void printErrors(Account& account, int depth, const Value& errors) {
  for (const Value& error : errors.GetArray()) {
    const std::string_view field = textOf(error, "Field");
    account.line(depth).put(field.empty() ? "(the spell)" : field).put(": ");
    account.put(textOf(error, "Message"));
    const std::string_view value = textOf(error, "Value");
    if (!value.empty()) account.put(" (\"").put(value).put("\")");
    // The index counts from 0; positions, as the rules name them, from 1.
    const std::string_view index = textOf(error, "Index");
    if (!index.empty() && index.find_first_not_of("0123456789") == std::string_view::npos &&
        index.size() < 10) {
      account.put(" at position ").put(std::to_string(std::stoul(std::string(index)) + 1));
    }
  }
}

void printRuleSet(Account& account, int depth, std::string_view role, const Value& set) {
  const std::string_view name = textOf(set, "RuleSet");
  account.line(depth).put(role).put(" ").bold(name.empty() ? "(unnamed)" : name).put(": ");
  account.outcome(textOf(set, "Status"));
  int number = 0;
  for (const Value& rule : arrayOf(set, "Rules").GetArray()) {
    ++number;
    account.line(depth + 1)
        .put("rule ")
        .put(std::to_string(number))
        .put(" ")
        .put(batch::ruleText(rule))
        .put(": ")
        .outcome(textOf(rule, "Outcome"));
    const std::string values = batch::ruleValuesText(rule);
    if (!values.empty()) account.line(depth + 2).put(values);
  }
}

bool isDeciding(const Value& key) {
  const Value* decided = memberOf(key, "Decided");
  return decided != nullptr && decided->IsString();
}

void printKeys(Account& account, int depth, const Value& keys, bool brief) {
  int hidden = 0;
  for (const Value& key : keys.GetArray()) {
    if (textOf(key, "Status") == "not a candidate" || (brief && !isDeciding(key))) ++hidden;
  }
  account.line(depth).put("trigger keys: ").put(std::to_string(keys.Size())).put(" (");
  account.put(std::to_string(hidden))
      .put(brief ? " that gave no service line, not shown)"
                 : " with no candidate gate, not shown)");
  for (const Value& key : keys.GetArray()) {
    if (textOf(key, "Status") == "not a candidate" || (brief && !isDeciding(key))) continue;
    account.line(depth + 1).bold(textOf(key, "Key")).put(": ");
    if (isDeciding(key)) {
      account.outcome("decided").put(" ").bold(account.lineName(textOf(key, "Decided")));
    } else {
      account.put("no service line");
    }
    for (const Value& group : arrayOf(key, "Groups").GetArray()) {
      if (const Value* gate = memberOf(group, "Gate")) {
        printRuleSet(account, depth + 2, "gate", *gate);
      }
      for (const Value& row : arrayOf(group, "Rows").GetArray()) {
        account.line(depth + 3).put("row ").bold(account.lineName(textOf(row, "ServiceLine")));
        const std::string_view description = textOf(row, "Description");
        if (!description.empty()) account.put(" \"").put(description).put("\"");
        const Value* decidedRow = memberOf(row, "Decided");
        if (decidedRow != nullptr && decidedRow->IsBool() && decidedRow->GetBool()) {
          account.put(" (").outcome("decided").put(")");
        }
        if (const Value* rules = memberOf(row, "Rules")) {
          printRuleSet(account, depth + 4, "rules", *rules);
        }
      }
      const char* const lists[][2] = {{"NotCandidates", "rows not candidates: "},
                                      {"NotReached", "rows not reached: "},
                                      {"BehindGate", "rows behind the gate: "}};
      for (const auto& list : lists) {
        const Value& lines = arrayOf(group, list[0]);
        if (lines.Empty()) continue;
        account.line(depth + 3).put(list[1]).outcome(lineNames(account, lines, false));
      }
    }
  }
}

// The candidates' word for an outcome of the plug-in's.
std::string_view outcomeWord(std::string_view outcome) {
  if (outcome.rfind("taken", 0) == 0) return "taken";
  if (outcome == "tie: the earlier kept") return "a tie: the earlier is kept";
  if (outcome == "not in the list") return "not in the list";
  return outcome;
}

// A code of a ranking as the account names it; service lines with their output codes.
std::string rankedName(const Account& account, std::string_view code, bool isServiceLine) {
  return isServiceLine ? account.lineName(code) : std::string(code);
}

// A choice without ranks: NAC's first service line, with the output code it is given.
void printUnrankedChoice(Account& account, const Value& ranking, bool isServiceLine) {
  const std::string_view chosen = textOf(ranking, "Chosen");
  const std::string_view output = textOf(ranking, "OutputCode");
  account.bold(output.empty() || chosen.empty()
                   ? rankedName(account, chosen, isServiceLine)
                   : std::string(chosen) + " (" + std::string(output) + ")");
  if (chosen.empty()) {
    account.put(", as the episode has no service line");
  } else if (!textOf(ranking, "Rule").empty()) {
    account.put(", ").put(textOf(ranking, "Rule"));
  }
}

// The chosen candidate's value (null when none was taken), with the names of the other
// candidates that have the same value in *tied.
const Value* chosenValueOf(const Account& account, const Value& candidates, std::string_view chosen,
                           const char* valueName, bool isServiceLine,
                           std::vector<std::string>* tied) {
  const Value* chosenValue = nullptr;
  for (const Value& candidate : candidates.GetArray()) {
    if (textOf(candidate, "Code") == chosen &&
        textOf(candidate, "Outcome").rfind("taken", 0) == 0) {
      chosenValue = memberOf(candidate, valueName);
    }
  }
  for (const Value& candidate : candidates.GetArray()) {
    const Value* value = memberOf(candidate, valueName);
    if (chosenValue != nullptr && value != nullptr && value->IsInt() && chosenValue->IsInt() &&
        value->GetInt() == chosenValue->GetInt() && textOf(candidate, "Code") != chosen) {
      tied->push_back(rankedName(account, textOf(candidate, "Code"), isServiceLine));
    }
  }
  return chosenValue;
}

// "CA01C (SLO008) has the highest priority, 855, of 7 candidates", with the candidates below.
// isServiceLine: the codes are service lines (named with their output codes).
void printRanking(Account& account, int depth, const char* title, const Value& ranking,
                  const char* valueName, const char* valueWord, bool isServiceLine) {
  const Value& candidates = arrayOf(ranking, "Candidates");
  const std::string_view chosen = textOf(ranking, "Chosen");
  account.line(depth).put(title).put(": ");
  if (!candidates.IsArray() || memberOf(ranking, "Candidates") == nullptr) {
    printUnrankedChoice(account, ranking, isServiceLine);
    return;
  }
  std::vector<std::string> tied;
  const Value* chosenValue =
      chosenValueOf(account, candidates, chosen, valueName, isServiceLine, &tied);
  const std::string of = plural(candidates.Size(), "candidate", "candidates");
  if (chosen.empty()) {
    account.bold("none").put(candidates.Empty()
                                 ? std::string(", there was nothing to weigh")
                                 : ": none of " + of + " has a " + valueWord + " of 0 or more");
  } else {
    account.bold(rankedName(account, chosen, isServiceLine))
        .put(" has the highest ")
        .put(valueWord)
        .put(", ")
        .put(numberText(chosenValue))
        .put(", of ")
        .put(of);
    if (!tied.empty()) {
      account.put("; tied with ");
      for (std::size_t i = 0; i < tied.size(); ++i) account.put(i == 0 ? "" : ", ").put(tied[i]);
      account.put(", it came first and is kept");
    }
  }
  for (const Value& candidate : candidates.GetArray()) {
    const Value* value = memberOf(candidate, valueName);
    account.line(depth + 1)
        .put(rankedName(account, textOf(candidate, "Code"), isServiceLine))
        .put(": ");
    if (value != nullptr && value->IsInt()) {
      account.put(valueWord).put(" ").put(numberText(value)).put(", ");
    }
    account.outcome(outcomeWord(textOf(candidate, "Outcome")));
  }
}

// npocCode: the response's NPoC of the record, shown when the trace has none.
void printNpoc(Account& account, int depth, const Value* npoc) {
  if (npoc == nullptr || !npoc->IsObject()) return;
  const std::string_view serviceLine = textOf(*npoc, "ServiceLine");
  account.line(depth).put("NPoC: ");
  if (serviceLine.empty()) {
    account.bold("none").put(", as there is no dominant service line");
    return;
  }
  const Value* value = memberOf(*npoc, "Npoc");
  if (value != nullptr && value->IsString()) {
    account.bold(value->GetString()).put(", of ").put(account.lineName(serviceLine));
  } else {
    account.bold("none")
        .put(": ")
        .put(account.lineName(serviceLine))
        .put(" has no NPoC in the table");
  }
}

void printEpisode(Account& account, const Value& episode, std::size_t count, bool brief) {
  const Value* index = memberOf(episode, "Episode");
  const std::string number =
      index != nullptr && index->IsUint64() ? std::to_string(index->GetUint64() + 1) : "?";
  account.line(0).bold("episode " + number + " of " + std::to_string(count));
  if (!textOf(episode, "Id").empty()) account.put(" (Id ").put(textOf(episode, "Id")).put(")");
  const Value* success = memberOf(episode, "Success");
  account.put(": ").outcome(
      success != nullptr && success->IsBool() && success->GetBool() ? "held" : "failed");
  const Value* validation = memberOf(episode, "Validation");
  if (validation != nullptr) {
    const Value* passed = memberOf(*validation, "Passed");
    const bool isPassed = passed != nullptr && passed->IsBool() && passed->GetBool();
    account.line(1).put("validation: ").outcome(isPassed ? "held" : "failed");
    printErrors(account, 2, arrayOf(*validation, "Failures"));
    if (!isPassed) return;
  }
  if (const Value* procedure = memberOf(episode, "DominantProcedure")) {
    printRanking(account, 1, "dominant procedure", *procedure, "Rank", "rank", false);
  }
  printKeys(account, 1, arrayOf(episode, "TriggerKeys"), brief);
  const Value& ruleErrors = arrayOf(episode, "RuleErrors");
  if (!ruleErrors.Empty()) {
    account.line(1).put("errors of rule evaluation:");
    printErrors(account, 2, ruleErrors);
  }
  account.line(1)
      .put("service lines: ")
      .bold(lineNames(account, arrayOf(episode, "ServiceLines"), true));
  if (const Value* dominant = memberOf(episode, "DominantServiceLine")) {
    printRanking(account, 1, "dominant service line", *dominant, "Priority", "priority", true);
  }
  printNpoc(account, 1, memberOf(episode, "Npoc"));
}

// "spell RY6:100003 (APC, line 12)".
void printSubject(Account& account, const Value& response, const Value& trace,
                  const TraceSubject& subject) {
  std::string name = subject.key;
  const std::string_view id = textOf(response, "Id");
  if (name.empty()) name = std::string(id);
  account.line(0).bold("spell ").bold(name.empty() ? "(no Id)" : name).put(" (");
  account.put(textOf(trace, "Mode").empty() ? "no mode" : textOf(trace, "Mode"));
  const bool isIdInKey = subject.key.size() > id.size() &&
                         subject.key.compare(subject.key.size() - id.size(), id.size(), id) == 0 &&
                         subject.key[subject.key.size() - id.size() - 1] == ':';
  if (!subject.key.empty() && !id.empty() && id != subject.key && !isIdInKey) {
    account.put(", Id ").put(id);
  }
  if (subject.line > 0) account.put(", line ").put(std::to_string(subject.line));
  account.put(")");
  // The trace names the spell's dominant service line before its output code replaced it.
  std::string dominant(textOf(response, "DominantServiceLine"));
  const Value* spell = memberOf(trace, "Spell");
  const Value* chosen = spell == nullptr ? nullptr : memberOf(*spell, "DominantServiceLine");
  if (chosen != nullptr && !textOf(*chosen, "Chosen").empty()) {
    dominant = account.lineName(textOf(*chosen, "Chosen"));
  }
  if (!dominant.empty()) {
    account.put(": dominant service line ").bold(dominant);
    const std::string_view npoc = textOf(response, "DominantNpoc");
    account.put(", NPoC ").bold(npoc.empty() ? "none" : npoc);
  }
}

}  // namespace

bool formatTrace(std::string_view answer, TraceStyle style, const TraceSubject& subject,
                 std::string* text, std::string* error) {
  rapidjson::Document document;
  // The trace is read within bounds (and shown through terminal-safe text) whatever it holds.
  std::string problem;
  if (!parseJsonWithin(answer, kTraceLimits, &document, &problem)) {
    *error = "the plug-in's answer cannot be read: " + problem;
    return false;
  }
  const Value* response = document.HasParseError() ? nullptr : memberOf(document, "Response");
  const Value* trace = document.HasParseError() ? nullptr : memberOf(document, "Trace");
  if (response == nullptr || trace == nullptr || !trace->IsObject()) {
    *error = "the plug-in's answer is not a trace";
    return false;
  }
  Account account(style.colour, memberOf(*trace, "OutputCodes"));
  if (!textOf(*trace, "Problem").empty()) {
    account.line(0).put("not grouped: ").outcome("failed").put(": ").put(textOf(*trace, "Problem"));
  } else {
    printSubject(account, *response, *trace, subject);
    const Value& episodes = arrayOf(*trace, "Episodes");
    const std::size_t count =
        std::max<std::size_t>(arrayOf(*response, "Episodes").Size(), episodes.Size());
    for (const Value& episode : episodes.GetArray()) {
      printEpisode(account, episode, count, style.brief);
    }
    if (const Value* spell = memberOf(*trace, "Spell")) {
      account.line(0).bold("spell");
      if (const Value* dominant = memberOf(*spell, "DominantServiceLine")) {
        printRanking(account, 1, "dominant service line", *dominant, "Priority", "priority", true);
      }
      printNpoc(account, 1, memberOf(*spell, "Npoc"));
    }
  }
  rapidjson::StringBuffer compact;
  rapidjson::Writer<rapidjson::StringBuffer> writer(compact);
  response->Accept(writer);
  account.line(0).bold("response: ").put(compact.GetString());
  *text = account.take();
  return true;
}

}  // namespace cli
}  // namespace ktl
