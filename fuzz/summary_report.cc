// Fuzzes ktl report's reading of a run summary, a file that may have been edited by hand or
// come from elsewhere: any text, up to and past the largest summary read (fuzz_support.h's
// expandedText reaches deep nesting and large counts from small inputs).
// Properties: a page is made or the text is refused with a reason; a page is valid UTF-8 with
// no control byte but line ends, ends with its closing tag, and holds no script.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "report/html_report.h"
#include "text_encoding.h"

namespace {

// Far past any summary's nesting, and room for the counts and lists that matter; the size
// bound itself (256 MiB) is left to the unit tests.
constexpr std::size_t kMaxText = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string text = ktl::expandedText(data, size, kMaxText);
  std::string page, error;
  if (!ktl::report::renderRunReport(text, &page, &error)) {
    FUZZ_ASSERT(!error.empty() && page.empty());
    return 0;
  }
  FUZZ_ASSERT(ktl::countInvalidUtf8(page) == 0);
  for (const char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_ASSERT(!((byte < 0x20 && c != '\n') || byte == 0x7F));
  }
  FUZZ_ASSERT(page.size() >= 8 && page.compare(page.size() - 8, 8, "</html>\n") == 0);
  FUZZ_ASSERT(page.find("<script") == std::string::npos);
  return 0;
}
