// The cipher's decryption and key schedule beside OpenSSL's Blowfish, in one process, so the
// two figures make a ratio. OpenSSL gets each block's two halves as host-order words read
// from the little-endian layout of our files (BF_decrypt, not BF_ecb_encrypt, which would
// first read them big-endian), so neither side pays for a byte swap on a little-endian host.
#include <benchmark/benchmark.h>

// The low-level Blowfish calls are deprecated in OpenSSL 3 but still provided; they are the
// fair anchor for a block cipher of our own.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "reference/blowfish.h"
#include "reference/encrypted_csv_reader.h"

namespace {

constexpr unsigned char kKey[] = "KTL-SAMPLE-KEY01";
constexpr std::size_t kKeySize = 16;
constexpr std::size_t kChunk = ktl::EncryptedCsvReader::kChunkSize;

std::vector<unsigned char> chunkOfText() {
  std::vector<unsigned char> chunk(kChunk);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
  return chunk;
}

void decryptWithOpenSsl(const BF_KEY& key, unsigned char* bytes, std::size_t length) {
  for (std::size_t at = 0; at + 8 <= length; at += 8) {
    BF_LONG halves[2];
    static_assert(sizeof halves == 8, "two 32-bit halves");
    std::memcpy(halves, bytes + at, 8);
    BF_decrypt(halves, &key);
    std::memcpy(bytes + at, halves, 8);
  }
}

// Both ciphers must turn the same bytes into the same plain text, or the ratio means nothing.
bool agree() {
  ktl::Blowfish ours;
  ours.setKey(kKey, kKeySize);
  BF_KEY theirs;
  BF_set_key(&theirs, static_cast<int>(kKeySize), kKey);
  std::vector<unsigned char> a = chunkOfText();
  std::vector<unsigned char> b = a;
  ours.decryptBuffer(a.data(), a.data(), a.size());
  decryptWithOpenSsl(theirs, b.data(), b.size());
  return a == b;
}

void BM_BlowfishDecrypt(benchmark::State& state) {
  ktl::Blowfish cipher;
  cipher.setKey(kKey, kKeySize);
  std::vector<unsigned char> chunk = chunkOfText();
  for (auto _ : state) {
    cipher.decryptBuffer(chunk.data(), chunk.data(), chunk.size());
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_BlowfishDecrypt);

void BM_OpenSslBlowfishDecrypt(benchmark::State& state) {
  if (!agree()) {
    state.SkipWithError("OpenSSL's Blowfish gives another plain text");
    return;
  }
  BF_KEY key;
  BF_set_key(&key, static_cast<int>(kKeySize), kKey);
  std::vector<unsigned char> chunk = chunkOfText();
  for (auto _ : state) {
    decryptWithOpenSsl(key, chunk.data(), chunk.size());
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_OpenSslBlowfishDecrypt);

// Each reference file opened costs one key schedule.
void BM_BlowfishSetKey(benchmark::State& state) {
  ktl::Blowfish cipher;
  for (auto _ : state) {
    cipher.setKey(kKey, kKeySize);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlowfishSetKey);

void BM_OpenSslBlowfishSetKey(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, static_cast<int>(kKeySize), kKey);
    benchmark::DoNotOptimize(&key);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenSslBlowfishSetKey);

}  // namespace
