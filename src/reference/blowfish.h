// The Blowfish block cipher that protects the reference files: 64-bit blocks, 16 rounds, the
// standard key schedule. Whole buffers are processed in electronic codebook mode with each
// block's two halves read as little-endian words, which is how the reference files are laid out.
#ifndef REFERENCE_BLOWFISH_H_
#define REFERENCE_BLOWFISH_H_

#include <cstddef>
#include <cstdint>

namespace ktl {

class Blowfish {
 public:
  static constexpr std::size_t kBlockSize = 8;

  // The state before setKey is the unkeyed initial one; only setKey makes it useful.
  Blowfish();
  // Key-dependent state is wiped when the cipher goes away.
  ~Blowfish();
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // The key schedule. length must be at least 1; bytes past the 72nd have no effect.
  void setKey(const unsigned char* key, std::size_t length);

  // One block given as its two halves, in place.
  void encryptBlock(std::uint32_t& left, std::uint32_t& right) const;
  void decryptBlock(std::uint32_t& left, std::uint32_t& right) const;

  // length / 8 whole blocks from input to output (which may be the same buffer); bytes of a
  // trailing partial block are neither read nor written.
  void encryptBuffer(const unsigned char* input, unsigned char* output, std::size_t length) const;
  void decryptBuffer(const unsigned char* input, unsigned char* output, std::size_t length) const;

 private:
  std::uint32_t f(std::uint32_t x) const;
  // Decrypts kLanes blocks given as their halves, in place, their rounds side by side.
  template <std::size_t kLanes>
  void decryptHalves(std::uint32_t (&left)[kLanes], std::uint32_t (&right)[kLanes]) const;

  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

}  // namespace ktl

#endif  // REFERENCE_BLOWFISH_H_
