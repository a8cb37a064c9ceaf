#include "serve/http_api.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <thread>

#include "batch/spell_comparison.h"
#include "serve/response_diff.h"
#include "serve/workbench_page.h"

namespace ktl {
namespace serve {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

namespace {

// What the access log and the metrics need of the request a thread is answering. cpp-httplib
// answers each request on one thread, from routing to the logger, so the thread holds it.
struct Exchange {
  Clock::time_point start;
  std::string id;
  std::string route;
  std::string set;
  std::uint64_t streamedBytes = 0;
  bool active = false;
};

}  // namespace

static thread_local Exchange tExchange;

static std::string newRequestId() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t prefix = std::random_device()();
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-%llu", static_cast<unsigned long long>(prefix),
                static_cast<unsigned long long>(++counter));
  return text;
}

static void writeString(JsonWriter& w, const std::string& text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// An RFC 9457 problem document. Every 503 says when to try again.
static void problem(httplib::Response& res, int status, const char* type, const char* title,
                    const std::string& detail) {
  rapidjson::StringBuffer text;
  JsonWriter w(text);
  w.StartObject();
  w.Key("type");
  writeString(w, std::string("/problems/") + type);
  w.Key("title");
  w.String(title);
  w.Key("status");
  w.Int(status);
  w.Key("detail");
  writeString(w, detail);
  if (!tExchange.id.empty()) {
    w.Key("instance");
    writeString(w, "urn:ktl:request:" + tExchange.id);
  }
  w.EndObject();
  res.status = status;
  res.set_content(text.GetString(), text.GetSize(), "application/problem+json");
  if (status == 503) res.set_header("Retry-After", "1");
  if (status == 401) res.set_header("WWW-Authenticate", "Bearer realm=\"ktl serve\"");
}

// The media type of the request's body, lower-case, without parameters.
static std::string mediaType(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

static bool isJsonLinesType(const std::string& type) {
  return type == "application/x-ndjson" || type == "application/jsonl" ||
         type == "application/x-jsonlines";
}

static bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

static Clock::time_point deadlineAfter(std::size_t seconds) {
  return Clock::now() + std::chrono::seconds(seconds);
}

// The answer to a request whose call came back other than with its text.
static void callFailed(httplib::Response& res, Call::Next next, const std::string& text,
                       const std::string& set) {
  switch (next) {
    case Call::Next::Rejected:
      problem(res, 400, "unreadable-request", "The request cannot be grouped", text);
      break;
    case Call::Next::TimedOut:
      problem(res, 503, "timed-out", "No answer in time",
              "the worker of set " + set + " did not answer within the request time limit");
      break;
    default:  // Lost
      problem(res, 503, "worker-ended", "The worker ended",
              "the worker of set " + set + " ended before answering; it is being restarted");
      break;
  }
}

// The answer to a request that no worker of set took: none is prepared at the moment.
static void notPrepared(httplib::Response& res, const std::string& set) {
  problem(res, 503, "not-prepared", "The set is not prepared",
          "set " + set + " has no prepared worker at the moment; it is being restarted");
}

// Sends one request and waits for its whole answer into *text; false with the problem in res.
static bool callOnce(ServedSet* set, FrameKind kind, const std::string& body, std::size_t timeout,
                     std::string* text, httplib::Response& res) {
  auto call = set->send(kind, body);
  if (call == nullptr) {
    notPrepared(res, set->name());
    return false;
  }
  const Call::Next next = call->next(deadlineAfter(timeout), text);
  if (next == Call::Next::Part) return true;
  callFailed(res, next, *text, set->name());
  return false;
}

// The modes the schema lists ("SpellEpisode"."Modes"[]."Name").
static std::vector<std::string> schemaModes(const std::string& schema) {
  std::vector<std::string> modes;
  rapidjson::Document document;
  document.Parse(schema.data(), schema.size());
  if (document.HasParseError() || !document.IsObject()) return modes;
  for (const auto& format : document.GetObject()) {
    if (!format.value.IsObject()) continue;
    const auto list = format.value.FindMember("Modes");
    if (list == format.value.MemberEnd() || !list->value.IsArray()) continue;
    for (const auto& mode : list->value.GetArray()) {
      if (!mode.IsObject()) continue;
      const auto name = mode.FindMember("Name");
      if (name != mode.MemberEnd() && name->value.IsString())
        modes.push_back(name->value.GetString());
    }
  }
  return modes;
}

// One set as GET /v1/sets shows it: not its folder nor the worker's process.
static void writeSet(JsonWriter& w, const SetStatus& s) {
  w.StartObject();
  w.Key("Name");
  writeString(w, s.name);
  w.Key("Ready");
  w.Bool(s.ready);
  rapidjson::Document description;
  description.Parse(s.description.data(), s.description.size());
  if (!description.HasParseError() && description.IsObject()) {
    for (const char* key : {"Manifest", "Fingerprint", "Plugin"}) {
      const auto found = description.FindMember(key);
      if (found == description.MemberEnd()) continue;
      w.Key(key);
      found->value.Accept(w);
    }
  }
  w.Key("Modes");
  w.StartArray();
  for (const std::string& mode : schemaModes(s.schema)) writeString(w, mode);
  w.EndArray();
  w.Key("InFlight");
  w.Uint64(s.inFlight);
  w.Key("SpellsGrouped");
  w.Uint64(s.spells);
  w.Key("Restarts");
  w.Uint64(s.restarts);
  w.Key("Reloads");
  w.Uint64(s.reloads);
  if (!s.lastProblem.empty()) {
    w.Key("LastProblem");
    writeString(w, s.lastProblem);
  }
  w.EndObject();
}

// The host part of a Host header: "127.0.0.1:8080" gives "127.0.0.1", "[::1]:80" gives "::1".
static std::string hostOf(const std::string& header) {
  if (!header.empty() && header.front() == '[') {
    const std::size_t end = header.find(']');
    return end == std::string::npos ? std::string() : header.substr(1, end - 1);
  }
  return header.substr(0, header.find(':'));
}

static std::string utcMillis() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts;
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char whole[48];
  std::snprintf(whole, sizeof whole, "%s.%03dZ", text, static_cast<int>(millis));
  return whole;
}

HttpApi::HttpApi(const ServeOptions* options, std::vector<ServedSet*> sets, std::string token,
                 std::FILE* accessLog)
    : options_(*options),
      sets_(std::move(sets)),
      token_(std::move(token)),
      accessLog_(accessLog),
      loopbackOnly_(isLoopbackHost(options->host)) {}

ServedSet* HttpApi::findSet(const std::string& name) const {
  for (ServedSet* set : sets_) {
    if (set->name() == name) return set;
  }
  return nullptr;
}

// The token is compared by digest, so that neither its bytes nor its length show in the time
// a comparison takes.
bool HttpApi::authorised(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  static const char kScheme[] = "Bearer ";
  if (header.size() <= sizeof kScheme - 1 ||
      !std::equal(kScheme, kScheme + sizeof kScheme - 1, header.begin(),
                  [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
    return false;
  }
  unsigned char given[SHA256_DIGEST_LENGTH], wanted[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(header.data() + sizeof kScheme - 1),
         header.size() - (sizeof kScheme - 1), given);
  SHA256(reinterpret_cast<const unsigned char*>(token_.data()), token_.size(), wanted);
  return CRYPTO_memcmp(given, wanted, sizeof given) == 0;
}

void HttpApi::logRequest(const httplib::Request& req, const httplib::Response& res) {
  Exchange& x = tExchange;
  const double seconds =
      x.active ? std::chrono::duration<double>(Clock::now() - x.start).count() : 0.0;
  const std::string route = x.active && !x.route.empty() ? x.route : std::string("other");
  metrics_.countRequest(route, res.status, seconds);
  if (accessLog_ != nullptr) {
    rapidjson::StringBuffer text;
    JsonWriter w(text);
    w.StartObject();
    w.Key("time");
    writeString(w, utcMillis());
    w.Key("id");
    writeString(w, x.active ? x.id : std::string());
    w.Key("method");
    writeString(w, req.method);
    w.Key("route");
    writeString(w, route);
    w.Key("set");
    writeString(w, x.active ? x.set : std::string());
    w.Key("status");
    w.Int(res.status);
    w.Key("duration_ms");
    w.Double(static_cast<double>(static_cast<std::int64_t>(seconds * 1e6)) / 1e3);
    w.Key("bytes_in");
    w.Uint64(req.body.size());
    w.Key("bytes_out");
    w.Uint64(res.body.size() + (x.active ? x.streamedBytes : 0));
    w.EndObject();
    std::lock_guard<std::mutex> lock(logging_);
    std::fwrite(text.GetString(), 1, text.GetSize(), accessLog_);
    std::fputc('\n', accessLog_);
    std::fflush(accessLog_);
  }
  x = Exchange();
}

ServedSet::Slot HttpApi::admit(ServedSet* set, httplib::Response& res) const {
  ServedSet::Slot slot = set->admit();
  if (!slot) {
    problem(res, 503, "busy", "Too many requests in flight",
            "set " + set->name() + " holds " + std::to_string(options_.maxInFlight) +
                " requests already; try again shortly");
    return slot;
  }
  // Checked once the slot is held, so that drain() either sees this request or refuses it.
  if (draining_.load()) {
    problem(res, 503, "stopping", "ktl serve is stopping",
            "ktl serve is answering the requests it holds before it stops");
    res.set_header("Connection", "close");
    return ServedSet::Slot(nullptr);
  }
  return slot;
}

void HttpApi::drain(std::chrono::seconds timeout) {
  draining_.store(true);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::size_t held = 0;
    for (const ServedSet* set : sets_) held += set->status().inFlight;
    if (held == 0 || Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void HttpApi::health(httplib::Response& res) const {
  rapidjson::StringBuffer text;
  JsonWriter w(text);
  bool all = true;
  w.StartObject();
  w.Key("Sets");
  w.StartObject();
  for (const ServedSet* set : sets_) {
    const bool ready = set->status().ready;
    all = all && ready;
    writeString(w, set->name());
    w.String(ready ? "ready" : "not prepared");
  }
  w.EndObject();
  all = all && !draining_.load();
  w.Key("Status");
  w.String(draining_.load() ? "stopping" : all ? "ok" : "unavailable");
  w.EndObject();
  res.status = all ? 200 : 503;
  if (!all) res.set_header("Retry-After", "1");
  res.set_content(text.GetString(), text.GetSize(), "application/json");
}

void HttpApi::listSets(httplib::Response& res) const {
  rapidjson::StringBuffer text;
  JsonWriter w(text);
  w.StartObject();
  w.Key("Sets");
  w.StartArray();
  for (const ServedSet* set : sets_) writeSet(w, set->status());
  w.EndArray();
  w.EndObject();
  res.set_content(text.GetString(), text.GetSize(), "application/json");
}

static bool unknownSet(httplib::Response& res, const std::string& name) {
  problem(res, 404, "unknown-set", "No such reference set",
          "no reference set is served as \"" + name + "\"; GET /v1/sets lists them");
  return true;
}

void HttpApi::schema(const httplib::Request& req, httplib::Response& res) const {
  const std::string name = req.matches[1];
  ServedSet* set = findSet(name);
  if (set == nullptr) {
    unknownSet(res, name);
    return;
  }
  tExchange.set = name;
  const SetStatus s = set->status();
  if (!s.ready) {
    notPrepared(res, name);
    return;
  }
  res.set_content(s.schema, "application/json");
}

// Refuses a body that is not one JSON request; false when it did.
static bool checkOneRequest(const httplib::Request& req, httplib::Response& res, bool linesToo) {
  const std::string type = mediaType(req);
  if (type != "application/json" && !(linesToo && isJsonLinesType(type))) {
    problem(res, 415, "unsupported-media-type", "Send JSON",
            std::string("the body must be application/json") +
                (linesToo ? " (one request) or application/x-ndjson (JSON lines)" : "") +
                ", not \"" + (type.empty() ? std::string("none") : type) + "\"");
    return false;
  }
  if (!isJsonLinesType(type) && isBlank(req.body)) {
    problem(res, 400, "unreadable-request", "The request cannot be grouped",
            "the body is empty; send one JSON request");
    return false;
  }
  return true;
}

ServedSet::Slot HttpApi::admitRequest(const httplib::Request& req, httplib::Response& res,
                                      bool linesAllowed, ServedSet** set) const {
  const std::string name = req.matches[1];
  *set = findSet(name);
  if (*set == nullptr) {
    unknownSet(res, name);
    return ServedSet::Slot(nullptr);
  }
  tExchange.set = name;
  if (!checkOneRequest(req, res, linesAllowed)) return ServedSet::Slot(nullptr);
  return admit(*set, res);
}

void HttpApi::group(const httplib::Request& req, httplib::Response& res) {
  ServedSet* set = nullptr;
  ServedSet::Slot slot = admitRequest(req, res, true, &set);
  if (!slot) return;
  if (isJsonLinesType(mediaType(req))) {
    groupLines(set, std::move(slot), req, res);
    return;
  }
  std::string text;
  if (!callOnce(set, FrameKind::Group, req.body, options_.requestTimeout, &text, res)) return;
  set->countSpells(1);
  res.set_content(text, "application/json");
}

namespace {

// A JSON-lines answer being streamed: the slot is held until the last part is written.
struct LineStream {
  LineStream(ServedSet* s, ServedSet::Slot held) : set(s), slot(std::move(held)) {}
  ServedSet* set;
  ServedSet::Slot slot;
  std::shared_ptr<Call> call;
  std::string first;
  bool firstPending = false;
  bool ended = false;
  Clock::time_point deadline;
};

}  // namespace

void HttpApi::groupLines(ServedSet* set, ServedSet::Slot slot, const httplib::Request& req,
                         httplib::Response& res) {
  const std::size_t lines =
      static_cast<std::size_t>(std::count(req.body.begin(), req.body.end(), '\n') +
                               (!req.body.empty() && req.body.back() != '\n' ? 1 : 0));
  if (lines > options_.maxBatchLines) {
    problem(res, 413, "too-many-lines", "Too many lines",
            "the body holds " + std::to_string(lines) + " lines; at most " +
                std::to_string(options_.maxBatchLines) + " are taken at once");
    return;
  }
  if (req.body.empty()) {
    res.set_content("", "application/x-ndjson");
    return;
  }
  auto stream = std::make_shared<LineStream>(set, std::move(slot));
  stream->deadline = deadlineAfter(options_.requestTimeout);
  stream->call = set->send(FrameKind::Batch, req.body);
  if (stream->call == nullptr) {
    notPrepared(res, set->name());
    return;
  }
  // The status is decided by the first part: until then a lost worker is still a 503. A
  // worker lost later cuts the stream short, which the client sees as a broken chunked body.
  std::string text;
  const Call::Next next = stream->call->next(stream->deadline, &text);
  if (next == Call::Next::Part) {
    stream->first = std::move(text);
    stream->firstPending = true;
  } else if (next == Call::Next::End && text != "failed") {
    set->countSpells(std::strtoull(text.c_str(), nullptr, 10));
    res.set_content("", "application/x-ndjson");
    return;
  } else {
    callFailed(res, next == Call::Next::End ? Call::Next::Lost : next, text, set->name());
    return;
  }
  res.set_chunked_content_provider(
      "application/x-ndjson", [stream](std::size_t, httplib::DataSink& sink) {
        if (stream->firstPending) {
          stream->firstPending = false;
          tExchange.streamedBytes += stream->first.size();
          return sink.write(stream->first.data(), stream->first.size());
        }
        std::string part;
        switch (stream->call->next(stream->deadline, &part)) {
          case Call::Next::Part:
            tExchange.streamedBytes += part.size();
            return sink.write(part.data(), part.size());
          case Call::Next::End:
            if (part == "failed") return false;
            stream->set->countSpells(std::strtoull(part.c_str(), nullptr, 10));
            sink.done();
            return true;
          default:
            return false;
        }
      });
}

void HttpApi::explain(const httplib::Request& req, httplib::Response& res) {
  ServedSet* set = nullptr;
  ServedSet::Slot slot = admitRequest(req, res, false, &set);
  if (!slot) return;
  std::string text;
  if (!callOnce(set, FrameKind::Explain, req.body, options_.requestTimeout, &text, res)) return;
  res.set_content(text, "application/json");
}

void HttpApi::reload(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  ServedSet* set = findSet(name);
  if (set == nullptr) {
    unknownSet(res, name);
    return;
  }
  tExchange.set = name;
  if (token_.empty()) {
    problem(res, 401, "unauthorised", "Reloading needs a token",
            "start ktl serve with --token-file to reload over HTTP, or send it SIGHUP");
    return;
  }
  std::string error;
  if (!set->reload(&error)) {
    problem(res, 500, "reload-failed", "The set did not prepare",
            error + "; the previous preparation goes on serving");
    return;
  }
  rapidjson::StringBuffer text;
  JsonWriter w(text);
  writeSet(w, set->status());
  res.set_content(text.GetString(), text.GetSize(), "application/json");
}

// A set as the account of a comparison names it: its name, with its manifest's name and
// version when it has one ("2020 (National tariff, 2020.1)"), as ktl explain names a folder.
static std::string setTitle(const ServedSet& set) {
  std::string title = set.name();
  const std::string description = set.status().description;
  rapidjson::Document document;
  document.Parse(description.data(), description.size());
  if (document.HasParseError() || !document.IsObject()) return title;
  const auto manifest = document.FindMember("Manifest");
  if (manifest == document.MemberEnd() || !manifest->value.IsObject()) return title;
  const auto name = manifest->value.FindMember("Name");
  const auto version = manifest->value.FindMember("Version");
  if (name != manifest->value.MemberEnd() && name->value.IsString() &&
      version != manifest->value.MemberEnd() && version->value.IsString()) {
    title += std::string(" (") + name->value.GetString() + ", " + version->value.GetString() + ")";
  }
  return title;
}

static void writeRaw(JsonWriter& w, const std::string& json) {
  w.RawValue(json.data(), json.size(), rapidjson::kObjectType);
}

// Sends the spell to both sets, to group and to trace, all four at once, and waits for the
// answers. false with the failure in res; *untraced names the set whose plug-in cannot trace.
static bool askBothSets(ServedSet* const sets[2], const std::string& body, std::size_t timeout,
                        httplib::Response& res, std::string responses[2], std::string answers[2],
                        std::string* untraced) {
  // Each set groups the spell, for its response as the group route answers it, and traces
  // it, for where the two walks part; all four at once.
  std::shared_ptr<Call> groups[2] = {sets[0]->send(FrameKind::Group, body),
                                     sets[1]->send(FrameKind::Group, body)};
  std::shared_ptr<Call> traces[2] = {sets[0]->send(FrameKind::Explain, body),
                                     sets[1]->send(FrameKind::Explain, body)};
  const auto deadline = deadlineAfter(timeout);
  for (int i = 0; i < 2; ++i) {
    if (groups[i] == nullptr || traces[i] == nullptr) {
      notPrepared(res, sets[i]->name());
      return false;
    }
    const Call::Next next = groups[i]->next(deadline, &responses[i]);
    if (next != Call::Next::Part) {
      callFailed(res, next, responses[i], sets[i]->name());
      return false;
    }
  }
  // A request both sets grouped is refused by the trace only when the plug-in cannot trace:
  // the responses are then compared without the walks.
  for (int i = 0; i < 2; ++i) {
    const Call::Next next = traces[i]->next(deadline, &answers[i]);
    if (next == Call::Next::Rejected) {
      *untraced = sets[i]->name() + ": " + answers[i];
    } else if (next != Call::Next::Part) {
      callFailed(res, next, answers[i], sets[i]->name());
      return false;
    }
  }
  return true;
}

namespace {

// What the two sets answered and where they part, as the compare route's body.
struct Compared {
  std::string responses[2];
  std::string answers[2];
  std::string differences;
  std::string traceDifferences;
  batch::SpellComparison comparison;
  std::string untraced;  // empty when both walks were traced
};

}  // namespace

static void writeCompared(ServedSet* const sets[2], const Compared& c, bool explained,
                          httplib::Response& res) {
  const bool traced = c.untraced.empty();
  rapidjson::StringBuffer text;
  JsonWriter w(text);
  w.StartObject();
  const char* const sides[] = {"Old", "New"};
  for (int i = 0; i < 2; ++i) {
    w.Key(sides[i]);
    w.StartObject();
    w.Key("Set");
    writeString(w, sets[i]->name());
    // The bytes as the group route answers them, in place.
    w.Key("Response");
    writeRaw(w, c.responses[i]);
    if (explained && traced) {
      w.Key("Explanation");
      writeRaw(w, c.answers[i]);
    }
    w.EndObject();
  }
  w.Key("Comparison");
  if (traced) {
    writeRaw(w, batch::comparisonJson(c.comparison));
  } else {
    w.Null();
  }
  w.Key("Text");
  writeString(w, traced
                     ? batch::comparisonText(c.comparison, setTitle(*sets[0]), setTitle(*sets[1]))
                     : "the walks cannot be compared: " + c.untraced);
  w.Key("Differences");
  w.RawValue(c.differences.data(), c.differences.size(), rapidjson::kArrayType);
  if (explained && traced) {
    w.Key("ExplanationDifferences");
    w.RawValue(c.traceDifferences.data(), c.traceDifferences.size(), rapidjson::kArrayType);
  }
  w.EndObject();
  res.set_content(text.GetString(), text.GetSize(), "application/json");
}

void HttpApi::compare(const httplib::Request& req, httplib::Response& res) {
  const std::string oldName = req.get_param_value("old");
  const std::string newName = req.get_param_value("new");
  if (oldName.empty() || newName.empty()) {
    problem(res, 400, "missing-sets", "Name two sets",
            "compare takes ?old=NAME&new=NAME, each a set of GET /v1/sets");
    return;
  }
  ServedSet* sets[2] = {findSet(oldName), findSet(newName)};
  if (sets[0] == nullptr || sets[1] == nullptr) {
    unknownSet(res, sets[0] == nullptr ? oldName : newName);
    return;
  }
  tExchange.set = oldName + "," + newName;
  if (!checkOneRequest(req, res, false)) return;
  ServedSet::Slot first = admit(sets[0], res);
  if (!first) return;
  ServedSet::Slot second = admit(sets[1], res);
  if (!second) return;
  const bool explained = req.get_param_value("explain") == "true";
  Compared c;
  if (!askBothSets(sets, req.body, options_.requestTimeout, res, c.responses, c.answers,
                   &c.untraced)) {
    return;
  }
  sets[0]->countSpells(1);
  sets[1]->countSpells(1);
  std::string error;
  if (!jsonDifferences(c.responses[0], c.responses[1], &c.differences, &error)) {
    problem(res, 500, "unreadable-answer", "A response is not JSON", error);
    return;
  }
  if (c.untraced.empty() &&
      (!batch::compareSpellTraces(c.answers[0], c.answers[1], &c.comparison, &error) ||
       (explained && !jsonDifferences(c.answers[0], c.answers[1], &c.traceDifferences, &error)))) {
    problem(res, 500, "unreadable-answer", "An explanation is not a trace", error);
    return;
  }
  writeCompared(sets, c, explained, res);
}

void HttpApi::reloadAll() {
  for (ServedSet* set : sets_) {
    std::string error;
    if (set->reload(&error)) {
      std::fprintf(stderr, "ktl serve: set %s reloaded\n", set->name().c_str());
    } else {
      std::fprintf(stderr, "ktl serve: set %s was not reloaded, the previous one serves on: %s\n",
                   set->name().c_str(), error.c_str());
    }
  }
}

void HttpApi::setLimits(httplib::Server* server) const {
  server->set_payload_max_length(options_.maxBodyBytes);
  server->set_read_timeout(static_cast<time_t>(options_.readTimeout), 0);
  server->set_write_timeout(static_cast<time_t>(options_.writeTimeout), 0);
  server->set_keep_alive_timeout(static_cast<time_t>(options_.keepAliveTimeout));
  server->set_tcp_nodelay(true);
  const std::size_t threads = options_.httpThreads;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                               {"Cache-Control", "no-store"},
                               {"Referrer-Policy", "no-referrer"}});
}

// Starts the request's exchange and refuses, before any route, what no route may answer.
bool HttpApi::preRoute(const httplib::Request& req, httplib::Response& res) {
  Exchange& x = tExchange;
  x = Exchange();
  x.active = true;
  x.start = Clock::now();
  x.id = newRequestId();
  res.set_header("X-Request-Id", x.id);
  std::size_t headerBytes = 0;
  for (const auto& header : req.headers) headerBytes += header.first.size() + header.second.size();
  if (headerBytes > options_.maxHeaderBytes) {
    problem(res, 431, "headers-too-large", "Request headers too large",
            "the headers hold " + std::to_string(headerBytes) + " bytes; at most " +
                std::to_string(options_.maxHeaderBytes) + " are taken");
    return true;
  }
  // On a loopback address, a page elsewhere whose name was pointed at 127.0.0.1 (DNS
  // rebinding) would be the page's own origin: only loopback names are answered.
  if (loopbackOnly_ && !isLoopbackHost(hostOf(req.get_header_value("Host")))) {
    problem(res, 421, "misdirected-request", "Not this server's name",
            "ktl serve on a loopback address answers only 127.0.0.1, [::1] and localhost");
    return true;
  }
  // The page and the health check are open; everything else needs the token when there is
  // one.
  const bool open = req.path == "/" || req.path == "/health";
  if (!token_.empty() && !open && !authorised(req)) {
    problem(res, 401, "unauthorised", "A valid bearer token is needed",
            "send Authorization: Bearer TOKEN with the token of ktl serve --token-file");
    return true;
  }
  return false;
}

// An error the server found itself, as a problem document unless a route wrote a body.
static void httpError(const httplib::Request& req, httplib::Response& res) {
  if (!res.body.empty()) return;
  switch (res.status) {
    case 404:
      problem(res, 404, "not-found", "No such route", "nothing is served at " + req.path);
      break;
    case 413:
      problem(res, 413, "body-too-large", "Request body too large",
              "the body exceeds the limit of ktl serve --max-body-bytes");
      break;
    case 405:
      problem(res, 405, "method-not-allowed", "Method not allowed", req.method + " " + req.path);
      break;
    default:
      problem(res, res.status, "http-error", "The request could not be served",
              "status " + std::to_string(res.status));
      break;
  }
}

void HttpApi::installChecks(httplib::Server* server) {
  server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return preRoute(req, res) ? httplib::Server::HandlerResponse::Handled
                              : httplib::Server::HandlerResponse::Unhandled;
  });
  server->set_error_handler(httpError);
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        problem(res, 500, "internal-error", "ktl serve failed on this request",
                "see ktl serve's standard error");
      });
  server->set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
}

// Names the route that answers this thread's request, for its log line and metrics.
static inline void markRoute(const char* pattern) { tExchange.route = pattern; }

// The page, the health check and the metrics.
void HttpApi::installOpenRoutes(httplib::Server* server) {
  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    markRoute("/");
    res.set_header("Content-Security-Policy", workbenchContentSecurityPolicy());
    res.set_header("X-Frame-Options", "DENY");
    res.set_content(workbenchPage(), "text/html; charset=utf-8");
  });
  server->Get("/health", [this](const httplib::Request&, httplib::Response& res) {
    markRoute("/health");
    health(res);
  });
  server->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    markRoute("/metrics");
    std::vector<SetStatus> statuses;
    for (const ServedSet* set : sets_) statuses.push_back(set->status());
    res.set_content(metrics_.text(statuses), "text/plain; version=0.0.4");
  });
}

// The sets, grouping with them, reloading them and comparing two.
void HttpApi::installSetRoutes(httplib::Server* server) {
  server->Get("/v1/sets", [this](const httplib::Request&, httplib::Response& res) {
    markRoute("/v1/sets");
    listSets(res);
  });
  server->Get(R"(/v1/sets/([^/]+)/schema)",
              [this](const httplib::Request& req, httplib::Response& res) {
                markRoute("/v1/sets/{name}/schema");
                schema(req, res);
              });
  server->Post(R"(/v1/sets/([^/]+)/group)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 markRoute("/v1/sets/{name}/group");
                 group(req, res);
               });
  server->Post(R"(/v1/sets/([^/]+)/explain)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 markRoute("/v1/sets/{name}/explain");
                 explain(req, res);
               });
  server->Post(R"(/v1/sets/([^/]+)/reload)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 markRoute("/v1/sets/{name}/reload");
                 reload(req, res);
               });
  server->Post("/v1/compare", [this](const httplib::Request& req, httplib::Response& res) {
    markRoute("/v1/compare");
    compare(req, res);
  });
}

void HttpApi::install(httplib::Server* server) {
  setLimits(server);
  installChecks(server);
  installOpenRoutes(server);
  installSetRoutes(server);
}

}  // namespace serve
}  // namespace ktl
