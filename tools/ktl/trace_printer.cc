#include "ktl/trace_printer.h"

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "text_encoding.h"
#include "util/json_limits.h"

namespace ktl {
namespace cli {

// The bounds of a trace read for its account; a plug-in's trace is a few levels deep.
constexpr JsonLimits kTraceLimits = {1u << 30, 256};
namespace {

using Value = rapidjson::Value;

class Account {
 public:
  explicit Account(bool colour) : colour_(colour) {}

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
  std::string take() { return std::move(text_) + "\n"; }

 private:
  bool colour_;
  std::string text_;
};

std::string_view textOf(const Value& object, const char* name) {
  if (!object.IsObject()) return {};
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return {it->value.GetString(), it->value.GetStringLength()};
}

const Value* memberOf(const Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

const Value& arrayOf(const Value& object, const char* name) {
  static const Value kEmpty(rapidjson::kArrayType);
  const Value* value = memberOf(object, name);
  return value != nullptr && value->IsArray() ? *value : kEmpty;
}

std::string numberText(const Value* value) {
  if (value == nullptr || !value->IsInt()) return "-";
  return std::to_string(value->GetInt());
}

std::string joinedTexts(const Value& array) {
  std::string text;
  for (const Value& item : array.GetArray()) {
    if (!item.IsString()) continue;
    if (!text.empty()) text += ", ";
    text += item.GetString();
  }
  return text.empty() ? "none" : text;
}

void printErrors(Account& account, int depth, const Value& errors) {
  for (const Value& error : errors.GetArray()) {
    account.line(depth).put(textOf(error, "Field")).put(": ").put(textOf(error, "Message"));
    const std::string_view value = textOf(error, "Value");
    if (!value.empty()) account.put(" (\"").put(value).put("\")");
  }
}

void printRuleSet(Account& account, int depth, std::string_view role, const Value& set) {
  account.line(depth).put(role).put(" ").bold(textOf(set, "RuleSet")).put(": ");
  account.outcome(textOf(set, "Status"));
  int number = 0;
  for (const Value& rule : arrayOf(set, "Rules").GetArray()) {
    ++number;
    account.line(depth + 1)
        .put("rule ")
        .put(std::to_string(number))
        .put(" ")
        .put(textOf(rule, "Type"));
    if (!textOf(rule, "Item").empty()) account.put(" ").put(textOf(rule, "Item"));
    account.put(" [")
        .put(numberText(memberOf(rule, "From")))
        .put("..")
        .put(numberText(memberOf(rule, "To")))
        .put("]");
    const Value* threshold = memberOf(rule, "Threshold");
    if (threshold != nullptr && threshold->IsInt() && threshold->GetInt() != 0) {
      account.put(" threshold ").put(numberText(threshold));
    }
    if (!textOf(rule, "List").empty()) account.put(" in ").put(textOf(rule, "List"));
    account.put(": ").outcome(textOf(rule, "Outcome"));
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
    const Value* decided = memberOf(key, "Decided");
    if (decided != nullptr && decided->IsString()) {
      account.outcome("decided").put(" ").bold(decided->GetString());
    } else {
      account.put("no service line");
    }
    for (const Value& group : arrayOf(key, "Groups").GetArray()) {
      if (const Value* gate = memberOf(group, "Gate"))
        printRuleSet(account, depth + 2, "gate", *gate);
      for (const Value& row : arrayOf(group, "Rows").GetArray()) {
        account.line(depth + 3).put("row ").bold(textOf(row, "ServiceLine"));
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
        account.line(depth + 3).put(list[1]).outcome(joinedTexts(lines));
      }
    }
  }
}

void printRanking(Account& account, int depth, const char* title, const Value& ranking,
                  const char* valueName) {
  account.line(depth).put(title).put(": ");
  const std::string_view chosen = textOf(ranking, "Chosen");
  account.bold(chosen.empty() ? std::string_view("none") : chosen);
  if (!textOf(ranking, "Rule").empty()) account.put(" (").put(textOf(ranking, "Rule")).put(")");
  for (const Value& candidate : arrayOf(ranking, "Candidates").GetArray()) {
    account.line(depth + 1)
        .put(textOf(candidate, "Code"))
        .put(" ")
        .put(valueName)
        .put(" ")
        .put(numberText(memberOf(candidate, valueName)))
        .put(": ")
        .outcome(textOf(candidate, "Outcome"));
  }
}

void printNpoc(Account& account, int depth, const Value* npoc) {
  if (npoc == nullptr || !npoc->IsObject()) return;
  account.line(depth).put("NPoC of ").put(textOf(*npoc, "ServiceLine")).put(": ");
  const Value* value = memberOf(*npoc, "Npoc");
  account.bold(value != nullptr && value->IsString() ? value->GetString() : "none (not mapped)");
}

void printEpisode(Account& account, const Value& episode, bool brief) {
  account.line(0).bold("episode ").bold(numberText(memberOf(episode, "Episode")));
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
    printRanking(account, 1, "dominant procedure", *procedure, "Rank");
  }
  printKeys(account, 1, arrayOf(episode, "TriggerKeys"), brief);
  const Value& ruleErrors = arrayOf(episode, "RuleErrors");
  if (!ruleErrors.Empty()) {
    account.line(1).put("errors of rule evaluation:");
    printErrors(account, 2, ruleErrors);
  }
  account.line(1).put("service lines: ").bold(joinedTexts(arrayOf(episode, "ServiceLines")));
  if (const Value* dominant = memberOf(episode, "DominantServiceLine")) {
    printRanking(account, 1, "dominant service line", *dominant, "Priority");
  }
  printNpoc(account, 1, memberOf(episode, "Npoc"));
}

}  // namespace

bool formatTrace(std::string_view answer, TraceStyle style, std::string* text, std::string* error) {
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
  Account account(style.colour);
  if (!textOf(*trace, "Problem").empty()) {
    account.line(0).put("not grouped: ").outcome("failed").put(": ").put(textOf(*trace, "Problem"));
  } else {
    account.line(0).bold("spell ").bold(textOf(*response, "Id")).put(" (");
    account.put(textOf(*trace, "Mode")).put(")");
    for (const Value& episode : arrayOf(*trace, "Episodes").GetArray()) {
      printEpisode(account, episode, style.brief);
    }
    if (const Value* spell = memberOf(*trace, "Spell")) {
      account.line(0).bold("spell");
      if (const Value* dominant = memberOf(*spell, "DominantServiceLine")) {
        printRanking(account, 1, "dominant service line", *dominant, "Priority");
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
