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
// Each scratch file's buffer, between these: a merge holds kMaxMergeWays of them and the
// buffer of the file it writes.
constexpr std::size_t kMaxBufferBytes = 1 << 20;
constexpr std::size_t kMinBufferBytes = 16 << 10;
// The blocks rows are held in: large enough that allocating them costs nothing per row.
constexpr std::size_t kMaxBlockBytes = 4 << 20;
constexpr std::size_t kMinBlockBytes = 64 << 10;
// The bytes before an entry's rest: their count.
constexpr std::size_t kLengthBytes = 4;

enum class ReadEntry { Got, End, Failed };

static std::size_t entrySize(const char* entry) {
  std::uint32_t length = 0;
  for (std::size_t i = kLengthBytes; i-- > 0;)
    length = (length << 8) | static_cast<unsigned char>(entry[i]);
  return kLengthBytes + length;
}

// A scratch file being read back, a buffer of its bytes at a time.
struct RowSorter::Run {
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t begin = 0, end = 0;  // the bytes read and not yet taken
  std::size_t taken = 0;           // current's bytes, at begin
  Held current;

  ~Run() {
    if (file != nullptr) std::fclose(file);
  }
  void start(std::size_t bufferBytes) {
    std::rewind(file);
    bytes.reset(new char[bufferBytes]);
    capacity = bufferBytes;
    begin = end = taken = 0;
  }
  // At least need bytes from begin, reading on; false when the file ends first.
  bool fill(std::size_t need) {
    if (end - begin >= need) return true;
    if (capacity < need) {
      // A row larger than the buffer: a buffer of its own size.
      std::unique_ptr<char[]> larger(new char[need]);
      std::memcpy(larger.get(), bytes.get() + begin, end - begin);
      bytes = std::move(larger);
      capacity = need;
    } else {
      std::memmove(bytes.get(), bytes.get() + begin, end - begin);
    }
    end -= begin;
    begin = 0;
    while (end < need) {
      const std::size_t got = std::fread(bytes.get() + end, 1, capacity - end, file);
      if (got == 0) return false;
      end += got;
    }
    return true;
  }
  // The next entry into current, whose bytes stay until the next call.
  ReadEntry next();
};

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

// Reads what an entry holds: counts as putCount writes them, texts after their length as a
// count. Each step is false when the bytes end first.
class EntryBytes {
 public:
  explicit EntryBytes(std::string_view bytes) : bytes_(bytes) {}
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

static EntryBytes entryBytes(const char* entry) {
  return EntryBytes(std::string_view(entry + kLengthBytes, entrySize(entry) - kLengthBytes));
}

constexpr int kBroken = 1;
constexpr int kLine = 2;

// An entry is: the length of the rest in 4 little-endian bytes, the sort key, the row's
// order, line and lines, flags, the problem of a broken row, and then either a line kept as
// it came (its delimiter, the fields found in it and its text) or the field count and the
// fields, all counts and text lengths as putCount writes them. It is both how a row is held
// and how it is written.
static void makeEntry(const ReadRow& row, std::string_view sortKey, std::uint64_t order,
                      std::string* out) {
  out->assign(kLengthBytes, '\0');
  putText(*out, sortKey);
  putCount(*out, order);
  putCount(*out, row.line);
  putCount(*out, row.lines);
  const bool line = row.row.isLine();
  out->push_back(static_cast<char>((row.broken ? kBroken : 0) | (line ? kLine : 0)));
  if (row.broken) putText(*out, row.problem);
  if (line) {
    out->push_back(row.row.delimiter());
    putCount(*out, row.row.foundFields());
    putText(*out, row.row.text());
  } else {
    putCount(*out, row.row.size());
    for (std::size_t i = 0; i < row.row.size(); ++i) putText(*out, row.row[i]);
  }
  const std::size_t length = out->size() - kLengthBytes;
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    (*out)[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

// Eight bytes of key from `from` (zeros past its end) as a number that compares as they do.
static std::uint64_t headOf(std::string_view key, std::size_t from) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    value = (value << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return value;
}

// What sorts the entry at bytes; false when they do not hold an entry.
static bool heldOf(const char* entry, RowSorter::Held* held) {
  EntryBytes bytes = entryBytes(entry);
  std::string_view key;
  if (!bytes.text(&key) || !bytes.count(&held->order)) return false;
  held->head[0] = headOf(key, 0);
  held->head[1] = headOf(key, 8);
  held->entry = entry;
  return true;
}

static std::string_view keyOf(const char* entry) {
  EntryBytes bytes = entryBytes(entry);
  std::string_view key;
  bytes.text(&key);  // heldOf read it
  return key;
}

static bool before(const RowSorter::Held& a, const RowSorter::Held& b) {
  if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
  if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
  const int order = keyOf(a.entry).compare(keyOf(b.entry));
  if (order != 0) return order < 0;
  return a.order < b.order;
}

// The row the entry holds, into *row; false when its bytes are damaged.
static bool rowOf(const RowSorter::Held& held, ReadRow* row) {
  EntryBytes bytes = entryBytes(held.entry);
  std::uint64_t order = 0;
  int flags = 0;
  std::string_view key, text;
  if (!bytes.text(&key) || !bytes.count(&order) || !bytes.count(&row->line) ||
      !bytes.count(&row->lines) || !bytes.byte(&flags)) {
    return false;
  }
  row->order = order;
  row->broken = (flags & kBroken) != 0;
  row->problem.clear();
  if (row->broken) {
    if (!bytes.text(&text)) return false;
    row->problem.assign(text);
  }
  std::uint64_t count = 0;
  if ((flags & kLine) != 0) {
    int delimiter = 0;
    if (!bytes.byte(&delimiter) || !bytes.count(&count) || !bytes.text(&text)) return false;
    row->row.assignLine(text, static_cast<char>(delimiter), static_cast<std::size_t>(count));
    return true;
  }
  if (!bytes.count(&count)) return false;
  row->row.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!bytes.text(&text)) return false;
    row->row.append(text);
    row->row.endField();
  }
  return true;
}

ReadEntry RowSorter::Run::next() {
  begin += taken;
  taken = 0;
  if (!fill(kLengthBytes))
    return begin == end && !std::ferror(file) ? ReadEntry::End : ReadEntry::Failed;
  const std::size_t size = entrySize(bytes.get() + begin);
  // The files are our own; a length past any record is a damaged file.
  if (size > 4 * kMaxRecordBytes || !fill(size)) return ReadEntry::Failed;
  taken = size;
  return heldOf(bytes.get() + begin, &current) ? ReadEntry::Got : ReadEntry::Failed;
}

RowSorter::RowSorter(std::size_t memoryBytes, std::string folder)
    : memoryBytes_(memoryBytes),
      folder_(std::move(folder)),
      blockBytes_(std::clamp(memoryBytes / 16, kMinBlockBytes, kMaxBlockBytes)),
      bufferBytes_(
          std::clamp(memoryBytes / (kMaxMergeWays + 1), kMinBufferBytes, kMaxBufferBytes)) {}

RowSorter::~RowSorter() = default;

// Whether size bytes need a new block: they fit neither the current one nor the next.
bool RowSorter::needsBlock(std::size_t size) const {
  if (blocks_.empty()) return true;
  if (blockUsed_ + size <= blocks_[current_].size) return false;
  return current_ + 1 == blocks_.size() || blocks_[current_ + 1].size < size;
}

// The index's capacity once it grows: half as much again, at first an eighth of the memory.
std::size_t RowSorter::grownIndex() const {
  if (held_.capacity() == 0) return std::max<std::size_t>(memoryBytes_ / 8 / sizeof(Held), 16);
  return held_.capacity() + held_.capacity() / 2;
}

// Whether an entry of size bytes fits the memory with what is held: the blocks, the index
// (while it grows, the old one and the new), and the buffer of the scratch file to write.
bool RowSorter::fits(std::size_t size) const {
  std::size_t bytes = blockTotal_ + held_.capacity() * sizeof(Held) + bufferBytes_;
  if (needsBlock(size)) bytes += std::max(blockBytes_, size);
  if (held_.size() == held_.capacity()) bytes += grownIndex() * sizeof(Held);
  return bytes <= memoryBytes_;
}

// Room for size bytes in the current block, or the next, or in a new one.
char* RowSorter::room(std::size_t size) {
  if (needsBlock(size)) {
    const std::size_t at = blocks_.empty() ? 0 : current_ + 1;
    Block block;
    block.size = std::max(blockBytes_, size);
    block.bytes.reset(new char[block.size]);
    blockTotal_ += block.size;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
    current_ = at;
    blockUsed_ = 0;
  } else if (blockUsed_ + size > blocks_[current_].size) {
    ++current_;
    blockUsed_ = 0;
  }
  char* at = blocks_[current_].bytes.get() + blockUsed_;
  blockUsed_ += size;
  return at;
}

bool RowSorter::add(const ReadRow& row, std::string_view key, bool keyless, std::string* error) {
  sortKey_.clear();
  if (!keyless) appendSpellSortKey(key, &sortKey_);
  makeEntry(row, sortKey_, added_++, &entry_);
  if (!held_.empty() && !fits(entry_.size()) && !spill(error)) return false;
  if (held_.size() == held_.capacity()) held_.reserve(grownIndex());
  char* at = room(entry_.size());
  std::memcpy(at, entry_.data(), entry_.size());
  Held placed;
  heldOf(at, &placed);
  held_.push_back(placed);
  return true;
}

static std::FILE* openScratch(const std::string& folder, std::string* error) {
  std::string reason;
  std::FILE* file = createScratchFile(folder, &reason);
  if (file == nullptr) {
    *error = "cannot write a scratch file for --sort in " + folder + ": " + reason +
             " (choose a folder with room with --temp-dir)";
    return nullptr;
  }
  // The sorter buffers the bytes itself, a block at a time.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

static bool scratchWritten(bool written, std::FILE* file, const std::string& folder,
                           std::string* error) {
  if (written && std::fflush(file) == 0 && !std::ferror(file)) return true;
  *error = "writing a scratch file for --sort in " + folder +
           " failed (is the disk full? choose another folder with --temp-dir)";
  return false;
}

// Adds bytes to what goes to file, writing out_ when it is full; with null bytes, writes what
// is left.
bool RowSorter::writeOut(std::FILE* file, const char* bytes, std::size_t size) {
  if (bytes != nullptr && out_.size() + size <= bufferBytes_) {
    out_.append(bytes, size);
    return true;
  }
  const bool written = std::fwrite(out_.data(), 1, out_.size(), file) == out_.size();
  out_.clear();
  if (bytes == nullptr || !written) return written;
  if (size > bufferBytes_) return std::fwrite(bytes, 1, size, file) == size;
  out_.append(bytes, size);
  return true;
}

// Writes the rows held, in order, to a scratch file of their own; their blocks and index are
// kept for the rows that follow.
bool RowSorter::spill(std::string* error) {
  std::sort(held_.begin(), held_.end(), before);
  std::FILE* file = openScratch(folder_, error);
  if (file == nullptr) return false;
  runs_.push_back(std::make_unique<Run>());
  runs_.back()->file = file;
  ++runsWritten_;
  out_.reserve(bufferBytes_);
  bool written = true;
  for (const Held& held : held_) {
    if (!writeOut(file, held.entry, entrySize(held.entry))) {
      written = false;
      break;
    }
  }
  written = written && writeOut(file, nullptr, 0);
  held_.clear();
  current_ = 0;
  blockUsed_ = 0;
  return scratchWritten(written, file, folder_, error);
}

void RowSorter::letRowsGo() {
  blocks_.clear();
  blockTotal_ = 0;
  current_ = 0;
  blockUsed_ = 0;
  std::vector<Held>().swap(held_);
  given_ = 0;
}

void RowSorter::pushNext(std::size_t run) {
  switch (runs_[run]->next()) {
    case ReadEntry::Got:
      heap_.push_back(run);
      std::push_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) {
        return before(runs_[b]->current, runs_[a]->current);
      });
      break;
    case ReadEntry::End:
      runs_[run]->bytes.reset();
      break;
    case ReadEntry::Failed:
      failed_ = true;
      break;
  }
}

// The run whose entry comes first, taken off the heap.
std::size_t RowSorter::popNext() {
  std::pop_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) {
    return before(runs_[b]->current, runs_[a]->current);
  });
  const std::size_t run = heap_.back();
  heap_.pop_back();
  return run;
}

// Reads count runs from first back from their start, each with its first entry on the heap.
bool RowSorter::startMerge(std::size_t first, std::size_t count, std::string* error) {
  heap_.clear();
  for (std::size_t i = first; i < first + count; ++i) {
    runs_[i]->start(bufferBytes_);
    pushNext(i);
  }
  if (!failed_) return true;
  *error = "reading a scratch file of --sort back failed";
  return false;
}

// Merges count runs from first into one new run at the end.
bool RowSorter::mergeRuns(std::size_t first, std::size_t count, std::string* error) {
  std::FILE* file = openScratch(folder_, error);
  if (file == nullptr) return false;
  auto merged = std::make_unique<Run>();
  merged->file = file;
  ++runsWritten_;
  if (!startMerge(first, count, error)) return false;
  bool written = true;
  while (!heap_.empty() && written && !failed_) {
    const std::size_t run = popNext();
    const Held& current = runs_[run]->current;
    written = writeOut(file, current.entry, entrySize(current.entry));
    pushNext(run);
  }
  written = written && writeOut(file, nullptr, 0);
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  runs_.push_back(std::move(merged));
  if (failed_) {
    *error = "reading a scratch file of --sort back failed";
    return false;
  }
  return scratchWritten(written, file, folder_, error);
}

bool RowSorter::finish(std::string* error) {
  if (runs_.empty()) {
    std::sort(held_.begin(), held_.end(), before);
    return true;
  }
  if (!held_.empty() && !spill(error)) return false;
  letRowsGo();
  while (runs_.size() > kMaxMergeWays) {
    if (!mergeRuns(0, kMaxMergeWays, error)) return false;
  }
  std::string().swap(out_);
  merging_ = true;
  return startMerge(0, runs_.size(), error);
}

bool RowSorter::next(ReadRow* row) {
  if (!merging_) {
    if (given_ == held_.size()) {
      letRowsGo();
      return false;
    }
    if (!rowOf(held_[given_++], row)) failed_ = true;
    return !failed_;
  }
  if (heap_.empty() || failed_) return false;
  const std::size_t run = popNext();
  if (!rowOf(runs_[run]->current, row)) failed_ = true;
  pushNext(run);
  return !failed_;
}

}  // namespace batch
}  // namespace ktl
