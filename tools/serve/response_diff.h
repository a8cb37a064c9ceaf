// Where two JSON documents differ, member by member: the grouping of one spell under two
// reference sets, compared.
#ifndef TOOLS_SERVE_RESPONSE_DIFF_H_
#define TOOLS_SERVE_RESPONSE_DIFF_H_

#include <string>
#include <string_view>

namespace ktl {
namespace serve {

// The differences of newText against oldText as a JSON array of {"Path","Where","Old","New"}:
// Path is a JSON pointer ("/Episodes/0/ServiceLine"); Where, left out when empty, names the
// objects around the value by their "Id", "Key", "RuleSet", "Name" or "Code" ("Id=01 Key=K5
// RuleSet=R5"), so that the rule a trace differs in is named. A member or element only one
// side has is shown as null on the other. Objects compare by member name and arrays by position; a
// value that differs in type or, as a string, number or boolean, in value is one difference.
// False with a message when either text is not JSON.
bool jsonDifferences(std::string_view oldText, std::string_view newText, std::string* out,
                     std::string* error);

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_RESPONSE_DIFF_H_
