#include "manifest/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace ktl {
namespace {

const std::string kTestData = KTL_MANIFEST_TESTDATA;

struct Vector {
  std::string message;
  std::string digest;
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The "Len = / Msg = / MD =" records of a published response file, or, for the Monte Carlo
// file, the seed as the first message and each checkpoint "MD =" after it.
std::vector<Vector> readResponseFile(const std::string& name) {
  std::ifstream in(kTestData + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::vector<Vector> vectors;
  std::string line;
  long bits = -1;
  Vector pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto value = [&line] { return line.substr(line.find('=') + 2); };
    if (line.rfind("Len = ", 0) == 0) {
      bits = std::stol(value());
    } else if (line.rfind("Msg = ", 0) == 0) {
      pending.message = fromHex(value()).substr(0, static_cast<std::size_t>(bits / 8));
    } else if (line.rfind("Seed = ", 0) == 0) {
      pending.message = fromHex(value());
    } else if (line.rfind("MD = ", 0) == 0) {
      pending.digest = value();
      vectors.push_back(pending);
    }
  }
  return vectors;
}

std::string hashInPieces(const std::string& message, std::size_t piece) {
  Sha256 hash;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    hash.update(message.data() + at, std::min(piece, message.size() - at));
  }
  return toHex(hash.finish());
}

TEST(Sha256Test, PublishedExamples) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Case kCases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896_bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"million_a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256Hex(c.message), c.digest);
    // Pieces that straddle the 64-byte blocks in every way.
    for (std::size_t piece : {1, 7, 55, 63, 64, 65, 1000}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(hashInPieces(c.message, piece), c.digest);
    }
  }
}

TEST(Sha256Test, ShortMessagesOfEveryLengthToOneBlock) {
  const std::vector<Vector> vectors = readResponseFile("SHA256ShortMsg.rsp");
  ASSERT_EQ(vectors.size(), 65u);  // 0 to 64 bytes
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message.size());
    EXPECT_EQ(sha256Hex(v.message), v.digest);
    // Split once at every point: the buffered part and the rest must join up.
    for (std::size_t split = 0; split <= v.message.size(); ++split) {
      Sha256 hash;
      hash.update(v.message.data(), split);
      hash.update(v.message.data() + split, v.message.size() - split);
      ASSERT_EQ(toHex(hash.finish()), v.digest) << "split at " << split;
    }
  }
}

TEST(Sha256Test, LongMessages) {
  const std::vector<Vector> vectors = readResponseFile("SHA256LongMsg.rsp");
  ASSERT_FALSE(vectors.empty());
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message.size());
    EXPECT_EQ(sha256Hex(v.message), v.digest);
    EXPECT_EQ(hashInPieces(v.message, 100), v.digest);
  }
}

// Each checkpoint hashes the previous three digests 1000 times over, starting from the seed.
TEST(Sha256Test, MonteCarloCheckpoints) {
  const std::vector<Vector> vectors = readResponseFile("SHA256Monte.rsp");
  ASSERT_EQ(vectors.size(), 100u);
  std::string seed = vectors[0].message;
  for (const Vector& checkpoint : vectors) {
    std::string md[3] = {seed, seed, seed};
    for (int i = 0; i < 1000; ++i) {
      Sha256 hash;
      for (const std::string& part : md) hash.update(part.data(), part.size());
      const Sha256::Digest digest = hash.finish();
      md[0] = md[1];
      md[1] = md[2];
      md[2].assign(digest.begin(), digest.end());
    }
    seed = md[2];
    ASSERT_EQ(fromHex(checkpoint.digest), seed);
  }
}

TEST(Sha256Test, ResetStartsOver) {
  Sha256 hash;
  hash.update("abd", 3);
  hash.finish();
  hash.reset();
  hash.update("abc", 3);
  EXPECT_EQ(toHex(hash.finish()), sha256Hex("abc"));
}

TEST(Sha256Test, DigestsAFileInChunks) {
  const std::string path = testing::TempDir() + "sha256_test_file.bin";
  // Larger than one read chunk, and not a multiple of it.
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  std::ofstream(path, std::ios::binary) << content;
  const FileDigest digest = digestFile(path);
  EXPECT_TRUE(digest.opened);
  EXPECT_FALSE(digest.readFailed);
  EXPECT_EQ(digest.bytes, content.size());
  EXPECT_EQ(digest.sha256, sha256Hex(content));
  std::remove(path.c_str());

  // A file that is not there.
  const FileDigest missing = digestFile(path);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.bytes, 0u);
}

}  // namespace
}  // namespace ktl
