#include "modes/episode_validator.h"

#include <utility>
#include <vector>

#include "host/records.h"

namespace ktl {

namespace {

struct CheckRow {
  const char* itemName;
  const char* listName;
  bool allowBlank;
};

// The order of a table is the order of the errors reported for one episode.
const CheckRow kApcChecks[] = {
    {"ADMIMETH", "ADMIMETH", false}, {"Age", "Age", false},
    {"SEX", "SEX", false},           {"MAINSPEF", "MAINSPEF", false},
    {"CLASSPAT", "CLASSPAT", false}, {"TRETSPEF", "TRETSPEF", false},
    {"Procedure", "OPCS", true},     {"Diagnosis", "ICD", true},
};

const CheckRow kNacChecks[] = {
    {"Age", "Age", false},           {"ATTENDED", "ATTENDED", false},
    {"SEX", "SEX", false},           {"MAINSPEF", "MAINSPEF", false},
    {"REFSOURC", "REFSOURC", false}, {"TRETSPEF", "TRETSPEF", false},
    {"Diagnosis", "ICD", true},      {"Procedure", "OPCS", true},
};

}  // namespace

template <std::size_t N>
static std::unique_ptr<EpisodeValidator> buildValidator(const ReferenceData& data,
                                                        std::shared_ptr<CodeTable> codes,
                                                        const CheckRow (&rows)[N]) {
  auto validator = std::make_unique<EpisodeValidator>(data, std::move(codes));
  for (const CheckRow& row : rows) validator->addField(row.itemName, row.listName, row.allowBlank);
  return validator;
}

bool EpisodeValidator::addField(const std::string& itemName, const std::string& listName,
                                bool allowBlank) {
  const ValidationList* list = data_->findValidationList(listName);
  if (list == nullptr) return false;
  FieldCheck check{itemName, list, allowBlank, fieldType(itemName)};
  check.item = knownItemOf(itemName);
  if (checks_.size() < 32) {
    check.bit = std::uint32_t{1} << checks_.size();
    for (const std::string& code : *list) codes_->add(code).checks |= check.bit;
  }
  checks_.push_back(std::move(check));
  return true;
}

// A check with a bit is a bit test of the code's facts, inline; the others look the list up.
inline bool EpisodeValidator::isListed(const FieldCheck& check, std::uint32_t code,
                                       std::string_view value) const {
  if (check.bit == 0) return isInList(check, value);
  return code != kNoCode && (codes_->facts(code).checks & check.bit) != 0;
}

bool EpisodeValidator::isInList(const FieldCheck& check, std::string_view value) {
  return check.validationList->count(std::string(value)) != 0;
}

bool EpisodeValidator::validate(Episode& episode, EpisodeCodes& codes) const {
  bool result = true;
  for (const FieldCheck& check : checks_) {
    switch (check.itemType) {
      case FieldType::String: {
        const std::string* value = episode.findItem(check.item);
        if (value != nullptr && !value->empty()) {
          if (!isListed(check, codes.itemCode(check.item), *value)) {
            episode.addError(
                ErrorEntry::value(check.itemName, *value, kCodeInvalid, kSectionEpisode));
            result = false;
          }
        } else if (!check.allowBlank) {
          episode.addError(ErrorEntry::value(check.itemName, "", kCodeBlank, kSectionEpisode));
          result = false;
        }
        break;
      }
      case FieldType::StringArray: {
        const std::vector<std::string>* elements = episode.findList(check.item);
        if (elements == nullptr) {
          if (!check.allowBlank) {
            episode.addError(ErrorEntry::positioned(check.itemName, "", 0, kCodeBlank));
            result = false;
          }
          break;
        }
        const std::uint32_t* elementCodes = codes.listCodes(check.item);
        int position = 0;
        for (const std::string& element : *elements) {
          const bool isSkipped = element.empty() && check.allowBlank;
          if (!isSkipped && !isListed(check, elementCodes[position], element)) {
            episode.addError(
                ErrorEntry::positioned(check.itemName, element, position, kCodeInvalid));
            result = false;
          }
          ++position;
        }
        break;
      }
      case FieldType::None:
        break;
    }
  }
  return result;
}

std::unique_ptr<EpisodeValidator> buildApcValidator(const ReferenceData& data,
                                                    std::shared_ptr<CodeTable> codes) {
  return buildValidator(data, std::move(codes), kApcChecks);
}

std::unique_ptr<EpisodeValidator> buildNacValidator(const ReferenceData& data,
                                                    std::shared_ptr<CodeTable> codes) {
  return buildValidator(data, std::move(codes), kNacChecks);
}

bool validateApcSpell(Spell& spell) {
  const bool isIdEmpty = spell.item(KnownItem::Id).empty();
  for (Episode& episode : spell.episodes) {
    const std::string* spellId = episode.findItem(KnownItem::SpellId);
    if (spellId == nullptr ? isIdEmpty : spellId->empty()) {
      episode.addError(ErrorEntry::value("Id", "", kCodeBlank, kSectionSpell));
    }
  }
  return true;
}

// "PROCODET" has no validation list: only a value is required.
static bool checkProviderCode(Episode& episode) {
  if (!episode.item(KnownItem::Procodet).empty()) return true;
  episode.addError(ErrorEntry::value("PROCODET", "", kCodeBlank, kSectionEpisode));
  return false;
}

bool validateApcEpisode(const EpisodeValidator* validator, Episode& episode, EpisodeCodes& codes) {
  if (validator == nullptr) return false;
  bool result = validator->validate(episode, codes);
  // The validator lets the diagnosis list be blank; this mode demands the primary diagnosis.
  const std::vector<std::string>& diagnoses = episode.list(KnownItem::Diagnosis);
  if (diagnoses.empty() || diagnoses.front().empty()) {
    episode.addError(ErrorEntry::positioned("Diagnosis", "", 0, kCodeBlank));
    result = false;
  }
  result = checkProviderCode(episode) && result;
  episode.item(KnownItem::CsNum);  // created empty when absent
  codes.forget(KnownItem::CsNum);
  return result;
}

bool validateNacEpisode(const EpisodeValidator* validator, Episode& episode, EpisodeCodes& codes) {
  if (validator == nullptr) return false;
  bool result = validator->validate(episode, codes);
  result = checkProviderCode(episode) && result;
  return result;
}

bool validateApcEpisode(const EpisodeValidator* validator, Episode& episode) {
  if (validator == nullptr) return false;
  EpisodeCodes codes(*validator->codes(), episode);
  return validateApcEpisode(validator, episode, codes);
}

bool validateNacEpisode(const EpisodeValidator* validator, Episode& episode) {
  if (validator == nullptr) return false;
  EpisodeCodes codes(*validator->codes(), episode);
  return validateNacEpisode(validator, episode, codes);
}

}  // namespace ktl
