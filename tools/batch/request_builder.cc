#include "batch/request_builder.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "text_encoding.h"
#include "util/json_skim.h"

namespace ktl {
namespace batch {

static std::string joinColumns(const std::vector<std::size_t>& columns, const CsvRow& row) {
  std::string key;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) key += ':';
    key += row[columns[i]];
  }
  return key;
}

std::string spellKeyOf(const BoundColumnMap& map, const CsvRow& row) {
  return joinColumns(map.spellKey, row);
}

std::string spellIdOf(const BoundColumnMap& map, const CsvRow& row) {
  return joinColumns(map.spellId, row);
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

namespace {

// Writes a request's JSON text straight onto the end of a text, as RapidJSON's writer writes it
// (no spaces; quotes, backslashes and bytes below 0x20 escaped, every other byte as it is), at a
// fraction of its cost: a request built from an extract is mostly short strings.
class RequestWriter {
 public:
  // *text must outlive the writer, whose text is all there once it is flushed or destroyed.
  explicit RequestWriter(std::string* text) : text_(*text) {}
  RequestWriter(const RequestWriter&) = delete;
  RequestWriter& operator=(const RequestWriter&) = delete;
  ~RequestWriter() { flush(); }

  void flush() {
    text_.append(block_, used_);
    used_ = 0;
  }

  void StartObject() { open('{'); }
  void EndObject() { close('}'); }
  void StartArray() { open('['); }
  void EndArray() { close(']'); }
  void Key(const char* name, std::size_t size) {
    separate();
    quoted(std::string_view(name, size));
    put(':');
    afterKey_ = true;
  }
  void Key(const char* name) { Key(name, std::strlen(name)); }
  // A key already quoted and followed by its colon.
  void QuotedKey(std::string_view key) {
    separate();
    if (key.size() > sizeof block_ - used_) flush();
    if (key.size() > sizeof block_) {
      text_.append(key);
    } else {
      if (!key.empty()) std::memcpy(block_ + used_, key.data(), key.size());
      used_ += key.size();
    }
    afterKey_ = true;
  }
  void String(std::string_view value) {
    beginValue();
    quoted(value);
  }

 private:
  static constexpr std::size_t kMaxDepth = 16;

  void separate() {
    if (!first_[depth_]) put(',');
    first_[depth_] = false;
  }
  void beginValue() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (depth_ > 0) {
      separate();
    }
  }
  void open(char c) {
    beginValue();
    put(c);
    first_[++depth_] = true;
  }
  void close(char c) {
    --depth_;
    put(c);
  }
  // The most bytes a value's quoted text takes: each byte may become six.
  static std::size_t quotedRoom(std::string_view value) { return value.size() * 6 + 2; }
  // Writes value quoted at out, which has quotedRoom bytes; returns the end of what it wrote.
  static char* writeQuoted(char* out, std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    *out++ = '"';
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != '"' && byte != '\\') {
        *out++ = c;
        continue;
      }
      *out++ = '\\';
      switch (byte) {
        case '"':
          *out++ = '"';
          break;
        case '\\':
          *out++ = '\\';
          break;
        case '\b':
          *out++ = 'b';
          break;
        case '\t':
          *out++ = 't';
          break;
        case '\n':
          *out++ = 'n';
          break;
        case '\f':
          *out++ = 'f';
          break;
        case '\r':
          *out++ = 'r';
          break;
        default:
          *out++ = 'u';
          *out++ = '0';
          *out++ = '0';
          *out++ = kHex[byte >> 4];
          *out++ = kHex[byte & 0xF];
      }
    }
    *out++ = '"';
    return out;
  }
  void quoted(std::string_view value) {
    const std::size_t room = quotedRoom(value);
    if (room > sizeof block_ - used_) {
      flush();
      if (room > sizeof block_) {
        // A long value goes straight onto the text.
        const std::size_t at = text_.size();
        text_.resize(at + room);
        const char* end = writeQuoted(&text_[at], value);
        text_.resize(static_cast<std::size_t>(end - text_.data()));
        return;
      }
    }
    used_ = static_cast<std::size_t>(writeQuoted(block_ + used_, value) - block_);
  }
  // Bytes gather in a block that is added to the text whole, which costs less than adding them
  // to the text one at a time.
  void put(char c) {
    if (used_ == sizeof block_) flush();
    block_[used_++] = c;
  }

  std::string& text_;
  char block_[512];
  std::size_t used_ = 0;
  std::size_t depth_ = 0;
  bool first_[kMaxDepth + 1] = {true};
  bool afterKey_ = false;
};

}  // namespace

static void writeString(RequestWriter& writer, std::string_view text) { writer.String(text); }

// Empties *out for the next record; its texts keep their room.
static void clearRequest(BuiltRequest* out) {
  out->json.clear();
  out->lineAsIs = false;
  out->mode.clear();
  out->spellId.clear();
  out->spellKey.clear();
  out->episodeIds.clear();
  out->problem.clear();
  out->problemValue.clear();
}

// One item of an episode row, unless its fields hold no value: a single text, or a list that
// keeps its inner blanks (positions count) and drops its trailing ones.
static void writeItem(const BoundColumnMap& map, const BuildOptions& options, const CsvRow& row,
                      const BoundItem& item, RequestWriter& writer, NormaliseCounts* counts) {
  CodeKind kind = CodeKind::Diagnosis;
  const bool isCode = options.normaliseCodes && codeKindOf(item.item, &kind);
  const auto key = [&] {
    if (item.jsonKey.empty()) {
      writer.Key(item.item.c_str(), item.item.size());
    } else {
      writer.QuotedKey(item.jsonKey);
    }
  };
  if (!item.list) {
    const std::string_view field = row[item.columns.front()];
    if (map.isNoValue(field)) return;
    key();
    if (!isCode) return writeString(writer, field);
    std::string code(field);
    normaliseCode(kind, &code, counts);
    return writeString(writer, code);
  }
  std::size_t used = 0;  // values up to the last one that is not blank
  for (std::size_t i = item.columns.size(); i > 0; --i) {
    if (!map.isNoValue(row[item.columns[i - 1]])) {
      used = i;
      break;
    }
  }
  if (used == 0) return;
  key();
  writer.StartArray();
  std::string code;
  for (std::size_t i = 0; i < used; ++i) {
    const std::string_view field = row[item.columns[i]];
    if (map.isNoValue(field)) {
      writeString(writer, std::string_view());
    } else if (isCode) {
      code.assign(field);
      normaliseCode(kind, &code, counts);
      writeString(writer, code);
    } else {
      writeString(writer, field);
    }
  }
  writer.EndArray();
}

// The first control byte (C0 or DEL) of a field, or -1; a tab and line ends, which a quoted
// field of a CSV file may hold, are text. A reader of the request may stop at a NUL, so such a
// value would be cut silently: it is an error in place of the spell instead.
static int controlByteOf(std::string_view field) {
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) return byte;
  }
  return -1;
}

// Whether text holds a control byte as controlByteOf finds them, eight bytes at a time: a word
// with no byte below 0x20 and no DEL needs no closer look.
static bool holdsControlByte(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const char* at = text.data();
  const char* const end = at + text.size();
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t del = word ^ (kOnes * 0x7F);
    // Exact for bytes below 0x80: a byte below 0x20 or equal to 0x7F sets its top bit.
    const std::uint64_t suspects = ((word - kOnes * 0x20) | (del - kOnes)) & ~word & kHigh;
    if (suspects != 0 && controlByteOf(std::string_view(at, 8)) >= 0) return true;
  }
  return controlByteOf(std::string_view(at, static_cast<std::size_t>(end - at))) >= 0;
}

// Names the first cell the request would send that holds a control byte, in *out's problem.
static bool findControlByte(const BoundColumnMap& map, const std::vector<CsvRow>& rows,
                            BuiltRequest* out) {
  // Mostly no row holds one anywhere, which is quicker to tell than cell by cell.
  bool any = false;
  for (const CsvRow& row : rows) any = any || holdsControlByte(row.text());
  if (!any) return false;
  std::vector<std::size_t> columns(map.spellKey.begin(), map.spellKey.end());
  columns.insert(columns.end(), map.spellId.begin(), map.spellId.end());
  if (map.hasEpisodeKey) columns.push_back(map.episodeKey);
  for (const BoundItem& item : map.items)
    columns.insert(columns.end(), item.columns.begin(), item.columns.end());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const std::size_t column : columns) {
      const int byte = controlByteOf(rows[r][column]);
      if (byte < 0) continue;
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(byte));
      out->problem = "the cell " + terminalText(map.header[column]) + " of the spell's row " +
                     std::to_string(r + 1) + " holds the control byte " +
                     (byte == 0 ? std::string("NUL") : std::string(code)) +
                     ", which no value may hold";
      out->problemValue = terminalText(rows[r][column]);
      return true;
    }
  }
  return false;
}

void buildExtractRequest(const BoundColumnMap& map, const BuildOptions& options,
                         const std::vector<CsvRow>& rows, BuiltRequest* out,
                         NormaliseCounts* counts) {
  clearRequest(out);
  out->mode = options.mode;
  if (!rows.empty()) out->spellId = spellIdOf(map, rows.front());
  for (std::size_t column : map.spellKey)
    out->spellKey.emplace_back(rows.empty() ? std::string_view() : rows.front()[column]);
  if (options.withSpecialty) {
    std::string_view specialty;
    for (const BoundItem& item : map.items) {
      if (item.item == "TRETSPEF" && !item.list && item.columns.size() == 1 && !rows.empty()) {
        specialty = rows.front()[item.columns.front()];
      }
    }
    out->spellKey.emplace_back(specialty);
  }
  if (findControlByte(map, rows, out)) return;
  RequestWriter writer(&out->json);
  writer.StartObject();
  writer.Key("Group");
  writeString(writer, options.mode);
  writer.Key("Spell");
  writer.StartObject();
  writer.Key("Id");
  writeString(writer, out->spellId);
  writer.Key("Episodes");
  writer.StartArray();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    std::string id = map.hasEpisodeKey ? std::string(row[map.episodeKey]) : std::to_string(r + 1);
    writer.StartObject();
    writer.Key("Id");
    writeString(writer, id);
    out->episodeIds.push_back(std::move(id));
    for (const BoundItem& item : map.items) writeItem(map, options, row, item, writer, counts);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  writer.flush();
}

static bool isEpisodeMember(const rapidjson::Value& name) {
  return name.GetStringLength() >= 8 && std::memcmp(name.GetString(), "Episodes", 8) == 0;
}

// Normalises the code lists among an object's members; true when anything changed.
static bool normaliseMembers(rapidjson::Value& object, rapidjson::Document::AllocatorType& alloc,
                             NormaliseCounts* counts) {
  bool changed = false;
  for (auto& member : object.GetObject()) {
    CodeKind kind = CodeKind::Diagnosis;
    if (!member.value.IsArray() ||
        !codeKindOf(std::string_view(member.name.GetString(), member.name.GetStringLength()),
                    &kind)) {
      continue;
    }
    for (auto& element : member.value.GetArray()) {
      if (!element.IsString()) continue;
      std::string code(element.GetString(), element.GetStringLength());
      const std::uint64_t before = counts->total();
      normaliseCode(kind, &code, counts);
      if (counts->total() != before) {
        element.SetString(code.data(), static_cast<rapidjson::SizeType>(code.size()), alloc);
        changed = true;
      }
    }
  }
  return changed;
}

// The text of a string value as far as its first NUL, as a C string of it reads.
static std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The checks that need the document itself: codes to normalise, or the mode to fill in. On the
// same request they answer as RequestScan does.
static void checkSpellMembers(rapidjson::Document& request, const BuildOptions& options,
                              BuiltRequest* out, NormaliseCounts* counts, bool* changed) {
  rapidjson::Value& spell = request["Spell"];
  for (auto& member : spell.GetObject()) {
    if (isEpisodeMember(member.name)) {
      if (!member.value.IsArray()) {
        out->problem = "the spell's \"" + std::string(member.name.GetString()) +
                       "\" is not an array of episodes";
        return;
      }
      for (auto& episode : member.value.GetArray()) {
        if (!episode.IsObject()) {
          out->problem = "an episode of the spell is not a JSON object";
          return;
        }
        auto id = episode.FindMember("Id");
        out->episodeIds.emplace_back(
            id != episode.MemberEnd() && id->value.IsString() ? id->value.GetString() : "");
        if (options.normaliseCodes)
          *changed = normaliseMembers(episode, request.GetAllocator(), counts) || *changed;
      }
    } else if (member.name == "Id" && member.value.IsString()) {
      out->spellId.assign(member.value.GetString(), member.value.GetStringLength());
    }
  }
  if (options.normaliseCodes)
    *changed = normaliseMembers(spell, request.GetAllocator(), counts) || *changed;
}

// The spell-key texts of a request: each key item's string in the spell, else in its first
// episode; the spell's "Id" for "".
static void takeSpellKey(const rapidjson::Value& spell, const BuildOptions& options,
                         BuiltRequest* out) {
  const rapidjson::Value* first = nullptr;
  auto episodes = spell.FindMember("Episodes");
  if (episodes != spell.MemberEnd() && episodes->value.IsArray() && !episodes->value.Empty() &&
      episodes->value[0].IsObject()) {
    first = &episodes->value[0];
  }
  auto textIn = [](const rapidjson::Value* object, const std::string& item) -> std::string {
    if (object == nullptr) return std::string();
    auto it = object->FindMember(item.c_str());
    if (it == object->MemberEnd() || !it->value.IsString()) return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  for (const std::string& item : options.keyItems) {
    if (item.empty()) {
      out->spellKey.push_back(out->spellId);
      continue;
    }
    std::string text = textIn(&spell, item);
    out->spellKey.push_back(text.empty() ? textIn(first, item) : text);
  }
}

static void checkJsonDocument(const std::string& line, const BuildOptions& options,
                              BuiltRequest* out, NormaliseCounts* counts) {
  rapidjson::Document request;
  request.Parse<rapidjson::kParseIterativeFlag>(line.data(), line.size());
  if (request.HasParseError()) {
    out->problem =
        std::string("malformed JSON: ") + rapidjson::GetParseError_En(request.GetParseError());
    out->problemValue = "at byte " + std::to_string(request.GetErrorOffset());
    return;
  }
  if (!request.IsObject()) {
    out->problem = "the request is not a JSON object";
    return;
  }
  auto spell = request.FindMember("Spell");
  if (spell == request.MemberEnd() || !spell->value.IsObject()) {
    out->problem = "the request has no \"Spell\" object";
    return;
  }
  bool changed = false;
  auto group = request.FindMember("Group");
  if (group == request.MemberEnd()) {
    if (options.mode.empty()) {
      out->problem = "the request has no \"Group\"; name the mode in it or pass --mode APC|NAC";
      return;
    }
    request.AddMember("Group", rapidjson::Value(options.mode.c_str(), request.GetAllocator()),
                      request.GetAllocator());
    out->mode = options.mode;
    changed = true;
  } else if (!group->value.IsString()) {
    out->problem = "the request's \"Group\" is not a string";
    return;
  } else {
    out->mode.assign(group->value.GetString(), group->value.GetStringLength());
  }
  checkSpellMembers(request, options, out, counts, &changed);
  if (!out->problem.empty()) return;
  takeSpellKey(request["Spell"], options, out);
  if (!changed) {
    out->json = line;
    return;
  }
  rapidjson::StringBuffer text;
  JsonWriter writer(text);
  // The reader takes some numbers far beyond a double's range as infinite, which JSON cannot
  // write: such a request would go on cut short.
  if (!request.Accept(writer)) {
    out->problem = "the request holds a number beyond the range of a double";
    return;
  }
  out->json.assign(text.GetString(), text.GetSize());
}

namespace {

// The deepest nesting of objects and arrays a request may have; a real one has five levels.
constexpr std::size_t kMaxRequestDepth = 256;

// What a JSON request holds that ktl needs, found in one pass of a reader without building the
// document. It gives what checkJsonDocument gives: the first "Spell" and "Group" members, the
// spell's last string "Id", each episode's first "Id", and the first problem among the spell's
// members, after which nothing more is taken. The mode, the spell's Id and the episode Ids go
// straight into the request being built, so that their texts keep their room from one record
// to the next.
class RequestScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RequestScan> {
 public:
  // *keyItems must outlive the scan; so must *out, whose mode, spellId and episodeIds it
  // fills (it empties them first).
  RequestScan(const std::vector<std::string>* keyItems, BuiltRequest* out)
      : spellKeyTexts(keyItems->size()),
        episodeKeyTexts(keyItems->size()),
        out_(out),
        keyItems_(keyItems) {
    out_->mode.clear();
    out_->spellId.clear();
    out_->episodeIds.clear();
  }

  bool rootIsObject = false;
  bool spellIsObject = false;
  bool haveGroup = false;
  bool groupIsString = false;
  std::string spellProblem;
  std::vector<std::string> spellKeyTexts;    // the key items found in the spell
  std::vector<std::string> episodeKeyTexts;  // and in its first episode
  bool tooDeep() const { return tooDeep_; }

  // A scalar opens no level: one that nothing takes is done with at once.
  bool Default() { return !taken() || take(Kind::Scalar, {}); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return !taken() || take(Kind::String, std::string_view(text, length));
  }
  bool StartObject() { return open(Kind::Object); }
  bool StartArray() { return open(Kind::Array); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }
  bool Key(const char* name, rapidjson::SizeType length, bool) {
    const std::string_view key(name, length);
    Level& level = top();
    next_ = Role::None;
    // Most keys are an episode's items, looked at first.
    if (level.place == Place::Episode) {
      if (key == "Id" && !level.idSeen) {
        next_ = Role::EpisodeId;
        level.idSeen = true;
      } else if (!keyItems_->empty() && out_->episodeIds.size() == 1) {
        findKeyItem(key, false);
      }
      return true;
    }
    if (level.place == Place::Root || level.place == Place::Spell) outerKey(key, level.place);
    return true;
  }

 private:
  enum class Kind { Scalar, String, Object, Array };
  enum class Role { None, Spell, Group, SpellId, EpisodeList, EpisodeId, KeyItem };
  enum class Place : std::uint8_t { Root, Spell, EpisodeList, Episode, Other };
  struct Level {
    Place place;
    bool idSeen;
  };
  // Only the outer levels can be anything but Other (the root, the spell, its episode lists
  // and their episodes); deeper ones are counted, not kept.
  static constexpr std::size_t kKeptLevels = 8;

  // A key of the request itself or of its spell: a few per request, kept out of the way of
  // the episodes' keys.
  [[gnu::noinline]] void outerKey(std::string_view key, Place place) {
    if (place == Place::Root) {
      if (key == "Spell" && !seenSpell_) {
        next_ = Role::Spell;
        seenSpell_ = true;
      } else if (key == "Group" && !haveGroup) {
        next_ = Role::Group;
        haveGroup = true;
      }
    } else if (key.substr(0, 8) == "Episodes") {
      next_ = Role::EpisodeList;
      // Kept only for a list that is not an array; a name of eight bytes is "Episodes".
      listName_.clear();
      if (key.size() != 8) listName_ = untilNul(key);
    } else if (key == "Id") {
      next_ = Role::SpellId;
    } else if (!keyItems_->empty()) {
      findKeyItem(key, true);
    }
  }

  // Names the member a key item when key is one.
  [[gnu::noinline]] void findKeyItem(std::string_view key, bool inSpell) {
    for (std::size_t i = 0; i < keyItems_->size(); ++i) {
      if (!(*keyItems_)[i].empty() && key == (*keyItems_)[i]) {
        next_ = Role::KeyItem;
        keyIndex_ = i;
        keyInSpell_ = inSpell;
      }
    }
  }

  Level& top() {
    static_assert(kKeptLevels > 4, "the episodes' level must be kept");
    return depth_ <= kKeptLevels ? levels_[depth_ - 1] : other_;
  }
  // Whether ktl takes anything of the value due. Most values are items of an episode that it
  // does not: no member named them and no list of episodes holds them.
  bool taken() const {
    return next_ != Role::None || depth_ == 0 ||
           (depth_ <= kKeptLevels && levels_[depth_ - 1].place == Place::EpisodeList);
  }
  bool take(Kind kind, std::string_view text) {
    const Place place = taken() ? placeOf(kind, text) : Place::Other;
    if (kind == Kind::Object || kind == Kind::Array) {
      if (depth_ < kKeptLevels) levels_[depth_] = {place, false};
      ++depth_;
    }
    return true;
  }
  bool open(Kind kind) {
    if (depth_ < kMaxRequestDepth) return take(kind, {});
    tooDeep_ = true;  // stops the reading
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  // Takes what ktl needs of a value; the place of the object or array it opens.
  Place placeOf(Kind kind, std::string_view text) {
    if (depth_ == 0) {
      rootIsObject = kind == Kind::Object;
      return rootIsObject ? Place::Root : Place::Other;
    }
    const Role role = next_;
    next_ = Role::None;
    const bool taking = spellProblem.empty();
    if (top().place == Place::EpisodeList && taking) {
      if (kind == Kind::Object) {
        out_->episodeIds.emplace_back();
        return Place::Episode;
      }
      spellProblem = "an episode of the spell is not a JSON object";
    } else if (role == Role::Spell) {
      spellIsObject = kind == Kind::Object;
      if (spellIsObject) return Place::Spell;
    } else if (role == Role::Group) {
      groupIsString = kind == Kind::String;
      setText(&out_->mode, text);
    } else if (role == Role::SpellId && taking && kind == Kind::String) {
      setText(&out_->spellId, text);
    } else if (role == Role::EpisodeId && taking && kind == Kind::String) {
      setText(&out_->episodeIds.back(), untilNul(text));
    } else if (role == Role::KeyItem && taking && kind == Kind::String) {
      std::string& slot = (keyInSpell_ ? spellKeyTexts : episodeKeyTexts)[keyIndex_];
      if (slot.empty()) slot = untilNul(text);
    } else if (role == Role::EpisodeList && taking) {
      if (kind == Kind::Array) return Place::EpisodeList;
      spellProblem = "the spell's \"" + (listName_.empty() ? "Episodes" : listName_) +
                     "\" is not an array of episodes";
    }
    return Place::Other;
  }

  Level levels_[kKeptLevels] = {};
  Level other_ = {Place::Other, false};
  std::size_t depth_ = 0;
  Role next_ = Role::None;
  bool seenSpell_ = false;
  bool tooDeep_ = false;
  std::string listName_;  // the list's name, or empty for "Episodes"
  BuiltRequest* out_;
  const std::vector<std::string>* keyItems_;
  std::size_t keyIndex_ = 0;
  bool keyInSpell_ = false;
};

}  // namespace

namespace {

// Why RapidJSON's reader refused a line, when it did.
struct LineRead {
  bool parseError = false;
  rapidjson::ParseErrorCode errorCode = rapidjson::kParseErrorNone;
  std::size_t errorOffset = 0;
};

}  // namespace

// Reads line into *scan: plain JSON quickly, the rest with RapidJSON's reader. false, with
// out->problem, when the line cannot be read at all.
static inline bool scanLine(const std::string& line, const BuildOptions& options,
                            BuiltRequest* out, std::optional<RequestScan>& scan, LineRead* read) {
  if (skimJson(line, *scan)) return true;
  if (line.find('\0') != std::string::npos) {
    clearRequest(out);
    out->problem = "the line holds a NUL byte; write it as \\u0000 inside a JSON string";
    return false;
  }
  scan.emplace(&options.keyItems, out);
  rapidjson::Reader reader;
  // The line holds no NUL, so its C string is the whole of it.
  rapidjson::StringStream input(line.c_str());
  reader.Parse<rapidjson::kParseDefaultFlags>(input, *scan);
  read->parseError = reader.HasParseError();
  read->errorCode = reader.GetParseErrorCode();
  read->errorOffset = reader.GetErrorOffset();
  if (scan->tooDeep()) {
    // Reading goes one level down per nesting: a line of brackets would overflow the stack.
    clearRequest(out);
    out->problem =
        "the request nests deeper than " + std::to_string(kMaxRequestDepth) + " levels";
    out->problemValue = "at byte " + std::to_string(read->errorOffset);
    return false;
  }
  return true;
}

// What the read request lacks to be sent as it is, or null.
static inline const char* shapeProblem(const RequestScan& scan) {
  if (!scan.rootIsObject) return "the request is not a JSON object";
  if (!scan.spellIsObject) return "the request has no \"Spell\" object";
  if (!scan.haveGroup) {
    return "the request has no \"Group\"; name the mode in it or pass --mode APC|NAC";
  }
  if (!scan.groupIsString) return "the request's \"Group\" is not a string";
  return nullptr;
}

// Moves the spell's key, item by item, from the scan into out.
static inline void takeSpellKey(const BuildOptions& options, RequestScan& scan,
                                BuiltRequest* out) {
  for (std::size_t i = 0; i < options.keyItems.size() && scan.spellProblem.empty(); ++i) {
    if (options.keyItems[i].empty()) {
      out->spellKey.push_back(out->spellId);
    } else {
      out->spellKey.push_back(scan.spellKeyTexts[i].empty() ? std::move(scan.episodeKeyTexts[i])
                                                            : std::move(scan.spellKeyTexts[i]));
    }
  }
}

// The check of checkJsonRequest and checkJsonLine; copy says whether a line sent unchanged is
// copied into out->json.
static void checkLine(const std::string& line, bool copy, const BuildOptions& options,
                      BuiltRequest* out, NormaliseCounts* counts) {
  clearRequest(out);
  // Most lines are plain JSON, read quickly; RapidJSON's reader reads the rest.
  std::optional<RequestScan> scan(std::in_place, &options.keyItems, out);
  LineRead read;
  if (!scanLine(line, options, out, scan, &read)) return;
  // Codes to normalise need the document, and so does a mode to fill in.
  const bool fillMode = !read.parseError && scan->rootIsObject && scan->spellIsObject &&
                        !scan->haveGroup && !options.mode.empty();
  if (options.normaliseCodes || fillMode) {
    clearRequest(out);
    return checkJsonDocument(line, options, out, counts);
  }
  if (read.parseError) {
    clearRequest(out);
    out->problem = std::string("malformed JSON: ") + rapidjson::GetParseError_En(read.errorCode);
    out->problemValue = "at byte " + std::to_string(read.errorOffset);
    return;
  }
  if (const char* problem = shapeProblem(*scan)) {
    clearRequest(out);
    out->problem = problem;
    return;
  }
  takeSpellKey(options, *scan, out);
  out->problem = std::move(scan->spellProblem);
  if (!out->problem.empty()) return;
  if (copy) {
    out->json = line;
  } else {
    out->lineAsIs = true;
  }
}

void checkJsonRequest(const std::string& line, const BuildOptions& options, BuiltRequest* out,
                      NormaliseCounts* counts) {
  checkLine(line, true, options, out, counts);
}

void checkJsonLine(const std::string& line, const BuildOptions& options, BuiltRequest* out,
                   NormaliseCounts* counts) {
  checkLine(line, false, options, out, counts);
}

}  // namespace batch
}  // namespace ktl
