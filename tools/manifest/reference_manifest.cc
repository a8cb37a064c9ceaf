#include "manifest/reference_manifest.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "manifest/sha256.h"
#include "text_encoding.h"
#include "util/in_parallel.h"
#include "util/json_limits.h"
#include "util/path_text.h"

namespace ktl {

namespace fs = std::filesystem;

namespace {

// The most files hashed at once.
constexpr std::size_t kHashThreads = 8;
constexpr std::size_t kMaxLabelBytes = 200;
// Far above what six file entries take; a larger "manifest" is not one, and is not read.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
// A manifest is an object of files in a list: three levels. The bound leaves room and keeps a
// text of brackets from being parsed at all.
constexpr std::size_t kMaxManifestDepth = 16;
constexpr std::size_t kMaxFileNameBytes = 255;

bool hasControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A name that stays inside the folder on every platform: no separator, no drive or stream
// colon, not . or .., and not the manifest itself.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxFileNameBytes && name != "." && name != ".." &&
         name != kManifestFileName && name.find_first_of("/\\:") == std::string::npos &&
         !hasControlByte(name);
}

bool isEncryptedFileName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".enc") == 0;
}

bool isLowerHexDigest(const std::string& text) {
  return text.size() == 2 * Sha256::kDigestSize &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool digitsAt(const std::string& text, std::size_t at, std::size_t count, int low, int high) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

ManifestMismatch mismatch(ManifestMismatch::Kind kind, const std::string& file,
                          const std::string& what) {
  return ManifestMismatch{kind, file, file + ": " + what};
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

bool readString(const rapidjson::Value& object, const char* name, const std::string& where,
                std::string* out, std::string* error) {
  const rapidjson::Value* value = member(object, name);
  if (value == nullptr || !value->IsString()) {
    *error = where + " has no text \"" + name + "\"";
    return false;
  }
  out->assign(value->GetString(), value->GetStringLength());
  return true;
}

// A member named twice in one object, which readers take differently (the first or the last):
// its name, or empty when every name is once.
std::string memberTwice(const rapidjson::Value& object) {
  std::set<std::string> names;
  for (const auto& member : object.GetObject()) {
    std::string name(member.name.GetString(), member.name.GetStringLength());
    if (!names.insert(name).second) return name;
  }
  return std::string();
}

bool parseFile(const rapidjson::Value& entry, std::size_t index, ManifestFile* file,
               std::string* error) {
  const std::string where = "file " + std::to_string(index + 1) + " of \"Files\"";
  if (!entry.IsObject()) {
    *error = where + " is not an object";
    return false;
  }
  if (const std::string twice = memberTwice(entry); !twice.empty()) {
    *error = where + " has \"" + terminalText(twice) + "\" twice";
    return false;
  }
  if (!readString(entry, "Name", where, &file->name, error)) return false;
  if (!isPlainFileName(file->name)) {
    *error =
        where + " is named \"" + terminalText(file->name) + "\", which is not a plain file name";
    return false;
  }
  const std::string named = "\"" + file->name + "\"";
  const rapidjson::Value* bytes = member(entry, "Bytes");
  if (bytes == nullptr || !bytes->IsUint64()) {
    *error = named + " has no byte count \"Bytes\" (a whole number)";
    return false;
  }
  file->bytes = bytes->GetUint64();
  if (!readString(entry, "Sha256", named, &file->sha256, error)) return false;
  file->sha256 = lowered(file->sha256);
  if (!isLowerHexDigest(file->sha256)) {
    *error = named + ": \"Sha256\" is not 64 hex digits";
    return false;
  }
  const rapidjson::Value* records = member(entry, "Records");
  if (records == nullptr || !records->IsInt64() || records->GetInt64() < 0) {
    *error = named + " has no record count \"Records\" (a whole number, 0 or more)";
    return false;
  }
  file->records = records->GetInt64();
  return true;
}

}  // namespace

const ManifestFile* ReferenceManifest::find(std::string_view fileName) const {
  for (const ManifestFile& file : files) {
    if (file.name == fileName) return &file;
  }
  return nullptr;
}

bool checkManifestLabel(const std::string& what, const std::string& text, std::string* error) {
  if (text.empty()) {
    *error = what + " is empty";
  } else if (text.size() > kMaxLabelBytes) {
    *error = what + " is longer than " + std::to_string(kMaxLabelBytes) + " bytes";
  } else if (hasControlByte(text)) {
    *error = what + " holds a control character";
  } else {
    return true;
  }
  return false;
}

bool isManifestTime(const std::string& text) {
  return text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
         text[13] == ':' && text[16] == ':' && text[19] == 'Z' &&
         digitsAt(text, 0, 4, 1970, 9999) && digitsAt(text, 5, 2, 1, 12) &&
         digitsAt(text, 8, 2, 1, 31) && digitsAt(text, 11, 2, 0, 23) &&
         digitsAt(text, 14, 2, 0, 59) && digitsAt(text, 17, 2, 0, 60);
}

std::string manifestJson(const ReferenceManifest& manifest) {
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(text);
  w.SetIndent(' ', 2);
  auto str = [&w](const std::string& value) {
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartObject();
  w.Key("Format");
  w.Int(kManifestFormat);
  w.Key("Name");
  str(manifest.name);
  w.Key("Version");
  str(manifest.version);
  w.Key("MadeAt");
  str(manifest.madeAt);
  w.Key("Files");
  w.StartArray();
  for (const ManifestFile& file : manifest.files) {
    w.StartObject();
    w.Key("Name");
    str(file.name);
    w.Key("Bytes");
    w.Uint64(file.bytes);
    w.Key("Sha256");
    str(file.sha256);
    w.Key("Records");
    w.Int64(file.records);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(text.GetString(), text.GetSize()) + "\n";
}

bool parseManifest(std::string_view text, ReferenceManifest* out, std::string* error) {
  rapidjson::Document document;
  if (!parseJsonWithin(text, {kMaxManifestBytes, kMaxManifestDepth}, &document, error)) {
    return false;
  }
  if (document.HasParseError()) {
    *error = "it is not valid JSON (at byte " + std::to_string(document.GetErrorOffset()) + ")";
    return false;
  }
  if (!document.IsObject()) {
    *error = "it is not a JSON object";
    return false;
  }
  if (const std::string twice = memberTwice(document); !twice.empty()) {
    *error = "it has \"" + terminalText(twice) + "\" twice";
    return false;
  }
  const rapidjson::Value* format = member(document, "Format");
  if (format == nullptr || !format->IsInt()) {
    *error = "it has no \"Format\" number";
    return false;
  }
  if (format->GetInt() != kManifestFormat) {
    *error = "it is of format " + std::to_string(format->GetInt()) + "; this tool reads format " +
             std::to_string(kManifestFormat);
    return false;
  }
  ReferenceManifest manifest;
  if (!readString(document, "Name", "it", &manifest.name, error) ||
      !readString(document, "Version", "it", &manifest.version, error) ||
      !readString(document, "MadeAt", "it", &manifest.madeAt, error) ||
      !checkManifestLabel("\"Name\"", manifest.name, error) ||
      !checkManifestLabel("\"Version\"", manifest.version, error)) {
    return false;
  }
  if (!isManifestTime(manifest.madeAt)) {
    *error = "\"MadeAt\" is not a UTC time written YYYY-MM-DDTHH:MM:SSZ";
    return false;
  }
  const rapidjson::Value* files = member(document, "Files");
  if (files == nullptr || !files->IsArray()) {
    *error = "it has no \"Files\" list";
    return false;
  }
  std::set<std::string> seen;
  for (rapidjson::SizeType i = 0; i < files->Size(); ++i) {
    ManifestFile file;
    if (!parseFile((*files)[i], i, &file, error)) return false;
    if (!seen.insert(file.name).second) {
      *error = "it lists \"" + file.name + "\" twice";
      return false;
    }
    manifest.files.push_back(std::move(file));
  }
  *out = std::move(manifest);
  return true;
}

FolderManifest readFolderManifest(const std::string& folder) {
  FolderManifest result;
  const std::string path = folder + kManifestFileName;
  std::error_code ec;
  if (!fs::exists(fsPath(path), ec)) return result;
  result.state = FolderManifest::State::Invalid;
  // Only a regular file is read: a FIFO or a device would block or never end.
  if (!fs::is_regular_file(fsPath(path), ec)) {
    result.problem = "the manifest " + path + " is not a regular file";
    return result;
  }
  if (fs::file_size(fsPath(path), ec) > kMaxManifestBytes) {
    result.problem =
        "the manifest " + path + " is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    result.problem = "the manifest " + path + " cannot be read";
    return result;
  }
  std::string error;
  if (!parseManifest(text, &result.manifest, &error)) {
    result.problem = "the manifest " + path + " cannot be used: " + error;
    return result;
  }
  result.state = FolderManifest::State::Read;
  return result;
}

std::vector<ManifestMismatch> verifyFolder(const std::string& folder,
                                           const ReferenceManifest& manifest) {
  // The files are hashed at once, up to kHashThreads of them: for a folder's six files the
  // largest alone then sets the time the check takes.
  std::vector<ReadFile> read(manifest.files.size());
  forEachInParallel(manifest.files.size(), kHashThreads, [&](std::size_t i) {
    read[i].name = manifest.files[i].name;
    const std::string path = folder + manifest.files[i].name;
    std::error_code ec;
    // Only a regular file is hashed: a FIFO or a device would block or never end.
    if (!fs::exists(fsPath(path), ec)) {
      read[i].found = ReadFile::Found::Missing;
    } else if (!fs::is_regular_file(fsPath(path), ec)) {
      read[i].found = ReadFile::Found::NotRegular;
    } else {
      read[i].found = ReadFile::Found::Regular;
      read[i].digest = digestFile(path);
    }
  });
  return verifyReadFiles(folder, manifest, read);
}

std::vector<ManifestMismatch> verifyReadFiles(const std::string& folder,
                                              const ReferenceManifest& manifest,
                                              const std::vector<ReadFile>& read) {
  using Kind = ManifestMismatch::Kind;
  std::vector<ManifestMismatch> found;
  for (const ManifestFile& file : manifest.files) {
    const auto it = std::find_if(read.begin(), read.end(),
                                 [&](const ReadFile& r) { return r.name == file.name; });
    const ReadFile::Found kind = it == read.end() ? ReadFile::Found::Missing : it->found;
    if (kind == ReadFile::Found::Missing) {
      found.push_back(mismatch(Kind::Missing, file.name, "missing; the manifest lists it"));
      continue;
    }
    if (kind == ReadFile::Found::NotRegular) {
      found.push_back(mismatch(Kind::Unreadable, file.name, "not a regular file"));
      continue;
    }
    const FileDigest& digest = it->digest;
    if (!digest.opened || digest.readFailed) {
      found.push_back(mismatch(Kind::Unreadable, file.name, "cannot be read"));
    } else if (digest.bytes != file.bytes) {
      found.push_back(mismatch(Kind::Size, file.name,
                               std::to_string(digest.bytes) + " bytes where the manifest says " +
                                   std::to_string(file.bytes)));
    } else if (digest.sha256 != file.sha256) {
      found.push_back(
          mismatch(Kind::Sha256, file.name,
                   "SHA-256 " + digest.sha256 + " where the manifest says " + file.sha256));
    }
  }
  std::vector<std::string> extra;
  std::error_code ec;
  fs::directory_iterator entries(fsPath(folder), ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code typeError;
    if (!entries->is_regular_file(typeError)) continue;
    const std::string name = entries->path().filename().u8string();
    if (isEncryptedFileName(name) && manifest.find(name) == nullptr) extra.push_back(name);
  }
  if (ec) {
    found.push_back(mismatch(Kind::Unreadable, folder, "the folder cannot be listed"));
  }
  std::sort(extra.begin(), extra.end());
  for (const std::string& name : extra) {
    found.push_back(mismatch(Kind::Extra, name, "not listed in the manifest (an extra file)"));
  }
  return found;
}

std::vector<ManifestMismatch> compareRecordCounts(
    const ReferenceManifest& manifest,
    const std::vector<std::pair<std::string, std::int64_t>>& recordsByFile) {
  std::vector<ManifestMismatch> found;
  for (const auto& [name, records] : recordsByFile) {
    const ManifestFile* file = manifest.find(name);
    if (file == nullptr || file->records == records) continue;
    found.push_back(mismatch(ManifestMismatch::Kind::Records, name,
                             std::to_string(records) + (records == 1 ? " record" : " records") +
                                 " loaded where the manifest says " +
                                 std::to_string(file->records) +
                                 " (was the set signed off with another key?)"));
  }
  return found;
}

bool describeFile(const std::string& folder, const std::string& fileName, std::int64_t records,
                  ManifestFile* out, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(fsPath(folder + fileName), ec)) {
    *error = folder + fileName + " is not a regular file";
    return false;
  }
  const FileDigest digest = digestFile(folder + fileName);
  if (!digest.opened || digest.readFailed) {
    *error = "cannot read " + folder + fileName;
    return false;
  }
  out->name = fileName;
  out->bytes = digest.bytes;
  out->sha256 = digest.sha256;
  out->records = records;
  return true;
}

}  // namespace ktl
