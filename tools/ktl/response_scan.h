// What ktl counts of a plug-in's response, read in one pass without building the document:
// the spell's and each episode's success, their errors and the dominant service line and
// NPoC. For JSON-lines output, where the response itself is written as it came.
#ifndef TOOLS_KTL_RESPONSE_SCAN_H_
#define TOOLS_KTL_RESPONSE_SCAN_H_

#include <rapidjson/fwd.h>

#include <string>
#include <string_view>
#include <vector>

namespace ktl {
namespace cli {

struct ScannedError {
  std::string field;
  std::string message;
  std::string value;  // when it is a string
};

struct ScannedEpisode {
  bool success = false;
  std::string dominant;  // its "DominantServiceLine"
  std::string npoc;      // its "DominantNpoc"
  std::vector<ScannedError> errors;
};

// Each object member counts at its first occurrence, as a document lookup finds it; a member
// of another type than expected counts as absent.
struct ScannedResponse {
  bool success = false;
  std::string dominant;
  std::string npoc;
  std::vector<ScannedError> errors;      // the spell's own
  std::vector<ScannedEpisode> episodes;  // the objects of "Episodes", in order
};

// Reads response into *out. False when it is not a JSON object with a true or false "Success"
// (the plug-in answers {} to a request it cannot read at all).
bool scanResponse(std::string_view response, ScannedResponse* out);

// The same read from a response already parsed into a document (an object with "Success").
void scanDocument(const rapidjson::Value& response, ScannedResponse* out);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_RESPONSE_SCAN_H_
