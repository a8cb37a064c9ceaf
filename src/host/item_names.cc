#include "host/item_names.h"

#include <array>
#include <initializer_list>

namespace ktl {

static constexpr bool areNamesInByteOrder() {
  for (std::size_t i = 1; i < kKnownItemCount; ++i) {
    if (!(kKnownItemNames[i - 1] < kKnownItemNames[i])) return false;
  }
  return true;
}
static_assert(areNamesInByteOrder(), "the ids must follow the names' byte order");

// The candidate of name's length whose text it is; the first byte turns most away before
// the whole text is compared.
static KnownItem matchOf(std::string_view name, std::initializer_list<KnownItem> candidates) {
  for (const KnownItem id : candidates) {
    const std::string_view known = knownItemName(id);
    if (known[0] == name[0] && known == name) return id;
  }
  return KnownItem::None;
}

KnownItem knownItemOf(std::string_view name) {
  using K = KnownItem;
  switch (name.size()) {
    case 2:
      return matchOf(name, {K::Id});
    case 3:
      return matchOf(name, {K::Age, K::Sex});
    case 4:
      return matchOf(name, {K::Dgvp});
    case 5:
      return matchOf(name, {K::CsNum});
    case 7:
      return matchOf(name, {K::SpellId});
    case 8:
      return matchOf(name, {K::Admimeth, K::Attended, K::Classpat, K::Mainspef, K::Procodet,
                            K::Refsourc, K::Tretspef});
    case 9:
      return matchOf(name, {K::Diagnosis, K::Procedure, K::Loopback1, K::Loopback2, K::Loopback3});
    case 11:
      return matchOf(name, {K::ServiceLine});
    case 12:
      return matchOf(name, {K::DiagnosisOld, K::DominantNpoc, K::ProcedureOld});
    case 14:
      return matchOf(name, {K::GateTriggerPos});
    case 16:
      return matchOf(name, {K::GateTriggerField});
    case 19:
      return matchOf(name, {K::DominantServiceLine});
    default:
      return KnownItem::None;
  }
}

const std::string& knownItemText(KnownItem id) {
  static const std::array<std::string, kKnownItemCount> texts = [] {
    std::array<std::string, kKnownItemCount> made;
    for (std::size_t i = 0; i < kKnownItemCount; ++i) made[i] = std::string(kKnownItemNames[i]);
    return made;
  }();
  return texts[static_cast<std::size_t>(id)];
}

}  // namespace ktl
