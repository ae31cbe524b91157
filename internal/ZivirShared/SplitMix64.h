// splitmix64: a tiny generator whose output is fixed by its seed alone, on
// every machine and standard library (unlike <random>'s distributions). The
// tests, benchmarks, fuzzers and colorclass's demonstration scene draw from
// it, so a seed names the same pixels everywhere.
//
// Internal: never installed. Header only.
#ifndef ZIVIR_SHARED_SPLITMIX64_H
#define ZIVIR_SHARED_SPLITMIX64_H

#include <cmath>
#include <cstdint>

namespace Zivir
{

class CSplitMix64
{
public:
    explicit CSplitMix64(std::uint64_t seed) : m_State(seed) {}

    std::uint64_t Next()
    {
        m_State += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = m_State;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0..n-1 (n > 0), by the remainder.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    int Between(int low, int high) { return low + Below(high - low + 1); }
    // [0, 1) in steps of 2^-53.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    bool Chance(double p) { return Uniform() < p; }
    // A standard normal draw (Box-Muller, one of the pair).
    double Gaussian()
    {
        const double u = 1.0 - Uniform();
        const double v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t m_State;
};

}  // namespace Zivir

#endif
