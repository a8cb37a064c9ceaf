#include "batch/row_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "batch/record_source.h"
#include "platform.h"

namespace ktl {
namespace batch {

// Scratch files merged at once; more are merged in rounds, so that open files and their
// buffers stay few.
constexpr std::size_t kMaxMergeWays = 32;
constexpr std::size_t kScratchBufferBytes = 256 << 10;
// The blocks rows are held in: large enough that allocating them costs nothing per row.
constexpr std::size_t kMaxBlockBytes = 4 << 20;
constexpr std::size_t kMinBlockBytes = 64 << 10;

struct RowSorter::Run {
  std::FILE* file = nullptr;
  std::string bytes;  // the current entry
  Held current;
  ~Run() {
    if (file != nullptr) std::fclose(file);
  }
};

static bool before(const RowSorter::Held& a, const RowSorter::Held& b) {
  if (a.keyless != b.keyless) return a.keyless;
  if (!a.keyless) {
    const int order = a.key.compare(b.key);
    if (order != 0) return order < 0;
  }
  return a.order < b.order;
}

static void putNumber(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}

// A count in 7-bit groups, low first, each but the last with its top bit set: most of an
// entry's counts are field lengths below 128, one byte each.
static void putCount(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

static void putText(std::string& out, std::string_view text) {
  putCount(out, text.size());
  out.append(text);
}

// Reads what an entry holds: numbers in 8 little-endian bytes, counts as putCount writes them,
// texts after their length as a count. Each step is false when the bytes end first.
class EntryBytes {
 public:
  explicit EntryBytes(std::string_view bytes) : bytes_(bytes) {}
  bool number(std::uint64_t* value) {
    if (bytes_.size() < 8) return false;
    *value = 0;
    for (std::size_t i = 8; i-- > 0;)
      *value = (*value << 8) | static_cast<unsigned char>(bytes_[i]);
    bytes_.remove_prefix(8);
    return true;
  }
  bool count(std::uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64 && !bytes_.empty(); shift += 7) {
      const auto byte = static_cast<unsigned char>(bytes_.front());
      bytes_.remove_prefix(1);
      *value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool text(std::string_view* value) {
    std::uint64_t size = 0;
    if (!count(&size) || size > bytes_.size()) return false;
    *value = bytes_.substr(0, static_cast<std::size_t>(size));
    bytes_.remove_prefix(static_cast<std::size_t>(size));
    return true;
  }
  bool byte(int* value) {
    if (bytes_.empty()) return false;
    *value = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return true;
  }

 private:
  std::string_view bytes_;
};

// An entry is: the length of the rest, flags, order, line, lines, the sort key, the problem,
// the field count and the fields (numbers in 8 bytes, counts and text lengths as putCount
// writes them). It is both how a row is held and how it is written.
static void makeEntry(const ReadRow& row, std::string_view sortKey, bool keyless,
                      std::uint64_t order, std::string* out) {
  out->assign(8, '\0');
  out->push_back(static_cast<char>((keyless ? 1 : 0) | (row.broken ? 2 : 0)));
  putNumber(*out, order);
  putNumber(*out, row.line);
  putNumber(*out, row.lines);
  putText(*out, sortKey);
  putText(*out, row.problem);
  putCount(*out, row.row.size());
  for (std::size_t i = 0; i < row.row.size(); ++i) putText(*out, row.row[i]);
  const std::uint64_t length = out->size() - 8;
  for (std::size_t i = 0; i < 8; ++i) (*out)[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

// What sorts the entry at bytes; false when they do not hold an entry.
static bool heldOf(const char* bytes, std::size_t size, RowSorter::Held* held) {
  EntryBytes entry(std::string_view(bytes, size));
  std::uint64_t length = 0, line = 0, lines = 0;
  int flags = 0;
  if (!entry.number(&length) || length + 8 != size || !entry.byte(&flags) ||
      !entry.number(&held->order) || !entry.number(&line) || !entry.number(&lines) ||
      !entry.text(&held->key)) {
    return false;
  }
  held->bytes = bytes;
  held->size = size;
  held->keyless = (flags & 1) != 0;
  return true;
}

// The row the entry holds, into *row; false when its bytes are damaged.
static bool rowOf(const RowSorter::Held& held, ReadRow* row) {
  EntryBytes entry(std::string_view(held.bytes, held.size));
  std::uint64_t length = 0, order = 0, fields = 0;
  int flags = 0;
  std::string_view key, problem, field;
  if (!entry.number(&length) || !entry.byte(&flags) || !entry.number(&order) ||
      !entry.number(&row->line) || !entry.number(&row->lines) || !entry.text(&key) ||
      !entry.text(&problem) || !entry.count(&fields)) {
    return false;
  }
  row->broken = (flags & 2) != 0;
  row->order = order;
  row->problem.assign(problem);
  row->row.clear();
  for (std::uint64_t i = 0; i < fields; ++i) {
    if (!entry.text(&field)) return false;
    row->row.append(field);
    row->row.endField();
  }
  return true;
}

enum class ReadEntry { Got, End, Failed };

// Reads the next entry of a scratch file into *bytes with one read of its length and one of
// the rest.
static ReadEntry readEntry(std::FILE* file, std::string* bytes) {
  unsigned char head[8];
  const std::size_t got = std::fread(head, 1, 8, file);
  if (got == 0) return std::ferror(file) ? ReadEntry::Failed : ReadEntry::End;
  std::uint64_t length = 0;
  for (std::size_t i = 8; i-- > 0;) length = (length << 8) | head[i];
  // The files are our own; a length past any record is a damaged file.
  if (got != 8 || length > 4 * kMaxRecordBytes) return ReadEntry::Failed;
  bytes->resize(8 + static_cast<std::size_t>(length));
  std::memcpy(bytes->data(), head, 8);
  const std::size_t rest = static_cast<std::size_t>(length);
  return std::fread(bytes->data() + 8, 1, rest, file) == rest ? ReadEntry::Got
                                                               : ReadEntry::Failed;
}

RowSorter::RowSorter(std::size_t memoryBytes, std::string folder)
    : memoryBytes_(memoryBytes),
      folder_(std::move(folder)),
      blockBytes_(std::clamp(memoryBytes / 16, kMinBlockBytes, kMaxBlockBytes)) {}

RowSorter::~RowSorter() = default;

// Room for size bytes in the current block, or in a new one.
char* RowSorter::room(std::size_t size) {
  if (blocks_.empty() || blockUsed_ + size > blockSize_) {
    blockSize_ = std::max(blockBytes_, size);
    blocks_.push_back(std::make_unique<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  blockUsed_ += size;
  return at;
}

bool RowSorter::add(const ReadRow& row, std::string_view key, bool keyless, std::string* error) {
  makeEntry(row, keyless ? std::string() : spellSortKey(key), keyless, added_++, &entry_);
  const std::size_t held = blocks_.size() * blockBytes_ + held_.capacity() * sizeof(Held);
  if (!held_.empty() && held + entry_.size() + sizeof(Held) > memoryBytes_ && !spill(error))
    return false;
  char* at = room(entry_.size());
  std::memcpy(at, entry_.data(), entry_.size());
  Held placed;
  heldOf(at, entry_.size(), &placed);
  held_.push_back(placed);
  return true;
}

void RowSorter::sortHeld() { std::sort(held_.begin(), held_.end(), before); }

static std::FILE* openScratch(const std::string& folder, std::string* error) {
  std::string reason;
  std::FILE* file = createScratchFile(folder, &reason);
  if (file == nullptr) {
    *error = "cannot write a scratch file for --sort in " + folder + ": " + reason +
             " (choose a folder with room with --temp-dir)";
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IOFBF, kScratchBufferBytes);
  return file;
}

static bool scratchWritten(std::FILE* file, const std::string& folder, std::string* error) {
  if (std::fflush(file) == 0 && !std::ferror(file)) return true;
  *error = "writing a scratch file for --sort in " + folder +
           " failed (is the disk full? choose another folder with --temp-dir)";
  return false;
}

// Writes the rows held, in order, to a scratch file of their own, and lets their memory go.
bool RowSorter::spill(std::string* error) {
  sortHeld();
  std::FILE* file = openScratch(folder_, error);
  if (file == nullptr) return false;
  runs_.push_back(std::make_unique<Run>());
  runs_.back()->file = file;
  ++runsWritten_;
  for (const Held& held : held_) {
    if (std::fwrite(held.bytes, 1, held.size, file) != held.size) break;
  }
  held_.clear();
  held_.shrink_to_fit();
  blocks_.clear();
  return scratchWritten(file, folder_, error);
}

void RowSorter::pushNext(std::size_t run) {
  Run& r = *runs_[run];
  switch (readEntry(r.file, &r.bytes)) {
    case ReadEntry::Got:
      if (!heldOf(r.bytes.data(), r.bytes.size(), &r.current)) {
        failed_ = true;
        return;
      }
      heap_.push_back(run);
      std::push_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) {
        return before(runs_[b]->current, runs_[a]->current);
      });
      break;
    case ReadEntry::End:
      break;
    case ReadEntry::Failed:
      failed_ = true;
      break;
  }
}

// Merges count runs from first into one new run at the end.
bool RowSorter::mergeRuns(std::size_t first, std::size_t count, std::string* error) {
  std::FILE* file = openScratch(folder_, error);
  if (file == nullptr) return false;
  heap_.clear();
  for (std::size_t i = first; i < first + count; ++i) {
    std::rewind(runs_[i]->file);
    pushNext(i);
  }
  const auto later = [this](std::size_t a, std::size_t b) {
    return before(runs_[b]->current, runs_[a]->current);
  };
  bool written = true;
  while (!heap_.empty() && written && !failed_) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const std::size_t run = heap_.back();
    heap_.pop_back();
    const std::string& bytes = runs_[run]->bytes;
    written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    pushNext(run);
  }
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  runs_.push_back(std::make_unique<Run>());
  runs_.back()->file = file;
  ++runsWritten_;
  if (failed_) {
    *error = "reading a scratch file of --sort back failed";
    return false;
  }
  return scratchWritten(file, folder_, error);
}

bool RowSorter::finish(std::string* error) {
  if (runs_.empty()) {
    sortHeld();
    return true;
  }
  if (!held_.empty() && !spill(error)) return false;
  while (runs_.size() > kMaxMergeWays) {
    if (!mergeRuns(0, kMaxMergeWays, error)) return false;
  }
  heap_.clear();
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    std::rewind(runs_[i]->file);
    pushNext(i);
  }
  merging_ = true;
  if (!failed_) return true;
  *error = "reading a scratch file of --sort back failed";
  return false;
}

bool RowSorter::next(ReadRow* row) {
  if (!merging_) {
    if (given_ == held_.size()) {
      held_.clear();
      held_.shrink_to_fit();
      blocks_.clear();
      given_ = 0;
      return false;
    }
    if (!rowOf(held_[given_++], row)) failed_ = true;
    return !failed_;
  }
  if (heap_.empty() || failed_) return false;
  std::pop_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) {
    return before(runs_[b]->current, runs_[a]->current);
  });
  const std::size_t run = heap_.back();
  heap_.pop_back();
  if (!rowOf(runs_[run]->current, row)) failed_ = true;
  pushNext(run);
  return !failed_;
}

}  // namespace batch
}  // namespace ktl
