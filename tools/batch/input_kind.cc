#include "batch/input_kind.h"

#include <cctype>

#include "platform.h"

namespace ktl {
namespace batch {

// Enough of a first line to see how it starts, even behind a long run of blanks.
constexpr std::size_t kFirstLineBytes = 64 << 10;

const char* inputFormatOfLine(std::string_view line) {
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.remove_prefix(3);
  const std::size_t first = line.find_first_not_of(" \t\r");
  return first != std::string_view::npos && line[first] == '{' ? "jsonl" : "csv";
}

static bool hasExtractExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "csv" || extension == "txt" || extension == "tsv" || extension == "psv";
}

const char* inputFormatOfName(const std::string& name) {
  return hasExtractExtension(name) ? "csv" : "jsonl";
}

std::string withoutExtractExtension(const std::string& name) {
  return hasExtractExtension(name) ? name.substr(0, name.size() - 4) : name;
}

bool readFirstLine(std::FILE* file, std::size_t maxBytes, std::string* line) {
  line->clear();
  int c = 0;
  while (line->size() < maxBytes && (c = std::getc(file)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

std::string detectInputFormat(const std::string& input, std::string* taken) {
  taken->clear();
  std::string line;
  bool read = false;
  if (input == "-") {
    // Someone typing requests at a terminal should not have to type one before ktl answers.
    if (isTerminal(stdin)) return inputFormatOfName(input);
    setBinaryMode(stdin);
    read = readFirstLine(stdin, kFirstLineBytes, taken);
    line = *taken;
  } else if (std::FILE* file = std::fopen(input.c_str(), "rb")) {
    read = readFirstLine(file, kFirstLineBytes, &line);
    std::fclose(file);
  }
  return read ? inputFormatOfLine(line) : inputFormatOfName(input);
}

}  // namespace batch
}  // namespace ktl
