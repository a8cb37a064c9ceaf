// Fuzzes ktl's own input readers: JSON lines and episode extracts, read as `ktl group` reads
// them. The first input byte chooses the reader and its options (multiline fields, the text
// encoding); the rest is the input file.
// Properties: every line read is accounted for; every extract row handed on has the header's
// field count; every request built from an extract parses and holds each mapped item of each
// row, unless a cell it would send holds a control byte, which is then an error naming the
// cell and no request; every JSON line passed on is an object with a "Spell" object and a "Group"
// string.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "batch/record_source.h"
#include "batch/request_builder.h"
#include "fuzz_support.h"

namespace {

using ktl::batch::BoundColumnMap;
using ktl::batch::ColumnMap;
using ktl::batch::InputOptions;
using ktl::batch::InputRecord;

constexpr std::size_t kMaxInput = 1 << 16;

// The input as a stream: a memory stream where there is one, else a temporary file.
std::FILE* openBytes(const std::string& bytes) {
#ifdef _WIN32
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
#else
  return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
#endif
}

// Lines as the line reader counts them: a final line without a line break counts too.
std::uint64_t countLines(std::string_view bytes) {
  std::uint64_t lines = 0;
  for (char c : bytes) lines += c == '\n' ? 1 : 0;
  return lines + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
}

const ColumnMap& fuzzMap() {
  static const ColumnMap map = [] {
    ColumnMap parsed;
    std::string error;
    FUZZ_ASSERT(ktl::batch::parseColumnMap(
        "@spell-key = P, S\n@episode-key = E\nAge = AGE\nSEX = SEX\nDiagnosis[] = D1..D3\n",
        &parsed, &error));
    return parsed;
  }();
  return map;
}

std::string_view textOf(const rapidjson::Value& value) {
  FUZZ_ASSERT(value.IsString());
  return std::string_view(value.GetString(), value.GetStringLength());
}

// The request built from rows holds each row's mapped items as the row gives them.
void checkRequest(const BoundColumnMap& map, const std::vector<ktl::batch::CsvRow>& rows,
                  const ktl::batch::BuiltRequest& built) {
  rapidjson::Document request;
  request.Parse(built.json.data(), built.json.size());
  FUZZ_ASSERT(!request.HasParseError() && request.IsObject());
  const rapidjson::Value& episodes = request["Spell"]["Episodes"];
  FUZZ_ASSERT(episodes.IsArray() && episodes.Size() == rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const rapidjson::Value& episode = episodes[static_cast<rapidjson::SizeType>(r)];
    for (const ktl::batch::BoundItem& item : map.items) {
      auto member = episode.FindMember(item.item.c_str());
      if (!item.list) {
        const std::string_view field = rows[r][item.columns.front()];
        FUZZ_ASSERT(map.isNoValue(field) == (member == episode.MemberEnd()));
        if (!map.isNoValue(field)) FUZZ_ASSERT(textOf(member->value) == field);
        continue;
      }
      std::size_t used = 0;
      for (std::size_t k = 0; k < item.columns.size(); ++k) {
        if (!map.isNoValue(rows[r][item.columns[k]])) used = k + 1;
      }
      FUZZ_ASSERT((used == 0) == (member == episode.MemberEnd()));
      if (used == 0) continue;
      FUZZ_ASSERT(member->value.IsArray() && member->value.Size() == used);
      for (std::size_t k = 0; k < used; ++k) {
        const std::string_view field = rows[r][item.columns[k]];
        const std::string_view sent = textOf(member->value[static_cast<rapidjson::SizeType>(k)]);
        FUZZ_ASSERT(map.isNoValue(field) ? sent.empty() : sent == field);
      }
    }
  }
}

// Whether a cell the request sends (a key, the episode key or an item's) holds a control byte
// other than a tab or a line end: every column of the fuzz map is sent.
bool sendsControlByte(const BoundColumnMap& map, const std::vector<ktl::batch::CsvRow>& rows) {
  std::vector<std::size_t> columns(map.spellKey.begin(), map.spellKey.end());
  columns.insert(columns.end(), map.spellId.begin(), map.spellId.end());
  if (map.hasEpisodeKey) columns.push_back(map.episodeKey);
  for (const ktl::batch::BoundItem& item : map.items)
    columns.insert(columns.end(), item.columns.begin(), item.columns.end());
  for (const ktl::batch::CsvRow& row : rows) {
    for (const std::size_t column : columns) {
      for (const char c : row[column]) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return true;
      }
    }
  }
  return false;
}

void readExtract(std::FILE* file, const InputOptions& options, std::string_view bytes) {
  ktl::batch::ExtractSource source(file, fuzzMap(), options);
  std::string error;
  if (!source.start(&error)) return;
  const BoundColumnMap& map = source.map();
  InputRecord record;
  ktl::batch::BuiltRequest built;
  ktl::batch::NormaliseCounts counts;
  const ktl::batch::BuildOptions build{"APC", false, {}};
  std::uint64_t rows = 0;
  while (source.next(&record)) {
    FUZZ_ASSERT(record.problem.empty() != record.rows.empty());
    rows += record.rows.size();
    if (record.rows.empty()) continue;
    FUZZ_ASSERT(record.rows.size() <= ktl::batch::kMaxSpellRows);
    for (const ktl::batch::CsvRow& row : record.rows) FUZZ_ASSERT(row.size() == map.fieldCount);
    ktl::batch::buildExtractRequest(map, build, record.rows, &built, &counts);
    if (sendsControlByte(map, record.rows)) {
      FUZZ_ASSERT(built.problem.find("holds the control byte") != std::string::npos);
      FUZZ_ASSERT(built.json.empty());
      continue;
    }
    FUZZ_ASSERT(built.problem.empty() && built.episodeIds.size() == record.rows.size());
    checkRequest(map, record.rows, built);
  }
  FUZZ_ASSERT(!source.failed());
  const ktl::batch::LineCounts lines = source.lineCounts();
  FUZZ_ASSERT(lines.inRows >= rows);
  if (!options.multilineFields) FUZZ_ASSERT(lines.inRows == rows);
  FUZZ_ASSERT(lines.total() == countLines(bytes));
}

void readJsonLines(std::FILE* file, const InputOptions& options, std::string_view bytes) {
  ktl::batch::JsonLinesSource source(file, options);
  InputRecord record;
  ktl::batch::BuiltRequest built;
  ktl::batch::NormaliseCounts counts;
  const bool normalise = (bytes.size() & 1) != 0;
  const ktl::batch::BuildOptions build{"NAC", normalise, {}};
  std::uint64_t records = 0;
  while (source.next(&record)) {
    ++records;
    FUZZ_ASSERT(record.line == records);
    if (!record.problem.empty()) continue;
    ktl::batch::checkJsonRequest(record.text, build, &built, &counts);
    if (!built.problem.empty()) continue;
    rapidjson::Document request;
    request.Parse(built.json.data(), built.json.size());
    FUZZ_ASSERT(!request.HasParseError() && request.IsObject());
    auto spell = request.FindMember("Spell");
    auto group = request.FindMember("Group");
    FUZZ_ASSERT(spell != request.MemberEnd() && spell->value.IsObject());
    FUZZ_ASSERT(group != request.MemberEnd() && group->value.IsString());
    FUZZ_ASSERT(textOf(group->value) == built.mode);
  }
  FUZZ_ASSERT(source.lineCounts().total() == countLines(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzMap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const unsigned char choice = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  InputOptions options;
  options.multilineFields = (choice & 2) != 0;
  options.encoding = (choice & 12) == 4   ? ktl::TextEncoding::Latin1
                     : (choice & 12) == 8 ? ktl::TextEncoding::Cp1252
                                          : ktl::TextEncoding::Utf8;
  // Rows split on a thread of their own, in blocks of a few lines, so that blocks end anywhere.
  if ((choice & 16) != 0) {
    options.splitThreads = 1;
    options.splitBlockLines = 3;
  }
  std::FILE* file = openBytes(bytes);
  if (file == nullptr) return 0;
  if ((choice & 1) != 0) {
    readExtract(file, options, bytes);
  } else {
    readJsonLines(file, options, bytes);
  }
  std::fclose(file);
  return 0;
}
