// Image bytes for every test that needs some: a fixed pseudo-random pattern (the same seed gives
// the same bytes), so that a byte out of place or a block sent twice shows up in a comparison.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> MakeImage(size_t n, unsigned seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}
