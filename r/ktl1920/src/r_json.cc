#include "r_json.h"

namespace ktl {
namespace rpkg {

// An object as a named list of its members' values.
static SEXP objectToR(const rapidjson::Value& value) {
  Rcpp::List out(value.MemberCount());
  Rcpp::CharacterVector names(value.MemberCount());
  R_xlen_t i = 0;
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it, ++i) {
    out[i] = jsonToR(it->value);
    names[i] = Rcpp::String(std::string(it->name.GetString(), it->name.GetStringLength()), CE_UTF8);
  }
  out.attr("names") = names;
  return out;
}

// An array of strings, whole numbers, numbers or flags alone as a vector of that type; any
// other (an empty one too) as a list.
static SEXP arrayToR(const rapidjson::Value& value) {
  const rapidjson::SizeType n = value.Size();
  bool strings = n > 0, ints = n > 0, numbers = n > 0, flags = n > 0;
  for (const rapidjson::Value& item : value.GetArray()) {
    strings = strings && item.IsString();
    ints = ints && item.IsInt();
    numbers = numbers && item.IsNumber();
    flags = flags && item.IsBool();
  }
  if (strings) {
    Rcpp::CharacterVector out(n);
    for (rapidjson::SizeType i = 0; i < n; ++i)
      out[i] = Rcpp::String(std::string(value[i].GetString(), value[i].GetStringLength()), CE_UTF8);
    return out;
  }
  if (ints) {
    Rcpp::IntegerVector out(n);
    for (rapidjson::SizeType i = 0; i < n; ++i) out[i] = value[i].GetInt();
    return out;
  }
  if (numbers) {
    Rcpp::NumericVector out(n);
    for (rapidjson::SizeType i = 0; i < n; ++i) out[i] = value[i].GetDouble();
    return out;
  }
  if (flags) {
    Rcpp::LogicalVector out(n);
    for (rapidjson::SizeType i = 0; i < n; ++i) out[i] = value[i].GetBool();
    return out;
  }
  Rcpp::List out(n);
  for (rapidjson::SizeType i = 0; i < n; ++i) out[i] = jsonToR(value[i]);
  return out;
}

SEXP jsonToR(const rapidjson::Value& value) {
  using Rcpp::wrap;
  switch (value.GetType()) {
    case rapidjson::kNullType:
      return R_NilValue;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return wrap(value.GetBool());
    case rapidjson::kStringType:
      return Rf_ScalarString(Rf_mkCharLenCE(value.GetString(),
                                            static_cast<int>(value.GetStringLength()), CE_UTF8));
    case rapidjson::kNumberType:
      if (value.IsInt()) return wrap(value.GetInt());
      return wrap(value.GetDouble());
    case rapidjson::kObjectType:
      return objectToR(value);
    case rapidjson::kArrayType:
      return arrayToR(value);
  }
  return R_NilValue;
}

}  // namespace rpkg
}  // namespace ktl
