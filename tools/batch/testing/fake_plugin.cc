// A stand-in for the grouping plug-in with the same exports and buffer rule, for testing ktl's
// plumbing on its own. It "groups" by hashing what it was sent, so that any difference in the
// requests ktl builds shows in the answers:
//   - an episode's "DominantNpoc" is a hash of all its items and lists;
//   - its "DominantServiceLine" is "SL" and the first letter of its first diagnosis;
//   - "ServiceLine" lists "SL" and the first letter of every diagnosis that looks like a code;
//   - a diagnosis that does not look like an ICD-10 code (A00X, I219) is an error;
//   - the spell's output is its first episode's.
// Test switches, read from the environment:
//   KTL_FAKE_JITTER=1      sleep up to a millisecond per request, to shuffle thread timing
//   KTL_FAKE_ABORT_AT=N    abort the process on the N-th request, as a crash would
//   KTL_FAKE_PAD=N         add an item "Loopback1" of N characters to every episode
//   KTL_FAKE_MEMO=1        answer a request met before on the same thread from memory, so that
//                          over a repeated input the stand-in's own work is a hash and a copy
//                          (for timing ktl itself); the answers are the same
//   KTL_FAKE_PREPARE_SECONDS=N  take N seconds to prepare (read when preparing), so that a
//                          test can signal ktl while it prepares
// The other switches are read once, at the first request.
// Preparing needs the folder to hold ValidationLists.csv.enc; one that begins "FAIL" makes it
// fail.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ktl1920/plugin.h"

namespace {

bool prepared = false;
std::string lastFolder;
std::atomic<long> requests{0};

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

struct Switches {
  bool jitter = std::getenv("KTL_FAKE_JITTER") != nullptr;
  long abortAt =
      std::getenv("KTL_FAKE_ABORT_AT") != nullptr ? std::atol(std::getenv("KTL_FAKE_ABORT_AT")) : 0;
  const char* pad = std::getenv("KTL_FAKE_PAD");
  bool memo = std::getenv("KTL_FAKE_MEMO") != nullptr;
};

const Switches& switches() {
  static const Switches read;
  return read;
}

// The most answers one thread keeps in memory with KTL_FAKE_MEMO.
constexpr std::size_t kMaxMemoAnswers = 1 << 16;

// An answer kept in memory, with the request it answers.
struct Memo {
  std::string request;
  std::string answer;
};

// A hash of text eight bytes at a time: the memory's look-up is most of what the stand-in
// costs with KTL_FAKE_MEMO, which should leave ktl's own cost to show.
std::uint64_t quickHash(std::string_view text) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = text.size() * kOdd;
  const auto mix = [&hash](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * kOdd;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) mix(text.data() + i);
  if (text.size() >= 8 && i < text.size()) {
    mix(text.data() + text.size() - 8);  // the last bytes, with some before them
  } else {
    for (; i < text.size(); ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * kOdd;
  }
  return hash ^ (hash >> 29);
}

int deliver(const std::string& document, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return static_cast<int>(document.size());
  if (document.size() + 1 <= capacity) {
    std::memcpy(buffer, document.data(), document.size());
    buffer[document.size()] = '\0';
    return static_cast<int>(document.size() + 1);
  }
  std::memcpy(buffer, document.data(), capacity - 1);
  buffer[capacity - 1] = '\0';
  return static_cast<int>(document.size());
}

bool fileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Whether the file's bytes begin with start.
bool fileStartsWith(const std::string& path, const std::string& start) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string head(start.size(), '\0');
  const std::size_t got = std::fread(&head[0], 1, head.size(), file);
  std::fclose(file);
  return got == start.size() && head == start;
}

bool looksLikeDiagnosis(const std::string& code) {
  return code.size() == 4 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= '0' && code[1] <= '9' &&
         code[2] >= '0' && code[2] <= '9' && ((code[3] >= '0' && code[3] <= '9') || code[3] == 'X');
}

void writeFields(Writer& w, bool spell) {
  w.StartArray();
  const char* names[] = {"Id", "Errors", "DominantNpoc", "DominantServiceLine", "ServiceLine"};
  const char* types[] = {"string", "errorarray", "string", "string", "stringarray"};
  for (int i = 0; i < (spell ? 4 : 5); ++i) {
    w.StartObject();
    w.Key("Name");
    w.String(names[i]);
    w.Key("Type");
    w.String(types[i]);
    w.EndObject();
  }
  w.EndArray();
}

struct Error {
  std::string field, message, value, index;
};

void writeErrors(Writer& w, const std::vector<Error>& errors) {
  if (errors.empty()) return;
  w.Key("Errors");
  w.StartArray();
  for (const Error& e : errors) {
    w.StartObject();
    w.Key("Field");
    w.String(e.field.c_str());
    w.Key("Message");
    w.String(e.message.c_str());
    w.Key("Value");
    w.String(e.value.c_str());
    w.Key("Index");
    w.String(e.index.c_str());
    w.EndObject();
  }
  w.EndArray();
}

struct Episode {
  std::string id;
  bool hasId = false;
  std::vector<Error> errors;
  std::string npoc, dominant;
  std::vector<std::string> lines;
};

// The episode's items as "name=s:text" and "name=l:a|b|" in name order, without its Id, and
// its diagnoses in order.
std::string canonicalItems(const rapidjson::Value& e, Episode* episode,
                           std::vector<std::string>* diagnoses) {
  std::map<std::string, std::string> canonical;
  for (auto& item : e.GetObject()) {
    std::string name = item.name.GetString();
    if (item.value.IsString()) {
      canonical[name] = std::string("s:") + item.value.GetString();
      if (name == "Id") {
        episode->id = item.value.GetString();
        episode->hasId = true;
      }
    } else if (item.value.IsArray()) {
      std::string joined = "l:";
      for (auto& element : item.value.GetArray()) {
        if (!element.IsString()) continue;
        joined += element.GetString();
        joined += '|';
        if (name == "Diagnosis") diagnoses->push_back(element.GetString());
      }
      canonical[name] = joined;
    }
  }
  std::string all;
  for (const auto& entry : canonical) {
    if (entry.first != "Id") all += entry.first + "=" + entry.second + ";";
  }
  return all;
}

Episode groupEpisode(const rapidjson::Value& e, const char* pad) {
  Episode episode;
  std::vector<std::string> diagnoses;
  const std::string all = canonicalItems(e, &episode, &diagnoses);
  char hash[32];
  std::snprintf(hash, sizeof hash, "N%016zx", std::hash<std::string>()(all));
  episode.npoc = hash;
  if (diagnoses.empty() || diagnoses[0].empty()) {
    episode.errors.push_back({"Diagnosis", "Missing primary diagnosis", "", ""});
  }
  std::set<std::string> lines;
  for (std::size_t i = 0; i < diagnoses.size(); ++i) {
    if (diagnoses[i].empty()) continue;
    if (!looksLikeDiagnosis(diagnoses[i])) {
      episode.errors.push_back({"Diagnosis", "Invalid code", diagnoses[i], std::to_string(i)});
      continue;
    }
    lines.insert("SL" + diagnoses[i].substr(0, 1));
  }
  if (!diagnoses.empty() && looksLikeDiagnosis(diagnoses[0]))
    episode.dominant = "SL" + diagnoses[0].substr(0, 1);
  episode.lines.assign(lines.begin(), lines.end());
  if (pad != nullptr) episode.lines.push_back(std::string(std::strtoul(pad, nullptr, 10), 'p'));
  return episode;
}

void writeEpisode(Writer& w, const Episode& e, bool known) {
  w.StartObject();
  if (e.hasId) {
    w.Key("Id");
    w.String(e.id.c_str());
  }
  w.Key("Success");
  w.Bool(known && e.errors.empty());
  writeErrors(w, e.errors);
  if (known) {
    w.Key("DominantNpoc");
    w.String(e.npoc.c_str());
    w.Key("DominantServiceLine");
    w.String(e.dominant.c_str());
    w.Key("ServiceLine");
    w.StartArray();
    for (const std::string& line : e.lines) w.String(line.c_str());
    w.EndArray();
  }
  w.EndObject();
}

std::string respond(const char* request) {
  rapidjson::Document doc;
  doc.Parse(request);
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("Group") ||
      !doc["Group"].IsString() || !doc.HasMember("Spell") || !doc["Spell"].IsObject()) {
    return "{}";
  }
  const std::string group = doc["Group"].GetString();
  const rapidjson::Value& spell = doc["Spell"];
  const bool known = prepared && (group == "APC" || group == "NAC");
  std::vector<Episode> episodes;
  const char* pad = switches().pad;
  for (auto& member : spell.GetObject()) {
    if (std::strncmp(member.name.GetString(), "Episodes", 8) != 0 || !member.value.IsArray())
      continue;
    for (auto& e : member.value.GetArray()) {
      if (e.IsObject()) episodes.push_back(groupEpisode(e, pad));
    }
  }
  bool success = known && !episodes.empty();
  for (const Episode& e : episodes) success = success && e.errors.empty();
  rapidjson::StringBuffer text;
  Writer w(text);
  w.StartObject();
  w.Key("Success");
  w.Bool(success);
  if (!known) writeErrors(w, {{"PLUGIN", "Unknown grouping method, please use APC/NAC", "", ""}});
  auto id = spell.FindMember("Id");
  if (known && id != spell.MemberEnd() && id->value.IsString()) {
    w.Key("Id");
    w.String(id->value.GetString());
  }
  if (known && !episodes.empty() && group == "APC") {
    w.Key("DominantNpoc");
    w.String(episodes[0].npoc.c_str());
    w.Key("DominantServiceLine");
    w.String(episodes[0].dominant.c_str());
  }
  w.Key("Episodes");
  w.StartArray();
  for (const Episode& e : episodes) writeEpisode(w, e, known);
  w.EndArray();
  w.EndObject();
  return std::string(text.GetString(), text.GetSize());
}

}  // namespace

IProcessor::IProcessor() = default;
IProcessor::IProcessor(const IProcessor&) = default;
IProcessor::~IProcessor() = default;
IProcessor& IProcessor::operator=(const IProcessor&) { return *this; }

extern "C" {

PLUGIN_API const char* CS_PluginName(void) { return "KTL_FAKE"; }
PLUGIN_API int CS_VersionMjr(void) { return 9; }
PLUGIN_API int CS_VersionMnr(void) { return 1; }
PLUGIN_API const char* CS_ProtocolFormat(void) { return "JSON"; }
PLUGIN_API const char* CS_Description(void) { return "Fake plug-in for testing ktl"; }

PLUGIN_API int CS_GetSchema(char* buffer, size_t capacity) {
  rapidjson::StringBuffer text;
  Writer w(text);
  w.StartObject();
  w.Key("SchemaHeader");
  w.StartObject();
  w.Key("Format");
  w.String("SpellEpisode");
  w.Key("Version");
  w.String("1.4");
  w.EndObject();
  w.Key("SpellEpisode");
  w.StartObject();
  w.Key("Modes");
  w.StartArray();
  if (prepared) {
    for (const char* name : {"APC", "NAC"}) {
      w.StartObject();
      w.Key("Name");
      w.String(name);
      w.Key("InputEpisodeFields");
      w.StartArray();
      const bool apc = std::strcmp(name, "APC") == 0;
      for (const char* item :
           {"Id", "PROCODET", "Age", "SEX", apc ? "CLASSPAT" : "ATTENDED",
            apc ? "ADMIMETH" : "REFSOURC", "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"}) {
        const bool list =
            std::strcmp(item, "Diagnosis") == 0 || std::strcmp(item, "Procedure") == 0;
        w.StartObject();
        w.Key("Name");
        w.String(item);
        w.Key("Type");
        w.String(list ? "stringarray" : "string");
        w.EndObject();
      }
      w.EndArray();
      w.Key("OutputSpellFields");
      writeFields(w, true);
      w.Key("OutputEpisodeFields");
      writeFields(w, false);
      w.EndObject();
    }
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return deliver(std::string(text.GetString(), text.GetSize()), buffer, capacity);
}

PLUGIN_API bool CS_Prepare(const char* folder) {
  if (folder == nullptr) return false;
  lastFolder = folder;
  if (const char* seconds = std::getenv("KTL_FAKE_PREPARE_SECONDS"))
    std::this_thread::sleep_for(std::chrono::seconds(std::atol(seconds)));
  // A first file that begins "FAIL" makes the preparation fail, as a wrong key would.
  const std::string first = lastFolder + "ValidationLists.csv.enc";
  prepared = fileExists(first) && !fileStartsWith(first, "FAIL");
  return prepared;
}

PLUGIN_API int CS_Process(int, const char* request, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity < 256) return 0;
  const Switches& on = switches();
  const long n = ++requests;
  if (on.abortAt != 0 && n == on.abortAt) std::abort();
  if (on.jitter) {
    const std::size_t micros = std::hash<std::string>()(request != nullptr ? request : "") % 1000;
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
  if (request == nullptr) return deliver("{}", buffer, capacity);
  if (!on.memo) return deliver(respond(request), buffer, capacity);
  // By a quick hash of the request; a request whose hash another holds is answered afresh.
  thread_local std::unordered_map<std::uint64_t, Memo> answers;
  const std::string_view text(request);
  const std::uint64_t hash = quickHash(text);
  auto known = answers.find(hash);
  if (known != answers.end() && known->second.request == text)
    return deliver(known->second.answer, buffer, capacity);
  const std::string answer = respond(request);
  if (known == answers.end() && answers.size() < kMaxMemoAnswers)
    answers.emplace(hash, Memo{std::string(text), answer});
  return deliver(answer, buffer, capacity);
}

PLUGIN_API int CS_PrepareReport(char* buffer, size_t capacity) {
  std::string report = std::string("{\"Attempted\":true,\"Success\":") +
                       (prepared ? "true" : "false") +
                       ",\"Files\":[{\"Name\":\"ValidationLists.csv.enc\",\"Rows\":1}],"
                       "\"Error\":\"" +
                       (prepared ? "" : "the fake plug-in was told to fail") + "\",\"Modes\":[]}";
  return deliver(report, buffer, capacity);
}

PLUGIN_API int GetVersion(void) { return 11; }

PLUGIN_API PluginInfo* Info(PluginInfo* info) {
  info->version[0] = 9;
  info->version[1] = 1;
  info->name = "KTL_FAKE";
  info->type = "Processor";
  info->protocol = "JSON";
  info->description = "Fake plug-in for testing ktl";
  return info;
}

PLUGIN_API IProcessor* GetPlugin(void) { return nullptr; }

}  // extern "C"
