#include "serve/frame.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ktl {
namespace serve {

// kind (1 byte), id (8, little-endian), payload length (4, little-endian).
constexpr std::size_t kHeaderBytes = 13;

static bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool writeFrame(int fd, FrameKind kind, std::uint64_t id, std::string_view payload) {
  if (payload.size() > kMaxFramePayload) return false;
  char header[kHeaderBytes];
  header[0] = static_cast<char>(kind);
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<char>((id >> (8 * i)) & 0xff);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) header[9 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  // One write for small frames keeps the two parts of a frame in one segment.
  if (payload.size() <= 4096) {
    char whole[kHeaderBytes + 4096];
    std::memcpy(whole, header, kHeaderBytes);
    if (!payload.empty()) std::memcpy(whole + kHeaderBytes, payload.data(), payload.size());
    return sendAll(fd, whole, kHeaderBytes + payload.size());
  }
  return sendAll(fd, header, kHeaderBytes) && sendAll(fd, payload.data(), payload.size());
}

bool FrameReader::next(Frame* frame) {
  std::size_t need = kHeaderBytes;
  for (;;) {
    const std::size_t have = buffer_.size() - start_;
    if (have >= kHeaderBytes) {
      const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(h[9 + i]) << (8 * i);
      if (length > kMaxFramePayload) return false;
      need = kHeaderBytes + length;
      if (have >= need) {
        frame->kind = static_cast<FrameKind>(h[0]);
        frame->id = 0;
        for (int i = 0; i < 8; ++i) frame->id |= static_cast<std::uint64_t>(h[1 + i]) << (8 * i);
        frame->payload.assign(buffer_, start_ + kHeaderBytes, length);
        start_ += need;
        if (start_ == buffer_.size()) {
          buffer_.clear();
          start_ = 0;
        }
        return true;
      }
    }
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    const std::size_t room = std::max<std::size_t>(need - buffer_.size(), 64 << 10);
    const std::size_t old = buffer_.size();
    buffer_.resize(old + room);
    ssize_t got;
    do {
      got = ::read(fd_, &buffer_[old], room);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      buffer_.resize(old);
      return false;
    }
    buffer_.resize(old + static_cast<std::size_t>(got));
  }
}

}  // namespace serve
}  // namespace ktl
