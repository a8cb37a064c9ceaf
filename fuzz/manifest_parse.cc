// Fuzzes the reading of a reference folder's manifest, text that arrives with the folder.
// Property: a manifest that is read names only plain files inside the folder, and writing it
// out and reading that again gives the same manifest, byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "manifest/reference_manifest.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ktl::ReferenceManifest manifest;
  std::string error;
  if (!ktl::parseManifest(text, &manifest, &error)) {
    FUZZ_ASSERT(!error.empty());
    return 0;
  }
  for (const ktl::ManifestFile& file : manifest.files) {
    FUZZ_ASSERT(!file.name.empty());
    FUZZ_ASSERT(file.name.find_first_of("/\\:") == std::string::npos);
    FUZZ_ASSERT(file.name != "." && file.name != "..");
    FUZZ_ASSERT(file.sha256.size() == 64);
  }
  const std::string written = ktl::manifestJson(manifest);
  ktl::ReferenceManifest again;
  FUZZ_ASSERT(ktl::parseManifest(written, &again, &error));
  FUZZ_ASSERT(ktl::manifestJson(again) == written);
  return 0;
}
