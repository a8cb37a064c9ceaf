#include "batch/spell_comparison.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>
#include <set>

#include "batch/trace_text.h"
#include "util/json_limits.h"

namespace ktl {
namespace batch {
namespace {

using Document = rapidjson::Document;

std::string text(std::string_view view) { return std::string(view); }
std::string orNoneText(const std::string& code) { return code.empty() ? "none" : code; }

// The outcome of a rule set or rule, as the trace words it.
std::string statusOf(const JsonValue& set) { return text(textOf(set, "Status")); }

// A row's outcome in a group: evaluated ("held"/"failed"), or why it was not.
struct RowState {
  std::string outcome;
  const JsonValue* row = nullptr;  // the evaluated row, or null
};

// The rows of a group by service line, the first of each service line.
std::map<std::string, RowState> rowsOf(const JsonValue& group, std::vector<std::string>* order) {
  std::map<std::string, RowState> rows;
  const auto add = [&](const std::string& line, RowState state) {
    if (rows.emplace(line, state).second) order->push_back(line);
  };
  for (const JsonValue& row : arrayOf(group, "Rows").GetArray()) {
    const JsonValue* rules = memberOf(row, "Rules");
    add(text(textOf(row, "ServiceLine")),
        {rules == nullptr ? std::string("held") : statusOf(*rules), &row});
  }
  const char* const lists[][2] = {{"NotCandidates", "not a candidate"},
                                  {"NotReached", "not reached"},
                                  {"BehindGate", "behind the gate"}};
  for (const auto& list : lists) {
    for (const JsonValue& line : arrayOf(group, list[0]).GetArray()) {
      if (line.IsString()) add(line.GetString(), {list[1], nullptr});
    }
  }
  return rows;
}

std::string keyOutcome(const JsonValue& key) {
  const JsonValue* decided = memberOf(key, "Decided");
  if (decided != nullptr && decided->IsString())
    return std::string("decided ") + decided->GetString();
  if (textOf(key, "Status") == "not a candidate") return "not a candidate";
  return "no service line";
}

// The change in the list behind two evaluations of one rule definition, from the values each
// read: "list Weights: code D5 value 3 -> 2", in ktl-ref diff's words.
std::vector<std::string> listChanges(const JsonValue& before, const JsonValue& after) {
  std::vector<std::string> changes;
  const std::string list(textOf(before, "List"));
  const JsonValue* a = memberOf(before, "Values");
  const JsonValue* b = memberOf(after, "Values");
  if (a == nullptr || b == nullptr) return changes;
  const auto describe = [&](const std::string& code, const JsonValue* x, const JsonValue* y) {
    const bool inX = x != nullptr && x->IsInt64();
    const bool inY = y != nullptr && y->IsInt64();
    if (inX == inY && (!inX || x->GetInt64() == y->GetInt64())) return;
    std::string line = "list " + list + ": code ";
    if (!inX) {
      line += "added: " + code + " (" + std::to_string(y->GetInt64()) + ")";
    } else if (!inY) {
      line += "removed: " + code;
    } else {
      line +=
          code + " value " + std::to_string(x->GetInt64()) + " -> " + std::to_string(y->GetInt64());
    }
    if (std::find(changes.begin(), changes.end(), line) == changes.end()) changes.push_back(line);
  };
  if (memberOf(*a, "Value") != nullptr && textOf(*a, "Value") == textOf(*b, "Value")) {
    describe(text(textOf(*a, "Value")), memberOf(*a, "ListValue"), memberOf(*b, "ListValue"));
  }
  for (const char* codesName : {"Codes", "OldCodes"}) {
    std::map<std::string, const JsonValue*> after_codes;
    for (const JsonValue& code : arrayOf(*b, codesName).GetArray()) {
      after_codes.emplace(text(textOf(code, "Code")), memberOf(code, "ListValue"));
    }
    for (const JsonValue& code : arrayOf(*a, codesName).GetArray()) {
      auto it = after_codes.find(text(textOf(code, "Code")));
      if (it != after_codes.end()) describe(it->first, memberOf(code, "ListValue"), it->second);
    }
  }
  return changes;
}

class WalkComparer {
 public:
  explicit WalkComparer(WalkParting* parting) : parting_(parting) {}

  // True when a and b part somewhere in the episode; fills the parting.
  bool compareEpisodes(const JsonValue& a, const JsonValue& b) {
    if (compareValidation(a, b) || compareProcedure(a, b) || compareKeys(a, b) ||
        compareLines(a, b)) {
      return true;
    }
    return compareRanking(a, b, "dominant service line") || compareNpoc(a, b);
  }

  bool compareSpells(const JsonValue& a, const JsonValue& b) {
    return compareRanking(a, b, "the spell's dominant service line") || compareNpoc(a, b);
  }

 private:
  bool part(std::string step, std::string before, std::string after) {
    parting_->step = std::move(step);
    parting_->oldOutcome = std::move(before);
    parting_->newOutcome = std::move(after);
    return true;
  }

  bool compareValidation(const JsonValue& a, const JsonValue& b) {
    const JsonValue* va = memberOf(a, "Validation");
    const JsonValue* vb = memberOf(b, "Validation");
    const auto passed = [](const JsonValue* v) {
      const JsonValue* p = v == nullptr ? nullptr : memberOf(*v, "Passed");
      return p != nullptr && p->IsBool() && p->GetBool();
    };
    if (passed(va) == passed(vb)) return false;
    part("validation", passed(va) ? "held" : "failed", passed(vb) ? "held" : "failed");
    parting_->changes.push_back("the validation lists changed (see ktl-ref diff)");
    return true;
  }

  bool compareProcedure(const JsonValue& a, const JsonValue& b) {
    const JsonValue* pa = memberOf(a, "DominantProcedure");
    const JsonValue* pb = memberOf(b, "DominantProcedure");
    if (pa == nullptr || pb == nullptr || textOf(*pa, "Chosen") == textOf(*pb, "Chosen")) {
      return false;
    }
    part("dominant procedure", orNone(textOf(*pa, "Chosen")), orNone(textOf(*pb, "Chosen")));
    rankChanges(*pa, *pb, "Rank", "ProcHier");
    return true;
  }

  static std::string orNone(std::string_view code) {
    return code.empty() ? std::string("none") : std::string(code);
  }

  // The ranks or priorities that differ between two rankings, as list changes.
  void rankChanges(const JsonValue& a, const JsonValue& b, const char* valueName,
                   const char* list) {
    std::map<std::string, const JsonValue*> after;
    for (const JsonValue& c : arrayOf(b, "Candidates").GetArray()) {
      after.emplace(text(textOf(c, "Code")), memberOf(c, valueName));
    }
    for (const JsonValue& c : arrayOf(a, "Candidates").GetArray()) {
      const std::string code(textOf(c, "Code"));
      auto it = after.find(code);
      if (it == after.end()) continue;
      const JsonValue* x = memberOf(c, valueName);
      const JsonValue* y = it->second;
      const bool inX = x != nullptr && x->IsInt();
      const bool inY = y != nullptr && y->IsInt();
      if (inX == inY && (!inX || x->GetInt() == y->GetInt())) continue;
      std::string line = std::string("list ") + list + ": code ";
      if (!inX) {
        line += "added: " + code + " (" + std::to_string(y->GetInt()) + ")";
      } else if (!inY) {
        line += "removed: " + code;
      } else {
        line +=
            code + " value " + std::to_string(x->GetInt()) + " -> " + std::to_string(y->GetInt());
      }
      parting_->changes.push_back(line);
    }
  }

  // Two evaluations of a rule set: true (parted) at the first rule whose outcome differs.
  bool compareRuleSet(const std::string& where, const JsonValue& a, const JsonValue& b) {
    const std::string nameA(textOf(a, "RuleSet"));
    const std::string nameB(textOf(b, "RuleSet"));
    if (nameA != nameB) {
      part(where, nameA + ": " + statusOf(a), nameB + ": " + statusOf(b));
      parting_->changes.push_back("the trigger row names rule set " + nameB + " instead of " +
                                  nameA);
      return true;
    }
    if (statusOf(a) == statusOf(b)) return false;
    const JsonValue& rulesA = arrayOf(a, "Rules");
    const JsonValue& rulesB = arrayOf(b, "Rules");
    const std::size_t count = std::max(rulesA.Size(), rulesB.Size());
    for (std::size_t i = 0; i < count; ++i) {
      const JsonValue* ra =
          i < rulesA.Size() ? &rulesA[static_cast<rapidjson::SizeType>(i)] : nullptr;
      const JsonValue* rb =
          i < rulesB.Size() ? &rulesB[static_cast<rapidjson::SizeType>(i)] : nullptr;
      const std::string outA = ra == nullptr ? "absent" : text(textOf(*ra, "Outcome"));
      const std::string outB = rb == nullptr ? "absent" : text(textOf(*rb, "Outcome"));
      const std::string defA = ra == nullptr ? "" : ruleDefinitionText(*ra);
      const std::string defB = rb == nullptr ? "" : ruleDefinitionText(*rb);
      if (outA == outB && defA == defB) continue;
      part(where + " " + nameA + ", rule " + std::to_string(i + 1), outA, outB);
      parting_->rule = ruleText(ra != nullptr ? *ra : *rb);
      if (ra != nullptr) parting_->oldValues = ruleValuesText(*ra);
      if (rb != nullptr) parting_->newValues = ruleValuesText(*rb);
      if (defA != defB) {
        parting_->changes.push_back("rule set changed: " + nameA);
        if (ra != nullptr)
          parting_->changes.push_back("- rule " + std::to_string(i + 1) + ": " + defA);
        if (rb != nullptr)
          parting_->changes.push_back("+ rule " + std::to_string(i + 1) + ": " + defB);
      } else if (ra != nullptr && rb != nullptr) {
        parting_->changes = listChanges(*ra, *rb);
        if (parting_->changes.empty()) {
          parting_->changes.push_back("the rule read other values (an earlier step changed)");
        }
      }
      return true;
    }
    part(where + " " + nameA, statusOf(a), statusOf(b));
    return true;
  }

  bool compareGroup(const std::string& key, const JsonValue& a, const JsonValue& b) {
    const std::string where = "trigger key " + key + ", gate";
    const JsonValue* gateA = memberOf(a, "Gate");
    const JsonValue* gateB = memberOf(b, "Gate");
    if (gateA != nullptr && gateB != nullptr && compareRuleSet(where, *gateA, *gateB)) return true;
    std::vector<std::string> orderA, orderB;
    const std::map<std::string, RowState> rowsA = rowsOf(a, &orderA);
    const std::map<std::string, RowState> rowsB = rowsOf(b, &orderB);
    std::vector<std::string> order = orderA;
    for (const std::string& line : orderB) {
      if (rowsA.count(line) == 0) order.push_back(line);
    }
    for (const std::string& line : order) {
      auto ia = rowsA.find(line);
      auto ib = rowsB.find(line);
      const std::string rowWhere = "trigger key " + key + ", row " + line;
      if (ia == rowsA.end() || ib == rowsB.end()) {
        part(rowWhere, ia == rowsA.end() ? "no such row" : ia->second.outcome,
             ib == rowsB.end() ? "no such row" : ib->second.outcome);
        parting_->changes.push_back(std::string("trigger row ") +
                                    (ia == rowsA.end() ? "added" : "removed") + ": " + key +
                                    " -> " + line);
        return true;
      }
      const RowState& ra = ia->second;
      const RowState& rb = ib->second;
      if (ra.row != nullptr && rb.row != nullptr) {
        const JsonValue* setA = memberOf(*ra.row, "Rules");
        const JsonValue* setB = memberOf(*rb.row, "Rules");
        if (setA != nullptr && setB != nullptr &&
            compareRuleSet(rowWhere + ", rules", *setA, *setB)) {
          return true;
        }
        continue;
      }
      if (ra.outcome == rb.outcome) continue;
      // One side never evaluated the row: its first rule, which the other evaluated, decides.
      part(rowWhere + ", rule 1", ra.outcome, rb.outcome);
      const JsonValue* evaluated = ra.row != nullptr ? ra.row : rb.row;
      if (evaluated != nullptr) {
        const JsonValue* set = memberOf(*evaluated, "Rules");
        const JsonValue& rules =
            set == nullptr ? arrayOf(*evaluated, "Rules") : arrayOf(*set, "Rules");
        if (!rules.Empty()) {
          const JsonValue& first = rules[0];
          parting_->rule = ruleText(first);
          (ra.row != nullptr ? parting_->oldValues : parting_->newValues) = ruleValuesText(first);
          inferListChanges(first, ra.row != nullptr);
        }
        if (parting_->changes.empty()) {
          parting_->changes.push_back(
              "the codes the row's first rule reads are no longer in its "
              "list, or its rule set changed (see ktl-ref diff)");
        }
      }
      return true;
    }
    return false;
  }

  // A row or gate is not a candidate when no code its first rule reads is in that rule's list:
  // the codes that were in it under the set that evaluated it (the old one when wasOld) are not
  // in it under the other.
  void inferListChanges(const JsonValue& first, bool wasOld) {
    const std::string list(textOf(first, "List"));
    const JsonValue* values = memberOf(first, "Values");
    if (values == nullptr) return;
    const auto add = [&](const std::string& code, const JsonValue* value) {
      if (value == nullptr || !value->IsInt64()) return;
      const std::string change =
          "list " + list + ": code " +
          (wasOld ? "removed: " + code
                  : "added: " + code + " (" + std::to_string(value->GetInt64()) + ")");
      if (std::find(parting_->changes.begin(), parting_->changes.end(), change) ==
          parting_->changes.end()) {
        parting_->changes.push_back(change);
      }
    };
    if (memberOf(*values, "Value") != nullptr) {
      add(text(textOf(*values, "Value")), memberOf(*values, "ListValue"));
    }
    for (const char* codesName : {"Codes", "OldCodes"}) {
      for (const JsonValue& code : arrayOf(*values, codesName).GetArray()) {
        add(text(textOf(code, "Code")), memberOf(code, "ListValue"));
      }
    }
    // The walk that found no candidate leaves no trace of the rule it skipped, so a rule that
    // reads fewer positions looks the same as a list that lost the codes.
    if (!parting_->changes.empty()) {
      const std::string either =
          "or the rule no longer reads the positions that hold these codes (ktl-ref diff tells "
          "which)";
      if (std::find(parting_->changes.begin(), parting_->changes.end(), either) ==
          parting_->changes.end()) {
        parting_->changes.push_back(either);
      }
    }
  }

  // One key had a candidate gate and the other none: the first gate that held decides.
  bool partAtCandidateGate(const std::string& key, const JsonValue& ka, const JsonValue& kb) {
    const bool wasOld = !arrayOf(ka, "Groups").Empty();
    const JsonValue& groups = arrayOf(wasOld ? ka : kb, "Groups");
    for (const JsonValue& group : groups.GetArray()) {
      const JsonValue* gate = memberOf(group, "Gate");
      if (gate == nullptr || statusOf(*gate) != "held") continue;
      const JsonValue& rules = arrayOf(*gate, "Rules");
      if (rules.Empty()) continue;
      const JsonValue& first = rules[0];
      part("trigger key " + key + ", gate " + text(textOf(*gate, "RuleSet")) + ", rule 1",
           wasOld ? "held" : "not a candidate", wasOld ? "not a candidate" : "held");
      parting_->rule = ruleText(first);
      (wasOld ? parting_->oldValues : parting_->newValues) = ruleValuesText(first);
      inferListChanges(first, wasOld);
      if (parting_->changes.empty()) {
        parting_->changes.push_back(
            "the codes the gate's first rule reads are no longer in its "
            "list, or the key's gates changed (see ktl-ref diff)");
      }
      return true;
    }
    return false;
  }

  bool compareKeys(const JsonValue& a, const JsonValue& b) {
    std::map<std::string, const JsonValue*> keysB;
    std::set<std::string> names;
    for (const JsonValue& key : arrayOf(b, "TriggerKeys").GetArray()) {
      keysB.emplace(text(textOf(key, "Key")), &key);
      names.insert(text(textOf(key, "Key")));
    }
    std::map<std::string, const JsonValue*> keysA;
    for (const JsonValue& key : arrayOf(a, "TriggerKeys").GetArray()) {
      keysA.emplace(text(textOf(key, "Key")), &key);
      names.insert(text(textOf(key, "Key")));
    }
    // Keys are walked in byte-wise order.
    for (const std::string& name : names) {
      auto ia = keysA.find(name);
      auto ib = keysB.find(name);
      if (ia == keysA.end() || ib == keysB.end()) {
        part("trigger key " + name, ia == keysA.end() ? "no such key" : keyOutcome(*ia->second),
             ib == keysB.end() ? "no such key" : keyOutcome(*ib->second));
        parting_->changes.push_back(std::string("trigger key ") +
                                    (ia == keysA.end() ? "added: " : "removed: ") + name);
        return true;
      }
      const JsonValue& ka = *ia->second;
      const JsonValue& kb = *ib->second;
      const JsonValue& groupsA = arrayOf(ka, "Groups");
      const JsonValue& groupsB = arrayOf(kb, "Groups");
      const std::size_t groups = std::min(groupsA.Size(), groupsB.Size());
      for (std::size_t g = 0; g < groups; ++g) {
        const auto at = static_cast<rapidjson::SizeType>(g);
        if (compareGroup(name, groupsA[at], groupsB[at])) return true;
      }
      if (groupsA.Empty() != groupsB.Empty() && partAtCandidateGate(name, ka, kb)) return true;
      if (keyOutcome(ka) != keyOutcome(kb)) {
        part("trigger key " + name, keyOutcome(ka), keyOutcome(kb));
        if (groupsA.Size() != groupsB.Size()) {
          parting_->changes.push_back(
              "the key's gated groups changed: " + std::to_string(groupsA.Size()) + " -> " +
              std::to_string(groupsB.Size()));
        } else {
          parting_->changes.push_back(
              "no gate of the key is a candidate under one set: its first rules meet other "
              "codes (see ktl-ref diff for their lists)");
        }
        return true;
      }
    }
    return false;
  }

  bool compareLines(const JsonValue& a, const JsonValue& b) {
    std::vector<std::string> la, lb;
    for (const JsonValue& l : arrayOf(a, "ServiceLines").GetArray()) {
      if (l.IsString()) la.emplace_back(l.GetString());
    }
    for (const JsonValue& l : arrayOf(b, "ServiceLines").GetArray()) {
      if (l.IsString()) lb.emplace_back(l.GetString());
    }
    if (la == lb) return false;
    const auto join = [](const std::vector<std::string>& lines) {
      std::string t;
      for (const std::string& l : lines) t += (t.empty() ? "" : ", ") + l;
      return t.empty() ? std::string("none") : t;
    };
    return part("service lines", join(la), join(lb));
  }

  bool compareRanking(const JsonValue& a, const JsonValue& b, const char* what) {
    const JsonValue* ra = memberOf(a, "DominantServiceLine");
    const JsonValue* rb = memberOf(b, "DominantServiceLine");
    if (ra == nullptr || rb == nullptr || textOf(*ra, "Chosen") == textOf(*rb, "Chosen")) {
      return false;
    }
    part(what, orNone(textOf(*ra, "Chosen")), orNone(textOf(*rb, "Chosen")));
    rankChanges(*ra, *rb, "Priority",
                std::string(what) == "dominant service line" ? "PS_dom" : "PS_dom_sp");
    return true;
  }

  bool compareNpoc(const JsonValue& a, const JsonValue& b) {
    const JsonValue* na = memberOf(a, "Npoc");
    const JsonValue* nb = memberOf(b, "Npoc");
    const auto npoc = [](const JsonValue* n) {
      return n == nullptr ? std::string() : text(textOf(*n, "Npoc"));
    };
    if (npoc(na) == npoc(nb)) return false;
    const std::string line = na == nullptr ? std::string() : text(textOf(*na, "ServiceLine"));
    part("NPoC of " + orNone(line), orNone(npoc(na)), orNone(npoc(nb)));
    parting_->changes.push_back("service line NPoC changed: " + line + ": " + orNone(npoc(na)) +
                                " -> " + orNone(npoc(nb)));
    return true;
  }

  WalkParting* parting_;
};

// The bounds of a trace read for the comparison, as for its account: a few levels deep.
constexpr JsonLimits kTraceLimits = {1u << 30, 256};

bool parseAnswer(std::string_view answer, Document* document, const JsonValue** response,
                 const JsonValue** trace) {
  std::string problem;
  if (!parseJsonWithin(answer, kTraceLimits, document, &problem)) return false;
  *response = memberOf(*document, "Response");
  *trace = memberOf(*document, "Trace");
  return *response != nullptr && *trace != nullptr && (*trace)->IsObject();
}

void appendString(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key,
                  const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

bool compareSpellTraces(std::string_view oldAnswer, std::string_view newAnswer,
                        SpellComparison* comparison, std::string* error) {
  Document oldDocument, newDocument;
  const JsonValue *oldResponse = nullptr, *oldTrace = nullptr;
  const JsonValue *newResponse = nullptr, *newTrace = nullptr;
  if (!parseAnswer(oldAnswer, &oldDocument, &oldResponse, &oldTrace) ||
      !parseAnswer(newAnswer, &newDocument, &newResponse, &newTrace)) {
    *error = "the plug-in's answer is not a trace";
    return false;
  }
  *comparison = SpellComparison();
  comparison->oldDominant = text(textOf(*oldResponse, "DominantServiceLine"));
  comparison->newDominant = text(textOf(*newResponse, "DominantServiceLine"));
  comparison->oldNpoc = text(textOf(*oldResponse, "DominantNpoc"));
  // The spell's dominant service line as the walk named it, with the response's code.
  const auto dominantName = [](const JsonValue& trace, const std::string& code) {
    const JsonValue* spell = memberOf(trace, "Spell");
    const JsonValue* ranking = spell == nullptr ? nullptr : memberOf(*spell, "DominantServiceLine");
    const std::string_view chosen =
        ranking == nullptr ? std::string_view() : textOf(*ranking, "Chosen");
    if (chosen.empty() || code.empty() || chosen == code) return code;
    return std::string(chosen) + " (" + code + ")";
  };
  comparison->newNpoc = text(textOf(*newResponse, "DominantNpoc"));
  comparison->oldDominantName = dominantName(*oldTrace, comparison->oldDominant);
  comparison->newDominantName = dominantName(*newTrace, comparison->newDominant);
  const JsonValue& oldEpisodes = arrayOf(*oldTrace, "Episodes");
  const JsonValue& newEpisodes = arrayOf(*newTrace, "Episodes");
  comparison->episodes = std::max(oldEpisodes.Size(), newEpisodes.Size());
  const rapidjson::SizeType count = std::min(oldEpisodes.Size(), newEpisodes.Size());
  for (rapidjson::SizeType e = 0; e < count; ++e) {
    WalkParting parting;
    parting.episode = e;
    parting.episodeId = text(textOf(oldEpisodes[e], "Id"));
    if (WalkComparer(&parting).compareEpisodes(oldEpisodes[e], newEpisodes[e])) {
      comparison->partings.push_back(std::move(parting));
    }
  }
  comparison->id = text(textOf(*oldResponse, "Id"));
  // The spell's own steps part by themselves only when no episode did.
  const JsonValue* oldSpell = memberOf(*oldTrace, "Spell");
  const JsonValue* newSpell = memberOf(*newTrace, "Spell");
  if (comparison->partings.empty() && oldSpell != nullptr && newSpell != nullptr) {
    WalkParting parting;
    parting.episode = comparison->episodes;
    if (WalkComparer(&parting).compareSpells(*oldSpell, *newSpell)) {
      comparison->partings.push_back(std::move(parting));
    }
  }
  // The same walk can still give other output codes.
  const JsonValue* oldCodes = memberOf(*oldTrace, "OutputCodes");
  const JsonValue* newCodes = memberOf(*newTrace, "OutputCodes");
  if (comparison->partings.empty() && comparison->oldDominant != comparison->newDominant &&
      oldCodes != nullptr && newCodes != nullptr && oldCodes->IsObject() && newCodes->IsObject()) {
    WalkParting parting;
    parting.episode = comparison->episodes;
    parting.step = "output codes";
    parting.oldOutcome = orNoneText(comparison->oldDominant);
    parting.newOutcome = orNoneText(comparison->newDominant);
    for (const auto& member : oldCodes->GetObject()) {
      const std::string line = member.name.GetString();
      const std::string before(textOf(*oldCodes, line.c_str()));
      const std::string after(textOf(*newCodes, line.c_str()));
      if (before != after) {
        parting.changes.push_back("service line output code changed: " + line + ": " + before +
                                  " -> " + after);
      }
    }
    comparison->partings.push_back(std::move(parting));
  }
  return true;
}

std::string comparisonText(const SpellComparison& c, const std::string& oldName,
                           const std::string& newName) {
  std::string out;
  // The sets are named once; the lines below call them old and new.
  out += "old: " + oldName + ": dominant service line " + orNoneText(c.oldDominantName) +
         ", NPoC " + orNoneText(c.oldNpoc) + "\n";
  out += "new: " + newName + ": dominant service line " + orNoneText(c.newDominantName) +
         ", NPoC " + orNoneText(c.newNpoc) + "\n";
  if (c.partings.empty()) {
    out += "the two walks do not part: every episode is grouped alike\n";
    return out;
  }
  for (const WalkParting& p : c.partings) {
    if (p.episode < c.episodes) {
      out += "episode " + std::to_string(p.episode + 1) + " of " + std::to_string(c.episodes);
      if (!p.episodeId.empty()) out += " (Id " + p.episodeId + ")";
    } else {
      out += "spell";
    }
    out += ": the walks part at " + p.step;
    if (!p.rule.empty()) out += " " + p.rule;
    out += ": " + p.oldOutcome + " under old, " + p.newOutcome + " under new\n";
    if (!p.oldValues.empty()) out += "  old: " + p.oldValues + "\n";
    if (!p.newValues.empty()) out += "  new: " + p.newValues + "\n";
    for (const std::string& change : p.changes) out += "  changed: " + change + "\n";
  }
  return out;
}

std::string comparisonJson(const SpellComparison& c) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  const std::pair<const char*, const std::string*> sides[][2] = {
      {{"DominantServiceLine", &c.oldDominant}, {"DominantNpoc", &c.oldNpoc}},
      {{"DominantServiceLine", &c.newDominant}, {"DominantNpoc", &c.newNpoc}}};
  const char* const sideNames[] = {"Old", "New"};
  for (int s = 0; s < 2; ++s) {
    w.Key(sideNames[s]);
    w.StartObject();
    for (const auto& [key, value] : sides[s]) appendString(w, key, *value);
    w.EndObject();
  }
  w.Key("Partings");
  w.StartArray();
  for (const WalkParting& p : c.partings) {
    w.StartObject();
    w.Key("Episode");
    if (p.episode < c.episodes) {
      w.Uint64(p.episode);
    } else {
      w.Null();
    }
    appendString(w, "Id", p.episodeId);
    appendString(w, "Step", p.step);
    appendString(w, "Rule", p.rule);
    appendString(w, "Old", p.oldOutcome);
    appendString(w, "New", p.newOutcome);
    appendString(w, "OldValues", p.oldValues);
    appendString(w, "NewValues", p.newValues);
    w.Key("Changes");
    w.StartArray();
    for (const std::string& change : p.changes) {
      w.String(change.c_str(), static_cast<rapidjson::SizeType>(change.size()));
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return buffer.GetString();
}

}  // namespace batch
}  // namespace ktl
