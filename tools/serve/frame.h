// The messages between ktl serve and the worker process of one reference set, over a stream
// socket: a kind, the id of the request it belongs to and a payload of bytes.
#ifndef TOOLS_SERVE_FRAME_H_
#define TOOLS_SERVE_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ktl {
namespace serve {

enum class FrameKind : std::uint8_t {
  // To the worker.
  Group = 1,    // payload: one JSON request
  Explain = 2,  // payload: one JSON request, grouped through the trace
  Batch = 3,    // payload: JSON lines
  // From the worker.
  Schema = 10,     // id 0: the plug-in's schema document, before Ready
  Ready = 11,      // id 0: the preparation's description (JSON)
  Failed = 12,     // id 0: why preparation failed (text); the worker then exits
  Answer = 13,     // the response to Group or Explain
  Rejected = 14,   // a Group or Explain request that could not be sent: why
  BatchPart = 15,  // the next answers of a Batch, whole lines
  BatchEnd = 16,   // the Batch is answered; payload: its spells grouped, in decimal
};

struct Frame {
  FrameKind kind = FrameKind::Group;
  std::uint64_t id = 0;
  std::string payload;
};

// The most bytes one payload may hold; a longer one ends the connection.
constexpr std::size_t kMaxFramePayload = std::size_t{1} << 30;

// Writes one frame to the socket fd in full, retrying after interruptions. False when the
// socket is closed or fails; never raises SIGPIPE.
bool writeFrame(int fd, FrameKind kind, std::uint64_t id, std::string_view payload);

// Reads frames from a stream socket, buffering what arrives. fd must stay open while the
// reader is in use; the reader does not close it.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  // The next frame. False at the end of the stream, on a read error or on a malformed frame.
  bool next(Frame* frame);

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_FRAME_H_
