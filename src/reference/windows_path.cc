#include "reference/windows_path.h"

#include <share.h>
#include <windows.h>

namespace ktl {

static bool hasNonAscii(std::string_view bytes) {
  for (const char byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x80) return true;
  }
  return false;
}

// bytes as UTF-8 in wide characters; false when they are not valid UTF-8.
static bool fromUtf8(std::string_view bytes, std::wstring& text) {
  text.clear();
  if (bytes.empty()) return true;
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  text.resize(static_cast<std::size_t>(length));
  const int written =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, &text[0], length);
  return written == length;
}

static std::FILE* openWide(const std::wstring& path) {
  return _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
}

// The UTF-8 reading of bytes, when they have one that differs from the code page reading.
static std::FILE* openAsUtf8(std::string_view bytes) {
  std::wstring wide;
  if (!hasNonAscii(bytes) || !fromUtf8(bytes, wide) || GetACP() == CP_UTF8) return nullptr;
  // A NUL inside the name would cut the wide name short: such bytes name nothing.
  if (wide.find(L'\0') != std::wstring::npos) return nullptr;
  return openWide(wide);
}

std::FILE* openSharedForReading(const std::string& path, PathReading* reading) {
  *reading = PathReading::CodePage;
  std::FILE* file = _fsopen(path.c_str(), "rb", _SH_DENYNO);
  if (file != nullptr) return file;
  file = openAsUtf8(path);
  if (file != nullptr) *reading = PathReading::Utf8;
  return file;
}

std::FILE* openSharedForReading(const std::wstring& path, PathReading* reading) {
  *reading = PathReading::CodePage;
  std::FILE* file = openWide(path);
  if (file != nullptr) return file;
  std::string bytes;
  if (toCodePage(path, bytes)) file = openAsUtf8(bytes);
  if (file != nullptr) *reading = PathReading::Utf8;
  return file;
}

bool readEnvironmentVariable(const wchar_t* name, std::wstring& value) {
  value.clear();
  // The value may change between the two calls: ask again until it fits.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  while (size > 0) {
    value.resize(size);
    const DWORD length = GetEnvironmentVariableW(name, &value[0], size);
    if (length < size) {
      value.resize(length);
      return true;
    }
    wipe(value);
    size = length;
  }
  // Set but empty gives 0 with no error; unset gives ERROR_ENVVAR_NOT_FOUND.
  return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

bool toCodePage(std::wstring_view text, std::string& bytes) {
  bytes.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  // With the UTF-8 code page the flags and the default-character test are not allowed; a
  // character without an exact form then fails the conversion.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int length =
      WideCharToMultiByte(CP_ACP, flags, text.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) return false;
  bytes.resize(static_cast<std::size_t>(length));
  const int written = WideCharToMultiByte(CP_ACP, flags, text.data(), size, &bytes[0], length,
                                          nullptr, usedDefaultOut);
  if (written != length || usedDefault) {
    wipe(bytes);
    return false;
  }
  return true;
}

std::string toUtf8(std::wstring_view text) {
  std::string bytes;
  if (text.empty()) return bytes;
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &bytes[0], length, nullptr, nullptr);
  return bytes;
}

void wipe(std::wstring& text) {
  volatile wchar_t* characters = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) characters[i] = 0;
  text.clear();
}

void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace ktl
