// The plain rule evaluator, kept beside the tests as the reference that the compiled rules of
// derivation/rule_index.h must agree with: decides whether a rule set holds for one episode,
// with the ten rule types and the special handling of supplementary procedure codes.
#ifndef REFERENCE_WALK_REFERENCE_RULE_EVALUATOR_H_
#define REFERENCE_WALK_REFERENCE_RULE_EVALUATOR_H_

#include <string>
#include <vector>

#include "reference/rule_definitions.h"

namespace ktl {

class Episode;
class ReferenceData;

// Set up once per preparation, read-only afterwards: evaluateRuleSet keeps all its state
// local, so one lookup may serve several threads at once.
class ReferenceRuleEvaluator {
 public:
  // Takes the lists "Approach" and "Site" from data, in that order, after dropping the lists
  // of an earlier call. False as soon as one is missing ("Approach" stays when only "Site" is
  // missing). data must outlive every later evaluation.
  bool initialise(const ReferenceData& data);

  // True when every rule of rules holds for episode, in order, stopping at the first that
  // does not. Null rules never hold; an empty set always does. Rules that meet a missing
  // item they need append an error entry to episode; nothing else of episode changes.
  // Never throws for any content of episode.
  bool evaluateRuleSet(Episode& episode, const RuleSet* rules) const;

  // True for the empty code and for a code of one of the supplementary lists.
  bool isSupplementaryCode(const std::string& code) const;

  // The lists taken by initialise, in order.
  const std::vector<const ValueList*>& supplementaryLists() const { return supplementaryLists_; }

 private:
  bool evaluateRule(Episode& episode, const Rule& rule) const;
  bool nestedDataItemInList(const Episode& episode, const Rule& rule) const;
  bool nestedDgvpInList(Episode& episode, const Rule& rule) const;
  bool relDataItemInList(const Episode& episode, const Rule& rule) const;

  std::vector<const ValueList*> supplementaryLists_;
};

}  // namespace ktl

#endif  // REFERENCE_WALK_REFERENCE_RULE_EVALUATOR_H_
