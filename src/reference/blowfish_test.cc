#include "reference/blowfish.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ktl {
namespace {

const std::string kTestData = KTL_REFERENCE_TESTDATA;

std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::uint32_t bigEndianWord(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Vector {
  std::vector<unsigned char> key, plain, standard, fileConvention;
};

std::vector<Vector> readVectors() {
  std::ifstream in(kTestData + "blowfish/vectors.tsv");
  std::vector<Vector> vectors;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream columns(line);
    std::string key, plain, standard, fileConvention;
    columns >> key >> plain >> standard >> fileConvention;
    vectors.push_back({fromHex(key), fromHex(plain), fromHex(standard), fromHex(fileConvention)});
  }
  return vectors;
}

TEST(BlowfishTest, PublishedVectorsWithBigEndianHalves) {
  const std::vector<Vector> vectors = readVectors();
  ASSERT_GE(vectors.size(), 30u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(testing::PrintToString(v.key));
    Blowfish cipher;
    cipher.setKey(v.key.data(), v.key.size());
    std::uint32_t left = bigEndianWord(v.plain, 0);
    std::uint32_t right = bigEndianWord(v.plain, 4);
    cipher.encryptBlock(left, right);
    EXPECT_EQ(left, bigEndianWord(v.standard, 0));
    EXPECT_EQ(right, bigEndianWord(v.standard, 4));
    cipher.decryptBlock(left, right);
    EXPECT_EQ(left, bigEndianWord(v.plain, 0));
    EXPECT_EQ(right, bigEndianWord(v.plain, 4));
  }
}

TEST(BlowfishTest, BuffersUseLittleEndianHalves) {
  for (const Vector& v : readVectors()) {
    SCOPED_TRACE(testing::PrintToString(v.key));
    Blowfish cipher;
    cipher.setKey(v.key.data(), v.key.size());
    std::vector<unsigned char> block = v.plain;
    cipher.encryptBuffer(block.data(), block.data(), block.size());
    EXPECT_EQ(block, v.fileConvention);
    std::vector<unsigned char> back(8);
    cipher.decryptBuffer(block.data(), back.data(), block.size());
    EXPECT_EQ(back, v.plain);
  }
}

TEST(BlowfishTest, DecryptsMultiChunkFileInPlace) {
  std::string key = readFile(kTestData + "blowfish/multichunk.key");
  key.pop_back();  // the line end
  ASSERT_EQ(key.size(), 16u);
  std::string data = readFile(kTestData + "blowfish/multichunk.csv.enc");
  ASSERT_EQ(data.size(), 11008u);
  Blowfish cipher;
  cipher.setKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  cipher.decryptBuffer(bytes, bytes, data.size());
  EXPECT_EQ(data, readFile(kTestData + "blowfish/multichunk.csv"));
}

TEST(BlowfishTest, OnlyTheFirst72KeyBytesCount) {
  std::vector<unsigned char> key(80, 'k');
  std::vector<unsigned char> other = key;
  other[75] = 'x';
  Blowfish a, b;
  a.setKey(key.data(), key.size());
  b.setKey(other.data(), other.size());
  std::uint32_t la = 1, ra = 2, lb = 1, rb = 2;
  a.encryptBlock(la, ra);
  b.encryptBlock(lb, rb);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ra, rb);
}

// Buffers are decrypted several blocks side by side: every count of blocks, with and without a
// partial block after them, must give what decrypting each block alone gives.
TEST(BlowfishTest, DecryptsBuffersOfAnyLengthBlockByBlock) {
  const unsigned char key[] = "side by side";
  Blowfish cipher;
  cipher.setKey(key, sizeof key - 1);
  for (std::size_t length = 0; length <= 13 * Blowfish::kBlockSize + 7; ++length) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<unsigned char> expected = data;
    for (std::size_t at = 0; at + Blowfish::kBlockSize <= length; at += Blowfish::kBlockSize) {
      std::uint32_t left = 0;
      std::uint32_t right = 0;
      for (int b = 3; b >= 0; --b) {
        left = (left << 8) | expected[at + b];
        right = (right << 8) | expected[at + 4 + b];
      }
      cipher.decryptBlock(left, right);
      for (int b = 0; b < 4; ++b) {
        expected[at + b] = static_cast<unsigned char>(left >> (8 * b));
        expected[at + 4 + b] = static_cast<unsigned char>(right >> (8 * b));
      }
    }
    std::vector<unsigned char> copied(length, 0);
    cipher.decryptBuffer(data.data(), copied.data(), length);
    cipher.decryptBuffer(data.data(), data.data(), length);
    EXPECT_EQ(data, expected);
    // Into another buffer, the bytes of a partial block are not written.
    const std::size_t whole = length - length % Blowfish::kBlockSize;
    EXPECT_EQ(std::vector<unsigned char>(copied.begin(), copied.begin() + whole),
              std::vector<unsigned char>(expected.begin(), expected.begin() + whole));
    EXPECT_EQ(std::vector<unsigned char>(copied.begin() + whole, copied.end()),
              std::vector<unsigned char>(length - whole, 0));
  }
}

TEST(BlowfishTest, LeavesTrailingPartialBlockAlone) {
  const unsigned char key[] = "key";
  Blowfish cipher;
  cipher.setKey(key, 3);
  std::vector<unsigned char> data(13, 0xAB);
  cipher.encryptBuffer(data.data(), data.data(), data.size());
  EXPECT_NE(std::vector<unsigned char>(data.begin(), data.begin() + 8),
            std::vector<unsigned char>(8, 0xAB));
  EXPECT_EQ(std::vector<unsigned char>(data.begin() + 8, data.end()),
            std::vector<unsigned char>(5, 0xAB));
}

}  // namespace
}  // namespace ktl
