#include "batch/row_sort.h"

#include <algorithm>
#include <cerrno>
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
// What the allocator adds to each of an entry's few blocks.
constexpr std::size_t kBlockOverhead = 16;

struct RowSorter::Run {
  std::FILE* file = nullptr;
  Entry current;
  ~Run() {
    if (file != nullptr) std::fclose(file);
  }
};

static bool before(const RowSorter::Entry& a, const RowSorter::Entry& b) {
  if (a.keyless != b.keyless) return a.keyless;
  if (!a.keyless) {
    const int order = orderSpellKeys(a.key, b.key);
    if (order != 0) return order < 0;
  }
  return a.order < b.order;
}

static void putNumber(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}

static void putText(std::string& out, std::string_view text) {
  putNumber(out, text.size());
  out.append(text);
}

// Writes entry to file as: flags, order, line, lines, key, problem, the field count and
// each field, numbers in 8 little-endian bytes and texts after their length.
static bool writeEntry(std::FILE* file, const RowSorter::Entry& entry, std::string& out) {
  out.clear();
  out.push_back(static_cast<char>((entry.keyless ? 1 : 0) | (entry.row.broken ? 2 : 0)));
  putNumber(out, entry.order);
  putNumber(out, entry.row.line);
  putNumber(out, entry.row.lines);
  putText(out, entry.key);
  putText(out, entry.row.problem);
  putNumber(out, entry.row.row.size());
  for (std::size_t i = 0; i < entry.row.row.size(); ++i) putText(out, entry.row.row[i]);
  return std::fwrite(out.data(), 1, out.size(), file) == out.size();
}

static bool getNumber(std::FILE* file, std::uint64_t* value) {
  unsigned char bytes[8];
  if (std::fread(bytes, 1, 8, file) != 8) return false;
  *value = 0;
  for (int i = 7; i >= 0; --i) *value = (*value << 8) | bytes[i];
  return true;
}

static bool getText(std::FILE* file, std::string* text) {
  std::uint64_t size = 0;
  // The files are our own; a length past any record is a damaged file.
  if (!getNumber(file, &size) || size > kMaxRecordBytes) return false;
  text->resize(static_cast<std::size_t>(size));
  return size == 0 || std::fread(text->data(), 1, text->size(), file) == text->size();
}

enum class ReadEntry { Got, End, Failed };

static ReadEntry readEntry(std::FILE* file, RowSorter::Entry* entry, std::string& field) {
  const int flags = std::fgetc(file);
  if (flags == EOF) return std::ferror(file) ? ReadEntry::Failed : ReadEntry::End;
  entry->keyless = (flags & 1) != 0;
  entry->row.broken = (flags & 2) != 0;
  std::uint64_t fields = 0;
  if (!getNumber(file, &entry->order) || !getNumber(file, &entry->row.line) ||
      !getNumber(file, &entry->row.lines) || !getText(file, &entry->key) ||
      !getText(file, &entry->row.problem) || !getNumber(file, &fields) ||
      fields > kMaxRecordBytes) {
    return ReadEntry::Failed;
  }
  entry->row.row.clear();
  for (std::uint64_t i = 0; i < fields; ++i) {
    if (!getText(file, &field)) return ReadEntry::Failed;
    entry->row.row.append(field);
    entry->row.row.endField();
  }
  return ReadEntry::Got;
}

RowSorter::RowSorter(std::size_t memoryBytes, std::string folder)
    : memoryBytes_(memoryBytes), folder_(std::move(folder)) {}

RowSorter::~RowSorter() {
  for (Run* run : runs_) delete run;
}

static std::size_t heapBytes(const std::string& text) {
  return text.capacity() > 15 ? text.capacity() + kBlockOverhead : 0;
}

bool RowSorter::add(ReadRow* row, const std::string& key, bool keyless, std::string* error) {
  held_.emplace_back();
  Entry& entry = held_.back();
  entry.key = key;
  entry.keyless = keyless;
  entry.order = added_++;
  entry.row = std::move(*row);
  heldBytes_ += sizeof(Entry) + heapBytes(entry.key) + heapBytes(entry.row.problem) +
                entry.row.row.room() + 2 * kBlockOverhead;
  return heldBytes_ < memoryBytes_ || spill(error);
}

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

// Writes the rows held, in order, to a scratch file of their own.
bool RowSorter::spill(std::string* error) {
  std::sort(held_.begin(), held_.end(), before);
  std::FILE* file = openScratch(folder_, error);
  if (file == nullptr) return false;
  Run* run = new Run;
  run->file = file;
  runs_.push_back(run);
  ++runsWritten_;
  std::string out;
  for (const Entry& entry : held_) {
    if (!writeEntry(file, entry, out)) break;
  }
  held_.clear();
  held_.shrink_to_fit();
  heldBytes_ = 0;
  return scratchWritten(file, folder_, error);
}

void RowSorter::pushNext(std::size_t run) {
  std::string field;
  switch (readEntry(runs_[run]->file, &runs_[run]->current, field)) {
    case ReadEntry::Got:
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
  std::string out;
  bool written = true;
  while (!heap_.empty() && written) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const std::size_t run = heap_.back();
    heap_.pop_back();
    written = writeEntry(file, runs_[run]->current, out);
    pushNext(run);
  }
  for (std::size_t i = first; i < first + count; ++i) delete runs_[i];
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  Run* merged = new Run;
  merged->file = file;
  runs_.push_back(merged);
  ++runsWritten_;
  if (failed_) {
    *error = "reading a scratch file of --sort back failed";
    return false;
  }
  return scratchWritten(file, folder_, error);
}

bool RowSorter::finish(std::string* error) {
  if (runs_.empty()) {
    std::sort(held_.begin(), held_.end(), before);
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
      given_ = 0;
      return false;
    }
    // The entry keeps the caller's row, whose room is let go with the entry's.
    std::swap(*row, held_[given_].row);
    held_[given_++].row = ReadRow();
    return true;
  }
  if (heap_.empty() || failed_) return false;
  std::pop_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) {
    return before(runs_[b]->current, runs_[a]->current);
  });
  const std::size_t run = heap_.back();
  heap_.pop_back();
  std::swap(*row, runs_[run]->current.row);
  pushNext(run);
  return !failed_;
}

}  // namespace batch
}  // namespace ktl
