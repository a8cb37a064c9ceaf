// File names as the tools hold them, UTF-8 text, turned into std::filesystem paths and back:
// on Windows a narrow name would be read in the C library's code page instead.
#ifndef UTIL_PATH_TEXT_H_
#define UTIL_PATH_TEXT_H_

#include <filesystem>
#include <string>

namespace ktl {

inline std::filesystem::path fsPath(const std::string& name) {
#if defined(_WIN32)
  return std::filesystem::u8path(name);
#else
  return std::filesystem::path(name);
#endif
}

inline std::string fsName(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.u8string();
#else
  return path.string();
#endif
}

}  // namespace ktl

#endif  // UTIL_PATH_TEXT_H_
