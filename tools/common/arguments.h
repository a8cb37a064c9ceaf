// The arguments of one command of ktl or ktl-ref: flags, options with a value ("--name VALUE"
// or "--name=VALUE") and operands, read against a table of the command's options. Problems
// come back as one-line messages that the tool reports in its own way.
#ifndef TOOLS_COMMON_ARGUMENTS_H_
#define TOOLS_COMMON_ARGUMENTS_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace ktl {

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

// Parses a whole number from 1 to most for option; false with a message that states the
// range otherwise.
bool parseCount(const std::string& option, const std::string& text, std::size_t most,
                std::size_t* count, std::string* error);

// The edit distance of two names, ignoring case: "--ouput" is 1 from "--output".
std::size_t editDistance(const std::string& a, const std::string& b);
// The name of known nearest to name, for a "did you mean"; "" when none is near enough to be
// a slip of typing.
std::string nearestName(const std::string& name, const std::vector<std::string>& known);

// The options a command takes, each with where its value goes, and the operands it takes.
// Every pointer given must remain live while the parser is in use. An argument that starts
// with '-' (but is not "-" alone) is an option; the others are operands, in order.
class OptionParser {
 public:
  // command names the command in messages: "ktl group" gives "(see ktl group --help)".
  explicit OptionParser(std::string command) : command_(std::move(command)) {}

  // --help and -h: parse() stops there with *value true.
  OptionParser& help(bool* value);
  // An option without a value; sets *value.
  OptionParser& flag(std::initializer_list<const char*> names, bool* value);
  // An option with a text value; *given, when not null, is set once it is given.
  OptionParser& text(std::initializer_list<const char*> names, std::string* value,
                     bool* given = nullptr);
  // An option with a whole number from 1 to most.
  OptionParser& count(const char* name, std::size_t* value, std::size_t most);
  // An option whose value is one of choices (at least two), in any case; *value is set to the
  // choice as written here.
  OptionParser& choice(const char* name, std::vector<std::string> choices, std::string* value);
  // Up to most operands into *values; another is refused with tooMany, or when most is 0,
  // as an unknown argument.
  OptionParser& operands(std::size_t most, std::vector<std::string>* values,
                         std::string tooMany = std::string());

  // Reads args. False, with the message, at the first unknown option, missing or unwanted
  // value, value out of its range, or operand too many.
  bool parse(const std::vector<std::string>& args, std::string* error) const;

 private:
  enum class Takes { Help, Flag, Text, Count, Choice };
  struct Option {
    std::vector<std::string> names;
    Takes takes;
    void* target;
    std::vector<std::string> choices;
    bool* given;
    std::size_t most = 0;  // for a count
  };
  const Option* find(const std::string& name) const;
  bool take(const Option& option, const std::string& name, Arguments& args,
            std::string* error) const;
  bool takeOperand(const std::string& arg, std::string* error) const;

  std::string command_;
  std::vector<Option> options_;
  std::size_t mostOperands_ = 0;
  std::vector<std::string>* operands_ = nullptr;
  std::string tooMany_;
};

}  // namespace ktl

#endif  // TOOLS_COMMON_ARGUMENTS_H_
