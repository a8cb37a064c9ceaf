// The workbench page that ktl serve answers GET / with: one self-contained document, its
// script and style inline, fetching nothing but the API of the server that sent it.
#ifndef TOOLS_SERVE_WORKBENCH_PAGE_H_
#define TOOLS_SERVE_WORKBENCH_PAGE_H_

#include <string>

namespace ktl {
namespace serve {

// The page, its style and script in place.
const std::string& workbenchPage();
// The Content-Security-Policy sent with it: nothing from elsewhere, only the API of its own
// origin, and only its own inline script and style, by their SHA-256 hashes.
const std::string& workbenchContentSecurityPolicy();

// The parts the build embeds (workbench_page.cc.in): the HTML holds "/*STYLE*/" inside its
// <style> element and "/*SCRIPT*/" inside its <script> element.
const char* workbenchHtml();
const char* workbenchStyle();
const char* workbenchScript();

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_WORKBENCH_PAGE_H_
