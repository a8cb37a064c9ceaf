#include "reference/reference_key.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "reference/reference_file.h"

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

ReferenceKey readReferenceKeyFile(const std::string& path) {
  ReferenceKey result;
  const std::string origin = "the key file \"" + path + "\"";
  // Only a regular file: a FIFO named as the key file must not hang whoever reads the key.
  // The size is limited below by reading no more than a key's worth.
  std::string problem;
  std::FILE* file = openRegularFile(path, UINT64_MAX, problem);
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

ReferenceKey readReferenceKey() {
  const char* text = std::getenv("KTL_REFERENCE_KEY");
  if (text != nullptr && *text != '\0') return checkReferenceKey(text, "KTL_REFERENCE_KEY");
  const char* path = std::getenv("KTL_REFERENCE_KEY_FILE");
  if (path != nullptr && *path != '\0') return readReferenceKeyFile(path);
  ReferenceKey result;
  result.problem =
      "no reference key: set KTL_REFERENCE_KEY to the key or KTL_REFERENCE_KEY_FILE to a file "
      "holding it";
  return result;
}

}  // namespace ktl
