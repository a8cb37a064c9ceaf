#include "arguments.h"

#include <algorithm>
#include <cctype>

namespace ktl {

static char lowerCase(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

static bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return lowerCase(x) == lowerCase(y); });
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = lowerCase(a[i - 1]) == lowerCase(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string nearestName(const std::string& name, const std::vector<std::string>& known) {
  // Further than a third of the name's length is a different word, not a typing slip.
  std::size_t best = std::max<std::size_t>(2, name.size() / 3) + 1;
  std::string nearest;
  for (const std::string& candidate : known) {
    const std::size_t d = editDistance(name, candidate);
    if (d < best) {
      best = d;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string Arguments::take() {
  std::string arg = args_[next_++];
  hasInline_ = false;
  inline_.clear();
  if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
    std::string::size_type equals = arg.find('=');
    if (equals != std::string::npos) {
      hasInline_ = true;
      inline_ = arg.substr(equals + 1);
      arg.resize(equals);
    }
  }
  return arg;
}

bool Arguments::value(const std::string& option, std::string* value, std::string* error) {
  if (hasInline_) {
    *value = inline_;
    hasInline_ = false;
    return true;
  }
  if (done()) {
    *error = option + " needs a value";
    return false;
  }
  *value = args_[next_++];
  return true;
}

bool Arguments::noValue(const std::string& option, std::string* error) {
  if (!hasInline_) return true;
  *error = option + " takes no value";
  return false;
}

bool parseCount(const std::string& option, const std::string& text, std::size_t most,
                std::size_t* count, std::string* error) {
  std::size_t value = 0;
  // Eighteen digits cannot overflow; more are out of any range.
  bool ok = !text.empty() && text.size() <= 18;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!ok || value == 0 || value > most) {
    *error = option + " takes a whole number from 1 to " + std::to_string(most) + ", not \"" +
             text + "\"";
    return false;
  }
  *count = value;
  return true;
}

OptionParser& OptionParser::help(bool* value) {
  options_.push_back({{"--help", "-h"}, Takes::Help, value, {}, nullptr});
  return *this;
}

OptionParser& OptionParser::flag(std::initializer_list<const char*> names, bool* value) {
  options_.push_back({{names.begin(), names.end()}, Takes::Flag, value, {}, nullptr});
  return *this;
}

OptionParser& OptionParser::text(std::initializer_list<const char*> names, std::string* value,
                                 bool* given) {
  options_.push_back({{names.begin(), names.end()}, Takes::Text, value, {}, given});
  return *this;
}

OptionParser& OptionParser::count(const char* name, std::size_t* value, std::size_t most) {
  options_.push_back({{name}, Takes::Count, value, {}, nullptr, most});
  return *this;
}

OptionParser& OptionParser::choice(const char* name, std::vector<std::string> choices,
                                   std::string* value) {
  options_.push_back({{name}, Takes::Choice, value, std::move(choices), nullptr});
  return *this;
}

OptionParser& OptionParser::operands(std::size_t most, std::vector<std::string>* values,
                                     std::string tooMany) {
  mostOperands_ = most;
  operands_ = values;
  tooMany_ = std::move(tooMany);
  return *this;
}

const OptionParser::Option* OptionParser::find(const std::string& name) const {
  for (const Option& option : options_) {
    for (const std::string& known : option.names) {
      if (name == known) return &option;
    }
  }
  return nullptr;
}

static std::string choiceList(const std::vector<std::string>& choices) {
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i)
    list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return list;
}

bool OptionParser::take(const Option& option, const std::string& name, Arguments& args,
                        std::string* error) const {
  std::string text;
  switch (option.takes) {
    case Takes::Help:
      *static_cast<bool*>(option.target) = true;
      return true;
    case Takes::Flag:
      *static_cast<bool*>(option.target) = true;
      return args.noValue(name, error);
    case Takes::Text:
      if (!args.value(name, static_cast<std::string*>(option.target), error)) return false;
      if (option.given != nullptr) *option.given = true;
      return true;
    case Takes::Count:
      return args.value(name, &text, error) &&
             parseCount(name, text, option.most, static_cast<std::size_t*>(option.target), error);
    case Takes::Choice:
      if (!args.value(name, &text, error)) return false;
      // Any case: --mode apc is APC.
      for (const std::string& choice : option.choices) {
        if (!sameIgnoringCase(text, choice)) continue;
        *static_cast<std::string*>(option.target) = choice;
        return true;
      }
      *error = name + " is " + choiceList(option.choices) + ", not \"" + text + "\"";
      return false;
  }
  return false;
}

bool OptionParser::takeOperand(const std::string& arg, std::string* error) const {
  if (operands_ != nullptr && operands_->size() < mostOperands_) {
    operands_->push_back(arg);
    return true;
  }
  *error = mostOperands_ == 0 || tooMany_.empty()
               ? "unknown argument " + arg + " (see " + command_ + " --help)"
               : tooMany_ + " (see " + command_ + " --help)";
  return false;
}

bool OptionParser::parse(const std::vector<std::string>& argv, std::string* error) const {
  Arguments args(argv);
  while (!args.done()) {
    const std::string arg = args.take();
    if (arg.size() < 2 || arg[0] != '-') {
      if (!takeOperand(arg, error)) return false;
      continue;
    }
    const Option* option = find(arg);
    if (option == nullptr) {
      std::vector<std::string> known;
      for (const Option& o : options_) known.insert(known.end(), o.names.begin(), o.names.end());
      const std::string nearest = arg.size() > 2 ? nearestName(arg, known) : std::string();
      *error = "unknown option " + arg +
               (nearest.empty() ? "" : "; did you mean " + nearest + "?") + " (see " +
               command_ + " --help)";
      return false;
    }
    if (!take(*option, arg, args, error)) return false;
    if (option->takes == Takes::Help) return true;
  }
  return true;
}

}  // namespace ktl
