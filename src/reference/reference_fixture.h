// Test helpers for the reference units: a scratch folder that goes away with the test, and
// encrypted reference files written from a few plain lines.
#ifndef REFERENCE_REFERENCE_FIXTURE_H_
#define REFERENCE_REFERENCE_FIXTURE_H_

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "reference/blowfish.h"

namespace ktl {

inline constexpr std::string_view kFixtureKey = "TestKey16Bytes!!";

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("ktl-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder as a prefix for file names: it ends with a separator.
  std::string prefix() const { return (path_ / "").string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes bytes exactly as given.
inline void writeRawFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Encrypts plain in the reference-file layout, padding it to whole blocks with quote bytes
// (which change no record).
inline std::string encryptText(std::string plain, std::string_view key = kFixtureKey) {
  while (plain.size() % Blowfish::kBlockSize != 0) plain.push_back('"');
  Blowfish cipher;
  cipher.setKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  auto* bytes = reinterpret_cast<unsigned char*>(plain.data());
  cipher.encryptBuffer(bytes, bytes, plain.size());
  return plain;
}

inline void writeEncryptedFile(const std::string& path, std::string_view plain,
                               std::string_view key = kFixtureKey) {
  writeRawFile(path, encryptText(std::string(plain), key));
}

// Runs work on a thread of its own and waits up to limit for it. Work that has not finished
// by then is stuck where nothing can interrupt it (an open of a FIFO, a read of an endless
// device): the process says what hung and stops, rather than hang the whole test run.
template <typename Work>
void runOrStop(const char* what, Work work, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, work]() mutable {
    work();
    done->set_value();
  }).detach();
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish within %lld s; stopping\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace ktl

#endif  // REFERENCE_REFERENCE_FIXTURE_H_
