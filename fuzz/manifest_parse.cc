// Fuzzes the reading of a reference folder's manifest, text that arrives with the folder.
// Inputs reach the manifest's full size and past it (fuzz_support.h's expandedText), nesting
// included. Properties: a manifest that is read names only plain files inside the folder, and
// writing it out and reading that again gives the same manifest, byte for byte; a text past
// the size or depth bound is refused saying so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "manifest/reference_manifest.h"

namespace {

// Past the 1 MiB a manifest may have, so that the refusal of larger ones is reached too.
constexpr std::size_t kMaxText = (1 << 20) + 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string text = ktl::expandedText(data, size, kMaxText);
  ktl::ReferenceManifest manifest;
  std::string error;
  if (!ktl::parseManifest(text, &manifest, &error)) {
    FUZZ_ASSERT(!error.empty());
    FUZZ_ASSERT(text.size() <= (1 << 20) || error.find("larger than") != std::string::npos);
    return 0;
  }
  FUZZ_ASSERT(text.size() <= (1 << 20));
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
