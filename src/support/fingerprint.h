// Fingerprints of long arrays, by which a later call tells whether the caller still passes what an earlier one saw.
#pragma once

#include <cstdint>

#include "support/vector_kernels.h"

namespace vost {

// The finaliser of splitmix64: a bijection of 64-bit words, in which each bit of the word moves about half the bits
// of the result.
constexpr std::uint64_t mixed(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// The sum over i of mixed(word(i) mixed with its place `first` + i). One changed word always changes the sum, since
// the mix is a bijection; several leave it as it was by a chance of about 2^-64. A sum lets the threads take their
// shares in any order, so the bits do not depend on the team.
template <class Word>
std::uint64_t fingerprint(Offset count, Offset first, int threads, Word&& word) {
  return ordered_sum(count, threads, [&](Offset i) {
    return mixed(static_cast<std::uint64_t>(word(i)) ^ mixed(static_cast<std::uint64_t>(first + i)));
  });
}

}  // namespace vost
