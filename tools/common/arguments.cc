#include "arguments.h"

namespace ktl {
namespace cli {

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

bool parseCount(const std::string& option, const std::string& text, std::size_t* count,
                std::string* error) {
  std::size_t value = 0;
  bool ok = !text.empty() && text.size() <= 9;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!ok || value == 0) {
    *error = option + " takes a whole number from 1, not \"" + text + "\"";
    return false;
  }
  *count = value;
  return true;
}

}  // namespace cli
}  // namespace ktl
