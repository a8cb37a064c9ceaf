// What ktl counts of a plug-in's response, read in one pass without building the document:
// the spell's and each episode's success, their errors and the dominant service line and
// NPoC. For JSON-lines output, where the response itself is written as it came.
#ifndef TOOLS_BATCH_RESPONSE_SCAN_H_
#define TOOLS_BATCH_RESPONSE_SCAN_H_

#include <rapidjson/fwd.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {
namespace batch {

// The texts are views into the response text, or into the document it was read from, or into
// ScannedResponse::texts: they are valid while those are.
struct ScannedError {
  std::string_view field;
  std::string_view message;
  std::string_view value;  // when it is a string
};

// A run of ScannedResponse::errors.
struct ErrorRun {
  std::size_t first = 0;
  std::size_t count = 0;
};

struct ScannedEpisode {
  bool success = false;
  std::string_view dominant;  // its "DominantServiceLine"
  std::string_view npoc;      // its "DominantNpoc"
  ErrorRun errors;
};

// Each object member counts at its first occurrence, as a document lookup finds it; a member
// of another type than expected counts as absent. Reused from one response to the next, it
// keeps its room.
struct ScannedResponse {
  bool success = false;
  std::string_view dominant;
  std::string_view npoc;
  ErrorRun errors;                       // the spell's own
  std::vector<ScannedEpisode> episodes;  // the objects of "Episodes", in order
  // Every error, the spell's and the episodes': each list is one run of it.
  std::vector<ScannedError> allErrors;
  // Texts that RapidJSON's reader decoded, which the views point into when the response was
  // not plain enough to be read in place.
  std::deque<std::string> texts;

  ScannedResponse() = default;
  // The views may point into texts, which a copy would not own.
  ScannedResponse(const ScannedResponse&) = delete;
  ScannedResponse& operator=(const ScannedResponse&) = delete;
  // A moved deque keeps its elements where they are, so the views stay valid.
  ScannedResponse(ScannedResponse&&) = default;
  ScannedResponse& operator=(ScannedResponse&&) = default;

  void clear();
  // The errors of a run, from first to last.
  const ScannedError* begin(const ErrorRun& run) const { return allErrors.data() + run.first; }
  const ScannedError* end(const ErrorRun& run) const { return begin(run) + run.count; }
};

// Reads response into *out (cleared first), whose views point into response. False when it is
// not a JSON object with a true or false "Success" (the plug-in answers {} to a request it
// cannot read at all).
bool scanResponse(std::string_view response, ScannedResponse* out);

// The same read from a response already parsed into a document (an object with "Success");
// the views point into the document.
void scanDocument(const rapidjson::Value& response, ScannedResponse* out);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_RESPONSE_SCAN_H_
