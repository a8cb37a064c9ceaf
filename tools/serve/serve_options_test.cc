#include "serve/serve_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace ktl {
namespace serve {
namespace {

TEST(ServeOptionsTest, ReadsSetsAndAddresses) {
  ServeOptions o;
  std::string error;
  ASSERT_TRUE(parseServeOptions(
      {"--ref", "2019=/r/19", "--ref=2020.b=/r/20=x", "--listen", "[::1]:0", "--workers", "3"}, &o,
      &error))
      << error;
  ASSERT_EQ(o.sets.size(), 2u);
  EXPECT_EQ(o.sets[0], std::make_pair(std::string("2019"), std::string("/r/19")));
  EXPECT_EQ(o.sets[1], std::make_pair(std::string("2020.b"), std::string("/r/20=x")));
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.workers, 3u);
  EXPECT_TRUE(isLoopbackHost(o.host));
}

// Bad usage, each refused with a message.
TEST(ServeOptionsTest, RefusesBadUsage) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"--ref"},
      {"--ref", "nofolder"},
      {"--ref", "a b=/r"},
      {"--ref", "../x=/r"},
      {"--ref", "..=/r"},
      {"--ref", "a=/r", "--ref", "a=/s"},
      {"--ref", "a=/r", "--listen", "8080"},
      {"--ref", "a=/r", "--listen", "127.0.0.1:65536"},
      {"--ref", "a=/r", "--tls-cert", "c.pem"},
      {"--ref", "a=/r", "--bogus"},
  };
  for (const auto& args : kCases) {
    ServeOptions o;
    std::string error;
    EXPECT_FALSE(parseServeOptions(args, &o, &error)) << (args.empty() ? "" : args.back());
    EXPECT_FALSE(error.empty());
  }
}

TEST(ServeOptionsTest, ExposedAddressNeedsTokenAndTls) {
  struct Case {
    const char* host;
    const char* token;
    const char* cert;
    bool plain;
    bool allowed;
  };
  const Case kCases[] = {
      {"127.0.0.1", "", "", false, true},  {"127.9.9.9", "", "", false, true},
      {"localhost", "", "", false, true},  {"0.0.0.0", "", "", false, false},
      {"10.0.0.5", "t", "", false, false}, {"10.0.0.5", "t", "", true, true},
      {"10.0.0.5", "t", "c", false, true}, {"10.0.0.5", "", "c", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    ServeOptions o;
    o.host = c.host;
    o.tokenFile = c.token;
    o.tlsCert = c.cert;
    o.allowPlainHttp = c.plain;
    std::string error;
    EXPECT_EQ(checkExposure(o, &error), c.allowed) << error;
  }
}

TEST(ServeOptionsTest, TokenFileMustBeTheOwnersAlone) {
  const std::string path = ::testing::TempDir() + "serve_options_token";
  std::ofstream(path) << "s3cret\n";
  std::string token, error;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(readTokenFile(path, &token, &error)) << error;
  EXPECT_EQ(token, "s3cret");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_FALSE(readTokenFile(path, &token, &error));
  EXPECT_EQ(error.find("s3cret"), std::string::npos);
  std::ofstream(path, std::ios::trunc) << "\n";
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_FALSE(readTokenFile(path, &token, &error));
  std::remove(path.c_str());
  EXPECT_FALSE(readTokenFile(path, &token, &error));
}

}  // namespace
}  // namespace serve
}  // namespace ktl
