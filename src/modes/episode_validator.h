// Validation of spells and episodes: the table-driven check of coded items against the
// validation lists, and each mode's per-episode check around it.
#ifndef MODES_EPISODE_VALIDATOR_H_
#define MODES_EPISODE_VALIDATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "derivation/code_table.h"
#include "host/field_catalogue.h"
#include "host/item_names.h"
#include "reference/reference_data.h"

namespace ktl {

class Episode;
class Spell;

struct FieldCheck {
  std::string itemName;
  const ValidationList* validationList = nullptr;  // into ReferenceData, not owned
  bool allowBlank = false;               // absent or empty accepted; empty list elements skipped
  FieldType itemType = FieldType::None;  // from the field catalogue when the check was added
  std::uint32_t bit = 0;  // the check's bit in the codes' masks; 0: look the list up instead
  KnownItem item = KnownItem::None;  // knownItemOf(itemName); known whenever itemType is not None
};

// Checks items against validation lists in the order the checks were added. Set up once,
// read-only afterwards. The codes of the checked lists are interned, each with one bit per
// check whose list holds it, so that a check is a bit test of the code's facts.
class EpisodeValidator {
 public:
  // data must outlive the validator. The lists' codes go into codes (by default a table of
  // the validator's own), which later steps of the mode may share.
  explicit EpisodeValidator(const ReferenceData& data,
                            std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>())
      : data_(&data), codes_(std::move(codes)) {}

  // Appends a check of itemName against the validation list listName; false (and no check)
  // when data has no such list.
  bool addField(const std::string& itemName, const std::string& listName, bool allowBlank);

  // Runs every check, appending one entry to the episode's errors per blank or invalid value
  // or list element; true when none failed. codes: over the validator's table, for episode.
  bool validate(Episode& episode, EpisodeCodes& codes) const;
  bool validate(Episode& episode) const {
    EpisodeCodes codes(*codes_, episode);
    return validate(episode, codes);
  }
  const std::shared_ptr<CodeTable>& codes() const { return codes_; }

  const std::vector<FieldCheck>& checks() const { return checks_; }

 private:
  // Whether value, of code id code in the table, is in the check's list.
  bool isListed(const FieldCheck& check, std::uint32_t code, std::string_view value) const;
  static bool isInList(const FieldCheck& check, std::string_view value);

  const ReferenceData* data_;
  std::vector<FieldCheck> checks_;
  std::shared_ptr<CodeTable> codes_;  // over the lists' own texts, in the store
};

// The validators with each mode's check table. Checks whose validation list is missing are
// left out, so that item goes unvalidated. codes as for EpisodeValidator.
std::unique_ptr<EpisodeValidator> buildApcValidator(
    const ReferenceData& data, std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>());
std::unique_ptr<EpisodeValidator> buildNacValidator(
    const ReferenceData& data, std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>());

// The APC spell identity check: an episode whose "SpellId" is empty, or which has none while
// the spell's "Id" is empty (an absent "Id" is created so), gets a spell-section blank error.
// Always true.
bool validateApcSpell(Spell& spell);

// A mode's whole per-episode check: the validator, then for APC the primary diagnosis, then
// "PROCODET", then for APC the "CSNum" default. True when the episode may be derived; false
// without any error when validator is null. codes: over the validator's table, for episode.
bool validateApcEpisode(const EpisodeValidator* validator, Episode& episode, EpisodeCodes& codes);
bool validateNacEpisode(const EpisodeValidator* validator, Episode& episode, EpisodeCodes& codes);
// The same with codes of their own.
bool validateApcEpisode(const EpisodeValidator* validator, Episode& episode);
bool validateNacEpisode(const EpisodeValidator* validator, Episode& episode);

}  // namespace ktl

#endif  // MODES_EPISODE_VALIDATOR_H_
