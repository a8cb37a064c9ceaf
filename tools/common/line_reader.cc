#include "line_reader.h"

#include <algorithm>
#include <cstring>

namespace ktl {
namespace cli {

LineReader::LineReader(std::FILE* file, std::size_t maxLineBytes, std::string_view start)
    : file_(file),
      maxLineBytes_(maxLineBytes),
      chunk_(std::max<std::size_t>(1 << 16, start.size())) {
  // An empty start may have no data at all, which memcpy must not be given.
  if (!start.empty()) std::memcpy(chunk_.data(), start.data(), start.size());
  end_ = start.size();
}

bool LineReader::fill() {
  if (atEnd_) return false;
  position_ = 0;
  end_ = std::fread(chunk_.data(), 1, chunk_.size(), file_);
  if (end_ == 0) {
    atEnd_ = true;
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  return true;
}

bool LineReader::next(std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  bool any = false;
  for (;;) {
    if (position_ == end_ && !fill()) break;
    any = true;
    const char* start = chunk_.data() + position_;
    const std::size_t available = end_ - position_;
    const void* found = std::memchr(start, '\n', available);
    const std::size_t length =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - start)
                         : available;
    const std::size_t room = line->size() < maxLineBytes_ ? maxLineBytes_ - line->size() : 0;
    if (length > room) *tooLong = true;
    line->append(start, length < room ? length : room);
    position_ += length;
    bytesRead_ += length;
    if (found != nullptr) {
      ++position_;
      ++bytesRead_;
      break;
    }
  }
  if (!any) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  // Some programs start their text files with a byte order mark.
  if (lineNumber_ == 0 && line->compare(0, 3, "\xEF\xBB\xBF") == 0) line->erase(0, 3);
  if (encoding_ == TextEncoding::Utf8) {
    invalidBytes_ += countInvalidUtf8(*line);
  } else {
    convertToUtf8(encoding_, line);
  }
  ++lineNumber_;
  return true;
}

}  // namespace cli
}  // namespace ktl
