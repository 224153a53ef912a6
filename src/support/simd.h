// Loops compiled for several vector widths, of which the widest that the processor has is chosen at run time.
#pragma once

#include <type_traits>

namespace vost {

template <class T, int Bytes>
struct VectorOf {
  typedef T type __attribute__((vector_size(Bytes)));
  typedef T unaligned __attribute__((vector_size(Bytes), aligned(sizeof(T)), may_alias));
};

// Bytes / sizeof(T) real values with elementwise arithmetic. Hand it on by reference: by value, the calling
// convention would depend on the instruction set.
template <class T, int Bytes>
using Vector = typename VectorOf<T, Bytes>::type;

// The vector that starts at any address.
template <int Bytes, class T>
typename VectorOf<T, Bytes>::unaligned& vector_at(T* values) {
  return *reinterpret_cast<typename VectorOf<T, Bytes>::unaligned*>(values);
}

template <int Bytes>
using VectorBytes = std::integral_constant<int, Bytes>;

#if defined(__x86_64__)

inline int widest_vector_bytes() {
  if (__builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) return 64;
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 32 : 16;
}

template <class Body>
[[gnu::flatten, gnu::target("avx512f,avx512vl,avx512dq,avx2,fma")]] decltype(auto) run_on_avx512(Body& body) {
  return body(VectorBytes<64>{});
}

template <class Body>
[[gnu::flatten, gnu::target("avx2,fma")]] decltype(auto) run_on_avx2(Body& body) {
  return body(VectorBytes<32>{});
}

#else

inline int widest_vector_bytes() { return 16; }

#endif

// Runs body(VectorBytes<N>), with everything it calls that the compiler can see compiled for vectors of N bytes.
template <class Body>
decltype(auto) vectorized(Body&& body, [[maybe_unused]] int bytes = widest_vector_bytes()) {
#if defined(__x86_64__)
  if (bytes == 64) return run_on_avx512(body);
  if (bytes == 32) return run_on_avx2(body);
#endif
  return body(VectorBytes<16>{});
}

}  // namespace vost
