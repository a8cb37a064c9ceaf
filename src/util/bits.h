// Bit scans of unsigned words: the compiler's single instruction where it has one, so that
// the library and the tools need no compiler's built-ins of their own.
#ifndef UTIL_BITS_H_
#define UTIL_BITS_H_

#include <cassert>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace ktl {

// The number of zero bits below the lowest set bit of bits, which must not be 0.
inline int countTrailingZeros(std::uint32_t bits) {
  assert(bits != 0);
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long at = 0;
  _BitScanForward(&at, bits);
  return static_cast<int>(at);
#else
  return __builtin_ctz(bits);
#endif
}

// As countTrailingZeros, for a 64-bit word.
inline int countTrailingZeros64(std::uint64_t bits) {
  assert(bits != 0);
#if defined(_MSC_VER) && !defined(__clang__)
#if defined(_M_X64) || defined(_M_ARM64)
  unsigned long at = 0;
  _BitScanForward64(&at, bits);
  return static_cast<int>(at);
#else
  const auto low = static_cast<std::uint32_t>(bits);
  return low != 0 ? countTrailingZeros(low)
                  : 32 + countTrailingZeros(static_cast<std::uint32_t>(bits >> 32));
#endif
#else
  return __builtin_ctzll(bits);
#endif
}

// The number of set bits of bits.
inline int countSetBits(std::uint32_t bits) {
#if defined(_MSC_VER) && !defined(__clang__)
  // __popcnt needs an instruction that not every x86 processor has.
  bits = bits - ((bits >> 1) & 0x55555555u);
  bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
  return static_cast<int>((((bits + (bits >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
#else
  return __builtin_popcount(bits);
#endif
}

}  // namespace ktl

#endif  // UTIL_BITS_H_
