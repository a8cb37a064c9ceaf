// What the fuzz targets share: an always-on assertion for the properties they check, the
// reference key setting, and the processor prepared once with the sample reference set.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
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

// The text an input stands for, up to limit bytes: the input itself, or, when it begins with
// the byte 0x01, a text made of repeats, so that small inputs reach the largest texts a reader
// takes (a megabyte of nesting, say). Such an input is 0x01, a repeat count (three bytes, low
// first), the unit's length U (one byte), the unit, the prefix's length P (one byte), the
// prefix, and the suffix (the rest): prefix + unit * count + suffix.
inline std::string expandedText(const unsigned char* data, std::size_t size, std::size_t limit) {
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size < 5 || data[0] != 0x01) return std::string(bytes, std::min(size, limit));
  const std::size_t count = data[1] | (std::size_t{data[2]} << 8) | (std::size_t{data[3]} << 16);
  std::size_t at = 5;
  const std::size_t unitSize = std::min<std::size_t>(data[4], size - at);
  const std::string unit(bytes + at, unitSize);
  at += unitSize;
  std::size_t prefixSize = 0;
  if (at < size) {
    prefixSize = data[at];
    ++at;
    prefixSize = std::min(prefixSize, size - at);
  }
  std::string text(bytes + at, prefixSize);
  at += prefixSize;
  for (std::size_t i = 0; i < count && !unit.empty() && text.size() < limit; ++i) text += unit;
  text.append(bytes + at, size - at);
  if (text.size() > limit) text.resize(limit);
  return text;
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
