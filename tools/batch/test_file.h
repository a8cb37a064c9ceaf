// A temporary file filled with a text, for tests that read through a FILE*.
#ifndef TOOLS_BATCH_TEST_FILE_H_
#define TOOLS_BATCH_TEST_FILE_H_

#include <cstdio>
#include <string>

namespace ktl {
namespace batch {

class TestFile {
 public:
  explicit TestFile(const std::string& text) : file_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
  }
  ~TestFile() { std::fclose(file_); }
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_TEST_FILE_H_
