#include "batch/input_kind.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "byte_source.h"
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

// The name without a compressed file's extension (.gz, .gzip, .zst, .zstd in any case).
static std::string withoutCompressionExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool compressed =
      extension == "gz" || extension == "gzip" || extension == "zst" || extension == "zstd";
  return compressed ? name.substr(0, dot) : name;
}

static bool hasExtractExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "csv" || extension == "txt" || extension == "tsv" || extension == "psv";
}

const char* inputFormatOfName(const std::string& name) {
  return hasExtractExtension(withoutCompressionExtension(name)) ? "csv" : "jsonl";
}

std::string withoutExtractExtension(const std::string& name) {
  const std::string plain = withoutCompressionExtension(name);
  if (hasExtractExtension(plain)) return plain.substr(0, plain.size() - 4);
  return plain != name && plain.size() > 6 && plain.compare(plain.size() - 6, 6, ".jsonl") == 0
             ? plain
             : name;
}

bool readFirstLine(std::FILE* file, std::size_t maxBytes, std::string* line, std::string* taken) {
  line->clear();
  ByteSource source(file);
  source.keepTaken(taken);
  char buffer[4096];
  while (line->size() < maxBytes) {
    const std::size_t got = source.read(buffer, std::min(sizeof buffer, maxBytes - line->size()));
    if (got == 0) break;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', got));
    line->append(buffer, end != nullptr ? static_cast<std::size_t>(end - buffer) + 1 : got);
    if (end != nullptr) break;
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
    read = readFirstLine(stdin, kFirstLineBytes, &line, taken);
  } else if (std::FILE* file = std::fopen(input.c_str(), "rb")) {
    read = readFirstLine(file, kFirstLineBytes, &line, nullptr);
    std::fclose(file);
  }
  return read ? inputFormatOfLine(line) : inputFormatOfName(input);
}

}  // namespace batch
}  // namespace ktl
