// Walks the arguments of one command of ktl or ktl-ref: flags, options with a value
// ("--name VALUE" or "--name=VALUE") and positional arguments. Problems come back as one-line
// messages that the tool reports in its own way.
#ifndef TOOLS_COMMON_ARGUMENTS_H_
#define TOOLS_COMMON_ARGUMENTS_H_

#include <string>
#include <vector>

namespace ktl {
namespace cli {

class Arguments {
 public:
  explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}

  bool done() const { return next_ >= args_.size(); }
  // The next argument; for "--name=VALUE" only "--name", keeping VALUE for value().
  std::string take();
  // The value of the option just taken. False, with a message, when there is none.
  bool value(const std::string& option, std::string* value, std::string* error);
  // False, with a message, when the flag just taken was given a value it does not take.
  bool noValue(const std::string& option, std::string* error);

 private:
  std::vector<std::string> args_;
  std::size_t next_ = 0;
  bool hasInline_ = false;
  std::string inline_;
};

// Parses a positive whole number for option; false with a message otherwise.
bool parseCount(const std::string& option, const std::string& text, std::size_t* count,
                std::string* error);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_COMMON_ARGUMENTS_H_
