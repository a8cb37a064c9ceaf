#include "serve/workbench_page.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string_view>

namespace ktl {
namespace serve {

// 'sha256-BASE64' of text, as a source expression of a policy.
static std::string hashSource(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) +
         "'";
}

static void replaceMarker(std::string* page, std::string_view marker, std::string_view text) {
  const std::size_t at = page->find(marker);
  if (at != std::string::npos) page->replace(at, marker.size(), text);
}

const std::string& workbenchPage() {
  static const std::string page = [] {
    std::string html = workbenchHtml();
    replaceMarker(&html, "/*STYLE*/", workbenchStyle());
    replaceMarker(&html, "/*SCRIPT*/", workbenchScript());
    return html;
  }();
  return page;
}

const std::string& workbenchContentSecurityPolicy() {
  static const std::string policy =
      "default-src 'none'; script-src " + hashSource(workbenchScript()) + "; style-src " +
      hashSource(workbenchStyle()) +
      "; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";
  return policy;
}

}  // namespace serve
}  // namespace ktl
