#include "diff_command.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "reference/reference_data.h"
#include "reference/trigger_table.h"
#include "text_encoding.h"

namespace ktl {
namespace {

// Counts the lines it writes.
class DiffWriter {
 public:
  explicit DiffWriter(std::ostream& out) : out_(out) {}
  std::ostream& line() {
    ++count_;
    return out_;
  }
  std::ostream& detail() { return out_ << "  "; }
  std::size_t count() const { return count_; }

 private:
  std::ostream& out_;
  std::size_t count_ = 0;
};

template <typename Table>
std::vector<std::string> sortedNames(const Table& table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const auto& entry : table) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

// Calls added, removed and common with each name of the two tables, in byte-wise order.
template <typename Table, typename Added, typename Removed, typename Common>
void compareNames(const Table& before, const Table& after, Added added, Removed removed,
                  Common common) {
  const std::vector<std::string> old = sortedNames(before);
  const std::vector<std::string> now = sortedNames(after);
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < old.size() || k < now.size()) {
    if (k == now.size() || (i < old.size() && old[i] < now[k])) {
      removed(old[i++]);
    } else if (i == old.size() || now[k] < old[i]) {
      added(now[k++]);
    } else {
      common(old[i]);
      ++i;
      ++k;
    }
  }
}

void diffValidationLists(const ReferenceData& before, const ReferenceData& after,
                         DiffWriter& diff) {
  compareNames(
      before.validationLists, after.validationLists,
      [&](const std::string& name) {
        diff.line() << "validation list added: " << name << " ("
                    << after.validationLists.at(name).size() << " codes)\n";
      },
      [&](const std::string& name) { diff.line() << "validation list removed: " << name << "\n"; },
      [&](const std::string& name) {
        const ValidationList& old = before.validationLists.at(name);
        const ValidationList& now = after.validationLists.at(name);
        const std::set<std::string> oldCodes(old.begin(), old.end());
        const std::set<std::string> newCodes(now.begin(), now.end());
        for (const std::string& code : newCodes) {
          if (oldCodes.count(code) == 0) {
            diff.line() << "validation list " << name << ": code added: " << code << "\n";
          }
        }
        for (const std::string& code : oldCodes) {
          if (newCodes.count(code) == 0) {
            diff.line() << "validation list " << name << ": code removed: " << code << "\n";
          }
        }
      });
}

void diffLists(const ReferenceData& before, const ReferenceData& after, DiffWriter& diff) {
  compareNames(
      before.lists, after.lists,
      [&](const std::string& name) {
        diff.line() << "list added: " << name << " (" << after.lists.at(name).size() << " codes)\n";
      },
      [&](const std::string& name) { diff.line() << "list removed: " << name << "\n"; },
      [&](const std::string& name) {
        const ValueList& old = before.lists.at(name);
        const ValueList& now = after.lists.at(name);
        compareNames(
            old, now,
            [&](const std::string& code) {
              diff.line() << "list " << name << ": code added: " << code << " (" << now.at(code)
                          << ")\n";
            },
            [&](const std::string& code) {
              diff.line() << "list " << name << ": code removed: " << code << "\n";
            },
            [&](const std::string& code) {
              if (old.at(code) != now.at(code)) {
                diff.line() << "list " << name << ": code " << code << " value " << old.at(code)
                            << " -> " << now.at(code) << "\n";
              }
            });
      });
}

// The lists of one store by address, for naming the list a rule reads.
using ListNames = std::map<const ValueList*, const std::string*>;

ListNames listNamesOf(const ReferenceData& data) {
  ListNames names;
  for (const auto& [name, list] : data.lists) names.emplace(&list, &name);
  return names;
}

std::string describeRule(const ListNames& lists, const Rule& rule) {
  std::ostringstream text;
  auto list = lists.find(rule.list);
  text << ruleTypeName(rule.type) << " " << (rule.itemName.empty() ? "-" : rule.itemName) << " "
       << rule.firstPosition << ".." << rule.lastPosition << " threshold " << rule.threshold
       << " list " << (list == lists.end() ? std::string("-") : *list->second);
  return text.str();
}

std::vector<std::string> describeRules(const ListNames& lists, const RuleSet& rules) {
  std::vector<std::string> lines;
  for (const Rule& rule : rules) lines.push_back(describeRule(lists, rule));
  return lines;
}

void diffRuleSets(const ReferenceData& before, const ReferenceData& after, DiffWriter& diff) {
  const ListNames oldLists = listNamesOf(before);
  const ListNames newLists = listNamesOf(after);
  compareNames(
      before.ruleSets, after.ruleSets,
      [&](const std::string& name) {
        diff.line() << "rule set added: " << name << "\n";
        for (const std::string& rule : describeRules(newLists, after.ruleSets.at(name))) {
          diff.detail() << "+ " << rule << "\n";
        }
      },
      [&](const std::string& name) { diff.line() << "rule set removed: " << name << "\n"; },
      [&](const std::string& name) {
        const std::vector<std::string> old = describeRules(oldLists, before.ruleSets.at(name));
        const std::vector<std::string> now = describeRules(newLists, after.ruleSets.at(name));
        if (old == now) return;
        diff.line() << "rule set changed: " << name << "\n";
        for (std::size_t i = 0; i < std::max(old.size(), now.size()); ++i) {
          const bool isOld = i < old.size();
          const bool isNew = i < now.size();
          if (isOld && isNew && old[i] == now[i]) continue;
          if (isOld) diff.detail() << "- rule " << i + 1 << ": " << old[i] << "\n";
          if (isNew) diff.detail() << "+ rule " << i + 1 << ": " << now[i] << "\n";
        }
      });
}

// Every trigger row as one text: mode, kind, key, gate, rule set and service line.
std::multiset<std::string> triggerRows(const ReferenceData& data) {
  std::map<const RuleSet*, const std::string*> names;
  for (const auto& [name, rules] : data.ruleSets) names.emplace(&rules, &name);
  const auto nameOf = [&](const RuleSet* rules) {
    auto it = names.find(rules);
    return it == names.end() ? std::string("-") : *it->second;
  };
  std::multiset<std::string> rows;
  for (const auto& [mode, kinds] : data.triggers) {
    for (const auto& [kind, keys] : kinds) {
      for (const auto& [key, groups] : keys) {
        for (const TriggerGroup& group : groups) {
          for (const TriggerEntry& entry : group.entries) {
            rows.insert(mode + "/" + kind + "/" + key + ": gate " + nameOf(group.gate) +
                        ", rules " + nameOf(entry.rules) + " -> " + entry.serviceLine);
          }
        }
      }
    }
  }
  return rows;
}

void diffTriggers(const ReferenceData& before, const ReferenceData& after, DiffWriter& diff) {
  const std::multiset<std::string> old = triggerRows(before);
  const std::multiset<std::string> now = triggerRows(after);
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::set_difference(now.begin(), now.end(), old.begin(), old.end(), std::back_inserter(added));
  std::set_difference(old.begin(), old.end(), now.begin(), now.end(), std::back_inserter(removed));
  for (const std::string& row : added) diff.line() << "trigger row added: " << row << "\n";
  for (const std::string& row : removed) diff.line() << "trigger row removed: " << row << "\n";
}

void diffCodeMap(const char* what, const CodeMap& before, const CodeMap& after, DiffWriter& diff) {
  compareNames(
      before, after,
      [&](const std::string& line) {
        diff.line() << what << " added: " << line << " -> " << after.at(line) << "\n";
      },
      [&](const std::string& line) {
        diff.line() << what << " removed: " << line << " -> " << before.at(line) << "\n";
      },
      [&](const std::string& line) {
        if (before.at(line) != after.at(line)) {
          diff.line() << what << " changed: " << line << ": " << before.at(line) << " -> "
                      << after.at(line) << "\n";
        }
      });
}

}  // namespace

std::size_t writeReferenceDiff(const ReferenceData& before, const ReferenceData& after,
                               std::ostream& out) {
  // Names and codes come from the sets, which may hold any byte: each line is shown with its
  // control bytes as symbols.
  std::ostringstream text;
  DiffWriter diff(text);
  diffValidationLists(before, after, diff);
  diffLists(before, after, diff);
  diffRuleSets(before, after, diff);
  diffTriggers(before, after, diff);
  diffCodeMap("service line NPoC", before.serviceLineToNpoc, after.serviceLineToNpoc, diff);
  diffCodeMap("service line output code", before.serviceLineToOutputCode,
              after.serviceLineToOutputCode, diff);
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) out << terminalText(line) << "\n";
  const std::size_t count = diff.count();
  out << count << (count == 1 ? " difference\n" : " differences\n");
  return count;
}

int diffReferenceFolders(const std::string& before, const std::string& after, std::string_view key,
                         std::ostream& out, std::ostream& err) {
  ReferenceData old;
  ReferenceData now;
  const std::pair<ReferenceData*, const std::string*> folders[] = {{&old, &before}, {&now, &after}};
  for (const auto& [data, folder] : folders) {
    // A folder the key does not decrypt loads as garbage: its report's error says so, and its
    // tables are no set to compare.
    const bool loaded = data->load(*folder, key);
    const LoadReport& report = data->report();
    if (loaded && report.error.empty()) continue;
    std::string problem = report.error.empty() ? report.keyProblem : report.error;
    for (const FileLoadReport& file : report.files) {
      if (problem.empty() && !file.problem.empty()) problem = file.name + ": " + file.problem;
      if (problem.empty() && !file.errors.empty()) problem = file.name + ": " + file.errors[0];
    }
    err << "ktl-ref: " << terminalText(*folder) << " does not load"
        << (problem.empty() ? std::string() : ": " + terminalText(problem)) << "\n";
    return 2;
  }
  return writeReferenceDiff(old, now, out) == 0 ? 0 : 1;
}

}  // namespace ktl
