// The manifests' SHA-256 beside OpenSSL's, over one 64 KiB read chunk as a file is hashed, in
// one process so that the two figures make a ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "manifest/sha256.h"

namespace {

constexpr std::size_t kChunk = 1 << 16;

std::vector<unsigned char> chunkOfBytes() {
  std::vector<unsigned char> chunk(kChunk);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
  return chunk;
}

bool openSslDigest(const std::vector<unsigned char>& bytes, ktl::Sha256::Digest* digest) {
  unsigned int size = 0;
  return EVP_Digest(bytes.data(), bytes.size(), digest->data(), &size, EVP_sha256(), nullptr) ==
             1 &&
         size == digest->size();
}

void BM_Sha256(benchmark::State& state) {
  const std::vector<unsigned char> chunk = chunkOfBytes();
  for (auto _ : state) {
    ktl::Sha256 hash;
    hash.update(chunk.data(), chunk.size());
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_Sha256);

void BM_OpenSslSha256(benchmark::State& state) {
  const std::vector<unsigned char> chunk = chunkOfBytes();
  ktl::Sha256::Digest theirs;
  ktl::Sha256 ours;
  ours.update(chunk.data(), chunk.size());
  if (!openSslDigest(chunk, &theirs) || theirs != ours.finish()) {
    state.SkipWithError("OpenSSL's SHA-256 gives another digest");
    return;
  }
  for (auto _ : state) {
    openSslDigest(chunk, &theirs);
    benchmark::DoNotOptimize(theirs);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_OpenSslSha256);

}  // namespace
