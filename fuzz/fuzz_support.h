// What the fuzz targets share: an always-on assertion for the properties they check, the
// reference key setting, and the processor prepared once with the sample reference set.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "host/processor.h"
#include "reference_key_setting.h"

// Checks a property of the code under test in every build type; a failure is a finding.
#define FUZZ_ASSERT(condition)                                                              \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

namespace ktl {

// The whole of a file, or "" when it cannot be read.
inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One processor for the whole run, prepared with the sample reference set on first use. It
// is never destroyed, so no exit path races with a call still using it.
inline Processor& sampleProcessor() {
  static Processor* const processor = [] {
    auto* prepared = new Processor();
    useReferenceKeyFile(KTL_FUZZ_SAMPLE_KEY_FILE);
    // Fuzzing an unprepared processor would only ever meet the unknown-mode path.
    FUZZ_ASSERT(prepared->Prepare(KTL_FUZZ_SAMPLE_DIR));
    return prepared;
  }();
  return *processor;
}

}  // namespace ktl

#endif  // FUZZ_FUZZ_SUPPORT_H_
