#include "batch/response_scan.h"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>

#include "util/json_skim.h"

namespace ktl {
namespace batch {

void ScannedResponse::clear() {
  success = false;
  dominant = {};
  npoc = {};
  errors = {};
  episodes.clear();
  allErrors.clear();
  // Most responses are read in place and keep no texts; an empty deque's clear still costs.
  if (!texts.empty()) texts.clear();
}

namespace {

class ResponseReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ResponseReader> {
 public:
  // inPlace: the texts given stay valid while *out is used (they point into the response),
  // else they are copied into out->texts.
  ResponseReader(ScannedResponse* out, bool inPlace) : out_(out), inPlace_(inPlace) {}

  bool rootIsObject = false;
  bool successIsBool = false;

  // A scalar opens no level, and only one that a member named is counted (the root aside):
  // the others are done with at once.
  // The members most responses name, a success flag and a text, are taken here as place
  // takes them, without its call.
  bool Default() { return !taken() || take(Kind::Other, {}, false); }
  bool Bool(bool value) {
    if (next_ != Role::Success) return !taken() || take(Kind::Bool, {}, value);
    next_ = Role::None;
    if (top().place == Place::Root) {
      successIsBool = true;
      out_->success = value;
    } else {
      out_->episodes.back().success = value;
    }
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view string(text, length);
    std::string_view* slot = nullptr;
    switch (next_) {
      case Role::Dominant:
        slot = top().place == Place::Root ? &out_->dominant : &out_->episodes.back().dominant;
        break;
      case Role::Npoc:
        slot = top().place == Place::Root ? &out_->npoc : &out_->episodes.back().npoc;
        break;
      case Role::Field:
        slot = &out_->allErrors.back().field;
        break;
      case Role::Message:
        slot = &out_->allErrors.back().message;
        break;
      case Role::Value:
        slot = &out_->allErrors.back().value;
        break;
      default:
        return !taken() || take(Kind::String, string, false);
    }
    next_ = Role::None;
    *slot = keep(string);
    return true;
  }
  bool StartObject() { return take(Kind::Object, {}, false); }
  bool StartArray() { return take(Kind::Array, {}, false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }
  bool Key(const char* name, rapidjson::SizeType length, bool) {
    next_ = Role::None;
    Level& level = top();
    // The names differ in length, so the length picks the one name a key can be.
    if (level.place == Place::Root || level.place == Place::Episode) {
      switch (length) {
        case 7:
          if (is(name, "Success")) next_ = first(level, kSuccess, Role::Success);
          break;
        case 6:
          if (is(name, "Errors")) next_ = first(level, kErrors, Role::Errors);
          break;
        case 19:
          if (is(name, "DominantServiceLine")) next_ = first(level, kDominant, Role::Dominant);
          break;
        case 12:
          if (is(name, "DominantNpoc")) next_ = first(level, kNpoc, Role::Npoc);
          break;
        case 8:
          if (level.place == Place::Root && is(name, "Episodes"))
            next_ = first(level, kEpisodes, Role::Episodes);
          break;
        default:
          break;
      }
    } else if (level.place == Place::Error) {
      switch (length) {
        case 5:
          if (is(name, "Field")) next_ = first(level, kField, Role::Field);
          if (is(name, "Value")) next_ = first(level, kValue, Role::Value);
          break;
        case 7:
          if (is(name, "Message")) next_ = first(level, kMessage, Role::Message);
          break;
        default:
          break;
      }
    }
    return true;
  }

 private:
  enum class Kind { Other, Bool, String, Object, Array };
  enum class Role { None, Success, Errors, Dominant, Npoc, Episodes, Field, Message, Value };
  enum class Place : std::uint8_t { Root, Episodes, Episode, Errors, Error, Other };
  // The members of an object already met, so that only the first of a name counts.
  static constexpr std::uint8_t kSuccess = 1, kErrors = 2, kDominant = 4, kEpisodes = 8,
                                kField = 16, kMessage = 32, kNpoc = 64, kValue = 128;
  struct Level {
    Place place;
    std::uint8_t seen;
    ErrorRun* errors;  // for Errors and Error: the run they fill
  };
  // Only the outer levels can be anything but Other (the root, its episodes, their errors and
  // each error); deeper ones are counted, not kept.
  static constexpr std::size_t kKeptLevels = 8;

  // Whether a key of the name's length is the name; the comparison of a known length is a
  // few loads, not a call.
  template <std::size_t size>
  static bool is(const char* key, const char (&name)[size]) {
    return std::memcmp(key, name, size - 1) == 0;
  }

  static Role first(Level& level, std::uint8_t member, Role role) {
    if ((level.seen & member) != 0) return Role::None;
    level.seen |= member;
    return role;
  }

  Level& top() { return depth_ <= kKeptLevels ? levels_[depth_ - 1] : other_; }
  bool taken() const { return next_ != Role::None || depth_ == 0; }

  std::string_view keep(std::string_view text) {
    if (inPlace_) return text;
    return out_->texts.emplace_back(text);
  }

  bool take(Kind kind, std::string_view text, bool value) {
    Level opened{Place::Other, 0, nullptr};
    if (depth_ == 0) {
      rootIsObject = kind == Kind::Object;
      if (rootIsObject) opened.place = Place::Root;
    } else if (next_ != Role::None || top().place == Place::Episodes ||
               top().place == Place::Errors) {
      // Only a member that was named, an episode or an error is counted.
      opened = place(kind, text, value);
    }
    if (kind == Kind::Object || kind == Kind::Array) {
      if (depth_ < kKeptLevels) levels_[depth_] = opened;
      ++depth_;
    }
    return true;
  }

  // Takes what is counted of a value; the level of the object or array it opens. Kept out of
  // line, so that what every value costs stays small.
  [[gnu::noinline]] Level place(Kind kind, std::string_view text, bool value) {
    const Level& at = top();
    const Role role = next_;
    next_ = Role::None;
    const bool inRoot = at.place == Place::Root;
    if (at.place == Place::Episodes && kind == Kind::Object) {
      out_->episodes.emplace_back();
      return {Place::Episode, 0, &out_->episodes.back().errors};
    }
    if (at.place == Place::Errors && kind == Kind::Object) {
      out_->allErrors.emplace_back();
      ++at.errors->count;
      return {Place::Error, 0, at.errors};
    }
    if (role == Role::Success) {
      if (inRoot) successIsBool = kind == Kind::Bool;
      (inRoot ? out_->success : out_->episodes.back().success) = kind == Kind::Bool && value;
    } else if (role == Role::Dominant && kind == Kind::String) {
      (inRoot ? out_->dominant : out_->episodes.back().dominant) = keep(text);
    } else if (role == Role::Npoc && kind == Kind::String) {
      (inRoot ? out_->npoc : out_->episodes.back().npoc) = keep(text);
    } else if (role == Role::Errors && kind == Kind::Array) {
      // The errors of one list come one after another: no other list opens inside it.
      ErrorRun* run = inRoot ? &out_->errors : &out_->episodes.back().errors;
      run->first = out_->allErrors.size();
      return {Place::Errors, 0, run};
    } else if (role == Role::Episodes && kind == Kind::Array) {
      return {Place::Episodes, 0, nullptr};
    } else if (role == Role::Field && kind == Kind::String) {
      out_->allErrors.back().field = keep(text);
    } else if (role == Role::Message && kind == Kind::String) {
      out_->allErrors.back().message = keep(text);
    } else if (role == Role::Value && kind == Kind::String) {
      out_->allErrors.back().value = keep(text);
    }
    return {Place::Other, 0, nullptr};
  }

  bool close() {
    --depth_;
    return true;
  }

  ScannedResponse* out_;
  const bool inPlace_;
  Level levels_[kKeptLevels] = {};
  Level other_ = {Place::Other, 0, nullptr};
  std::size_t depth_ = 0;
  Role next_ = Role::None;
};

// A member's text: "" when it is absent or not a text. FindMember finds the first of a name.
std::string_view textOf(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string_view();
  return std::string_view(it->value.GetString(), it->value.GetStringLength());
}

bool successOf(const rapidjson::Value& object) {
  auto it = object.FindMember("Success");
  return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

ErrorRun scanErrors(const rapidjson::Value& object, std::vector<ScannedError>* errors) {
  ErrorRun run{errors->size(), 0};
  auto it = object.FindMember("Errors");
  if (it == object.MemberEnd() || !it->value.IsArray()) return run;
  for (const rapidjson::Value& error : it->value.GetArray()) {
    if (!error.IsObject()) continue;
    errors->push_back({textOf(error, "Field"), textOf(error, "Message"), textOf(error, "Value")});
    ++run.count;
  }
  return run;
}

}  // namespace

void scanDocument(const rapidjson::Value& response, ScannedResponse* out) {
  out->clear();
  if (!response.IsObject()) return;
  out->success = successOf(response);
  out->dominant = textOf(response, "DominantServiceLine");
  out->npoc = textOf(response, "DominantNpoc");
  out->errors = scanErrors(response, &out->allErrors);
  auto episodes = response.FindMember("Episodes");
  if (episodes == response.MemberEnd() || !episodes->value.IsArray()) return;
  for (const rapidjson::Value& episode : episodes->value.GetArray()) {
    if (!episode.IsObject()) continue;
    ScannedEpisode& scanned = out->episodes.emplace_back();
    scanned.success = successOf(episode);
    scanned.dominant = textOf(episode, "DominantServiceLine");
    scanned.npoc = textOf(episode, "DominantNpoc");
    scanned.errors = scanErrors(episode, &out->allErrors);
  }
}

bool scanResponse(std::string_view response, ScannedResponse* out) {
  out->clear();
  {
    // Most responses are plain JSON, read in place.
    ResponseReader handler(out, true);
    if (skimJson(response, handler)) return handler.rootIsObject && handler.successIsBool;
  }
  out->clear();
  ResponseReader handler(out, false);
  rapidjson::Reader reader;
  rapidjson::MemoryStream memory(response.data(), response.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
  reader.Parse<rapidjson::kParseDefaultFlags>(input, handler);
  return !reader.HasParseError() && handler.rootIsObject && handler.successIsBool;
}

}  // namespace batch
}  // namespace ktl
