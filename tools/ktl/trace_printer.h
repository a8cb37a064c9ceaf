// Turns the answer of CS_ProcessTrace ({"Response": ..., "Trace": ...}) into an indented
// account that a person reads top to bottom: per episode its validation, dominant procedure,
// the trigger keys that had a candidate with their gates, rows and rules (each rule with the
// values it compared), the service lines with their output codes and the dominant one with its
// NPoC; then the spell's; then the response itself.
#ifndef TOOLS_KTL_TRACE_PRINTER_H_
#define TOOLS_KTL_TRACE_PRINTER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ktl {
namespace cli {

struct TraceStyle {
  bool colour = false;  // terminal colours: green for what held or was chosen, red for what
                        // failed, dim for what was not evaluated
  bool brief = false;   // of the trigger keys, only those that gave a service line
};

// Where the explained spell came from, for the account's first line.
struct TraceSubject {
  std::string key;         // an extract spell's key (PROCODET:PROVSPNO), or ""
  std::uint64_t line = 0;  // its first input line, or 0 when unknown
};

// The account of answer. False with a message when answer is not such a document.
bool formatTrace(std::string_view answer, TraceStyle style, const TraceSubject& subject,
                 std::string* text, std::string* error);
inline bool formatTrace(std::string_view answer, TraceStyle style, std::string* text,
                        std::string* error) {
  return formatTrace(answer, style, TraceSubject(), text, error);
}

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_TRACE_PRINTER_H_
