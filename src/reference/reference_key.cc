#include "reference/reference_key.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "reference/reference_file.h"
#if defined(_WIN32)
#include "reference/windows_path.h"
#endif

namespace ktl {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::assign(std::string_view text) {
  wipe();
  text_.assign(text.data(), text.size());
}

void SecretText::wipe() {
  // Through a volatile pointer, so that the stores are not optimised away.
  volatile char* bytes = text_.data();
  for (std::size_t i = 0; i < text_.size(); ++i) bytes[i] = 0;
  text_.clear();
}

ReferenceKey checkReferenceKey(std::string_view key, const std::string& origin) {
  ReferenceKey result;
  if (key.size() != kReferenceKeySize) {
    result.problem = "the reference key from " + origin + " has " + std::to_string(key.size()) +
                     " bytes; it must have exactly " + std::to_string(kReferenceKeySize);
    return result;
  }
  result.found = true;
  result.key.assign(key);
  return result;
}

static constexpr char kNoKey[] =
    "no reference key: set KTL_REFERENCE_KEY to the key or KTL_REFERENCE_KEY_FILE to a file "
    "holding it";

// Reads the key from an open key file (closing it), or says why it cannot: file is null when
// it could not be opened, and problem then says why.
static ReferenceKey readKeyFile(std::FILE* file, const std::string& origin,
                                const std::string& problem) {
  ReferenceKey result;
  if (file == nullptr) {
    result.problem = "cannot open " + origin + ": it " + problem;
    return result;
  }
  // A key file is a few bytes; reading a little past the key size is enough to tell that it
  // is too long, and keeps a wrongly named large file from being read whole.
  char buffer[kReferenceKeySize + 64];
  std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    result.problem = "cannot read " + origin;
  } else if (length == sizeof buffer) {
    result.problem = "the reference key from " + origin + " is far too long; it must have " +
                     "exactly " + std::to_string(kReferenceKeySize) + " bytes";
  } else {
    if (length > 0 && buffer[length - 1] == '\n') {
      --length;
      if (length > 0 && buffer[length - 1] == '\r') --length;
    }
    result = checkReferenceKey(std::string_view(buffer, length), origin);
  }
  volatile char* bytes = buffer;
  for (std::size_t i = 0; i < sizeof buffer; ++i) bytes[i] = 0;
  return result;
}

#if defined(_WIN32)
static constexpr char kKeyFileReadAsUtf8[] =
    "the key file name was read as UTF-8: in the ANSI code page it names no file";

// Only a regular file: a FIFO named as the key file must not hang whoever reads the key. The
// size is limited by reading no more than a key's worth.
ReferenceKey readReferenceKeyFile(const std::string& path) {
  std::string problem;
  bool readAsUtf8 = false;
  std::FILE* file = openRegularFile(path, UINT64_MAX, problem, &readAsUtf8);
  ReferenceKey result = readKeyFile(file, "the key file \"" + path + "\"", problem);
  if (file != nullptr && readAsUtf8) result.note = kKeyFileReadAsUtf8;
  return result;
}

// A key file named by a wide environment value.
static ReferenceKey readReferenceKeyFile(const std::wstring& path) {
  PathReading reading = PathReading::CodePage;
  std::string problem = "does not exist";
  std::FILE* file = openSharedForReading(path, &reading);
  if (file != nullptr && !isRegularFileWithin(file, UINT64_MAX, problem)) {
    std::fclose(file);
    file = nullptr;
  }
  ReferenceKey result = readKeyFile(file, "the key file \"" + toUtf8(path) + "\"", problem);
  if (file != nullptr && reading == PathReading::Utf8) result.note = kKeyFileReadAsUtf8;
  return result;
}

// The C runtime's getenv sees its own copy of the environment, which SetEnvironmentVariable
// does not change: read the process environment itself, as the host left it.
ReferenceKey readReferenceKey() {
  std::wstring value;
  if (readEnvironmentVariable(L"KTL_REFERENCE_KEY", value) && !value.empty()) {
    ReferenceKey result;
    std::string text;
    if (toCodePage(value, text)) {
      result = checkReferenceKey(text, "KTL_REFERENCE_KEY");
    } else {
      result.problem =
          "the reference key from KTL_REFERENCE_KEY has characters outside the "
          "ANSI code page";
    }
    wipe(text);
    wipe(value);
    return result;
  }
  if (readEnvironmentVariable(L"KTL_REFERENCE_KEY_FILE", value) && !value.empty()) {
    return readReferenceKeyFile(value);
  }
  ReferenceKey result;
  result.problem = kNoKey;
  return result;
}

#else

ReferenceKey readReferenceKeyFile(const std::string& path) {
  // Only a regular file: a FIFO named as the key file must not hang whoever reads the key. The
  // size is limited by reading no more than a key's worth.
  std::string problem;
  std::FILE* file = openRegularFile(path, UINT64_MAX, problem);
  return readKeyFile(file, "the key file \"" + path + "\"", problem);
}

ReferenceKey readReferenceKey() {
  const char* text = std::getenv("KTL_REFERENCE_KEY");
  if (text != nullptr && *text != '\0') return checkReferenceKey(text, "KTL_REFERENCE_KEY");
  const char* path = std::getenv("KTL_REFERENCE_KEY_FILE");
  if (path != nullptr && *path != '\0') return readReferenceKeyFile(path);
  ReferenceKey result;
  result.problem = kNoKey;
  return result;
}

#endif  // _WIN32

}  // namespace ktl
