// Synthetic noise for the inversion tests: the same deviates on every
// platform and with every standard library.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>

// Portable standard normal deviates: Box-Muller on mt19937 outputs (the
// library's normal_distribution differs between platforms).
struct Noise {
  std::mt19937 gen;
  bool have_spare = false;
  double spare = 0.0;
  explicit Noise(uint32_t seed) : gen(seed) {}
  double uniform() { return (double(gen()) + 0.5) / 4294967296.0; }  // (0, 1)
  double normal() {
    if (have_spare) {
      have_spare = false;
      return spare;
    }
    double r = std::sqrt(-2.0 * std::log(uniform()));
    double t = 6.283185307179586 * uniform();
    spare = r * std::sin(t);
    have_spare = true;
    return r * std::cos(t);
  }
};
