// Windows only: how the plug-in reads the names of its files and its settings. A name given as
// bytes is taken in the ANSI code page, as the C runtime takes it; when that names no file and
// the bytes are UTF-8 (with some non-ASCII byte), it is taken as UTF-8 through the
// wide-character API, so that a host may name any folder. Settings come from the process
// environment, however the host set them.
#ifndef REFERENCE_WINDOWS_PATH_H_
#define REFERENCE_WINDOWS_PATH_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace ktl {

enum class PathReading {
  CodePage,  // the bytes in the ANSI code page (or the wide name exactly as it was set)
  Utf8,      // the bytes as UTF-8
};

// Opens path for binary reading without denying other processes access, in the reading order
// above; *reading tells which reading opened it. Null when no reading opens a file.
std::FILE* openSharedForReading(const std::string& path, PathReading* reading);
// The same for a name held as wide characters, such as an environment value: the name as it
// stands; when that opens nothing and it has an exact form in the ANSI code page, that form's
// bytes as UTF-8 (a host that put UTF-8 bytes into the environment through the ANSI API).
std::FILE* openSharedForReading(const std::wstring& path, PathReading* reading);

// The value of a variable of the process environment; false when it is unset.
bool readEnvironmentVariable(const wchar_t* name, std::wstring& value);

// text in the ANSI code page; false when a character has no exact form there.
bool toCodePage(std::wstring_view text, std::string& bytes);
// text as UTF-8 (unpaired surrogates become U+FFFD), for messages.
std::string toUtf8(std::wstring_view text);

// Overwrites and empties text that held key material.
void wipe(std::wstring& text);
void wipe(std::string& text);

}  // namespace ktl

#endif  // REFERENCE_WINDOWS_PATH_H_
