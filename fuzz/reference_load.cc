// Fuzzes the preparation load: the input holds up to six plain CSV texts, separated by form
// feeds, for the reference files in load order (ValidationLists, Lists, RuleDefs,
// TriggerAndRulesToHrg, ServiceLineToNPoC, ServiceLineToOutputCode); the files it does not
// reach are missing. They are encrypted into a scratch folder, prepared, and a few requests
// built from the codes of the fuzzed validation lists are processed.
// Properties: every response and the schema are whole JSON objects, and preparing the same
// folder again gives the same result, the same schema and the same responses.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "reference/reference_data.h"
#include "reference/reference_fixture.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr char kFileSeparator = '\f';
constexpr std::size_t kCapacity = 1 << 20;

// Removed, with the files in it, when the run ends.
ktl::ScratchFolder& scratch() {
  static ktl::ScratchFolder folder;
  return folder;
}

std::vector<std::string> splitFiles(const std::string& input) {
  std::vector<std::string> parts(1);
  for (char c : input) {
    if (c == kFileSeparator) {
      if (parts.size() == std::size(ktl::kReferenceFileNames)) break;
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// The first codes of each validation list, read loosely: two fields a line.
std::map<std::string, std::vector<std::string>> validationCodes(const std::string& plain) {
  std::map<std::string, std::vector<std::string>> codes;
  std::size_t start = 0;
  while (start < plain.size()) {
    std::size_t end = plain.find('\n', start);
    if (end == std::string::npos) end = plain.size();
    const std::string line = plain.substr(start, end - start);
    start = end + 1;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::vector<std::string>& list = codes[line.substr(0, comma)];
    if (list.size() < 4) list.push_back(line.substr(comma + 1));
  }
  return codes;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string firstOf(const std::map<std::string, std::vector<std::string>>& codes,
                    const std::string& list, std::size_t i, const char* fallback) {
  const auto it = codes.find(list);
  if (it == codes.end() || it->second.empty()) return fallback;
  return it->second[i % it->second.size()];
}

std::string codeList(const std::map<std::string, std::vector<std::string>>& codes,
                     const std::string& list) {
  std::string out = "[";
  const auto it = codes.find(list);
  if (it != codes.end()) {
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      out += (i == 0 ? "" : ",") + quoted(it->second[i]);
    }
  }
  return out + "]";
}

std::string episode(const std::map<std::string, std::vector<std::string>>& codes, int n) {
  std::string text = "{\"Id\":\"" + std::to_string(n) + "\"";
  const auto i = static_cast<std::size_t>(n);
  for (const char* item :
       {"Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF", "ATTENDED", "REFSOURC"}) {
    text += std::string(",\"") + item + "\":" + quoted(firstOf(codes, item, i, "1"));
  }
  return text + ",\"PROCODET\":\"P1\",\"Diagnosis\":" + codeList(codes, "ICD") +
         ",\"Procedure\":" + codeList(codes, "OPCS") + "}";
}

std::vector<std::string> requests(const std::string& validationLists) {
  const auto codes = validationCodes(validationLists);
  const std::string spell = R"(,"Spell":{"Id":"S1","Episodes":[)";
  return {R"({"Group":"APC")" + spell + episode(codes, 1) + "," + episode(codes, 2) + "]}}",
          R"({"Group":"NAC")" + spell + episode(codes, 3) + "]}}",
          R"({"Group":"APC","Spell":{"Id":"S2","Episodes":[]}})"};
}

// The documents a prepared processor gives: the schema, then one response per request.
std::vector<std::string> documents(ktl::Processor& processor,
                                   const std::vector<std::string>& texts) {
  static std::vector<char> buffer(kCapacity);
  std::vector<std::string> out;
  const int schema = processor.GetSchema(buffer.data(), buffer.size());
  FUZZ_ASSERT(schema > 0 && static_cast<std::size_t>(schema) == std::strlen(buffer.data()) + 1);
  out.emplace_back(buffer.data());
  for (const std::string& text : texts) {
    const int result = processor.Process(0, text.c_str(), buffer.data(), buffer.size());
    FUZZ_ASSERT(result > 0 && static_cast<std::size_t>(result) == std::strlen(buffer.data()) + 1);
    out.emplace_back(buffer.data());
  }
  for (const std::string& document : out) {
    rapidjson::Document parsed;
    parsed.Parse(document.c_str());
    FUZZ_ASSERT(!parsed.HasParseError() && parsed.IsObject());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch();
  ktl::useReferenceKey(std::string(ktl::kFixtureKey).c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::vector<std::string> parts =
      splitFiles(std::string(reinterpret_cast<const char*>(data), size));
  for (std::size_t i = 0; i < std::size(ktl::kReferenceFileNames); ++i) {
    const std::string path = scratch().file(ktl::kReferenceFileNames[i]);
    if (i < parts.size()) {
      ktl::writeEncryptedFile(path, parts[i]);
    } else {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
  const std::vector<std::string> texts = requests(parts[0]);

  ktl::Processor processor;
  const bool prepared = processor.Prepare(scratch().prefix().c_str());
  const std::vector<std::string> first = documents(processor, texts);
  FUZZ_ASSERT(processor.Prepare(scratch().prefix().c_str()) == prepared);
  FUZZ_ASSERT(documents(processor, texts) == first);
  return 0;
}
