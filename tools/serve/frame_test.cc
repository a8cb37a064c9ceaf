#include "serve/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ktl {
namespace serve {
namespace {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void closeWriter() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  void writeRaw(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int fds_[2] = {-1, -1};
};

TEST_F(FrameTest, FramesArriveWholeAndInOrder) {
  // A payload far longer than the socket's buffer is written while it is read.
  const std::string large(3 << 20, 'x');
  std::thread writer([&] {
    EXPECT_TRUE(writeFrame(fds_[0], FrameKind::Group, 7, "{}"));
    EXPECT_TRUE(writeFrame(fds_[0], FrameKind::Batch, 1ull << 40, large));
    EXPECT_TRUE(writeFrame(fds_[0], FrameKind::BatchEnd, 9, ""));
    closeWriter();
  });
  FrameReader reader(fds_[1]);
  Frame frame;
  ASSERT_TRUE(reader.next(&frame));
  EXPECT_EQ(frame.kind, FrameKind::Group);
  EXPECT_EQ(frame.id, 7u);
  EXPECT_EQ(frame.payload, "{}");
  ASSERT_TRUE(reader.next(&frame));
  EXPECT_EQ(frame.kind, FrameKind::Batch);
  EXPECT_EQ(frame.id, 1ull << 40);
  EXPECT_EQ(frame.payload.size(), large.size());
  EXPECT_EQ(frame.payload, large);
  ASSERT_TRUE(reader.next(&frame));
  EXPECT_EQ(frame.kind, FrameKind::BatchEnd);
  EXPECT_TRUE(frame.payload.empty());
  EXPECT_FALSE(reader.next(&frame));
  writer.join();
}

// A stream cut inside a frame, or a length past the limit, ends the reading.
TEST_F(FrameTest, CutOrOversizedFramesEndTheStream) {
  std::string header(13, '\0');
  header[0] = static_cast<char>(FrameKind::Answer);
  header[9] = 10;  // ten bytes announced, three sent
  writeRaw(header + "abc");
  closeWriter();
  FrameReader reader(fds_[1]);
  Frame frame;
  EXPECT_FALSE(reader.next(&frame));

  int more[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, more), 0);
  std::string huge(13, '\0');
  huge[12] = 0x7f;  // about 2 GiB
  ASSERT_EQ(::write(more[0], huge.data(), huge.size()), 13);
  FrameReader second(more[1]);
  EXPECT_FALSE(second.next(&frame));
  ::close(more[0]);
  ::close(more[1]);
}

TEST_F(FrameTest, WritingToAClosedPeerFailsWithoutSignal) {
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_FALSE(writeFrame(fds_[0], FrameKind::Group, 1, std::string(1 << 20, 'y')));
}

}  // namespace
}  // namespace serve
}  // namespace ktl
