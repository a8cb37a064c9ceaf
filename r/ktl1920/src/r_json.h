// The JSON documents the plug-in and ktl write, as R values.
#ifndef KTL1920_R_JSON_H_
#define KTL1920_R_JSON_H_

#include <Rcpp.h>
#include <rapidjson/document.h>

namespace ktl {
namespace rpkg {

// The JSON value as R: objects are named lists, arrays of one scalar kind are vectors (an
// array of whole numbers that fit an int is integer), other arrays lists, null is NULL.
// Needs R's thread.
SEXP jsonToR(const rapidjson::Value& value);

}  // namespace rpkg
}  // namespace ktl

#endif  // KTL1920_R_JSON_H_
