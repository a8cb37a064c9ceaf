// What ktl_impact takes from the batch library beyond grouping: two traces of one spell
// compared as ktl impact compares them, and the version of ktl the library is.
#include <Rcpp.h>

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>

#include "batch/run_outcome.h"
#include "batch/spell_comparison.h"
#include "r_json.h"

// Where the two walks of one spell part, as the "Comparison" of ktl impact's summary (a list
// of Old, New and Partings); NULL when either answer is not a trace of CS_ProcessTrace.
// [[Rcpp::export(.ktl_compare_traces)]]
SEXP ktlCompareTraces(std::string oldAnswer, std::string newAnswer) {
  ktl::batch::SpellComparison comparison;
  std::string error;
  if (!ktl::batch::compareSpellTraces(oldAnswer, newAnswer, &comparison, &error))
    return R_NilValue;
  const std::string json = ktl::batch::comparisonJson(comparison);
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError()) throw std::logic_error("the comparison is not JSON");
  return ktl::rpkg::jsonToR(document);
}

// [[Rcpp::export(.ktl_tool_version)]]
std::string ktlToolVersion() { return ktl::batch::toolVersion(); }
