// The reference key setting: the 16-byte key that decrypts the reference files. It comes from
// the environment variable KTL_REFERENCE_KEY (the key text) or, when that is unset or empty,
// from the file that KTL_REFERENCE_KEY_FILE names (one trailing LF or CR LF is dropped). There
// is no built-in key.
#ifndef REFERENCE_REFERENCE_KEY_H_
#define REFERENCE_REFERENCE_KEY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace ktl {

constexpr std::size_t kReferenceKeySize = 16;

// Key bytes, wiped when they go away. Never print, log or store the value.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept;

  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  void assign(std::string_view text);
  void wipe();

 private:
  std::string text_;
};

struct ReferenceKey {
  bool found = false;  // true when key holds exactly kReferenceKeySize bytes
  SecretText key;
  std::string problem;  // when not found: why, naming the setting but never its value
  std::string note;     // Windows: how the key file's name was read when not as usual, or ""
};

// Checks a key given directly (e.g. by a tool's option).
ReferenceKey checkReferenceKey(std::string_view key, const std::string& origin);
// Reads a key file: one trailing LF or CR LF is dropped, then the key is checked.
ReferenceKey readReferenceKeyFile(const std::string& path);
// Reads the setting from the environment as described above.
ReferenceKey readReferenceKey();

}  // namespace ktl

#endif  // REFERENCE_REFERENCE_KEY_H_
