/*
 * Decodes input bytes into the arguments the operations pass: colour IDs, bit resolutions,
 * thresholds and means. Each reader takes one byte, or two for some IDs. It maps the low ranges of
 * the byte to ordinary values and keeps the top of the range for a table of extreme ones, so
 * changing a single input byte can move an argument between usual and hostile.
 */
#include "FuzzApi.h"

#include <climits>
#include <cmath>
#include <limits>

namespace ZivirFuzz
{

// Bytes 0 to 254 are the ID itself. 0xFF reads a second byte that picks one of five hostile
// values, and a second byte of 5 or more gives 255. So FF 03 gives INT_MAX and FF 09 gives 255.
int ReadID(CReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b != 0xFF)
        return b;
    const int hostile[] = {-1, 256, INT_MIN, INT_MAX, 1000};
    const std::uint8_t n = in.Byte();
    return n < 5 ? hostile[n] : 255;
}

// Bit resolutions of 6 and less most of the time: their tables are small.
int ReadBits(std::uint8_t b)
{
    // Indexed by the byte mod 16: 12 of the 16 entries are 6 or less, and 6 itself appears four
    // times.
    const int common[] = {6, 6, 5, 4, 3, 8, 7, 2, 1, 6, 5, 4, 8, 3, 6, 5};
    return common[b % 16];
}

// Bytes below 96 give whole values 0 to 47, each from two bytes. Bytes 96 to 159 give 0.5 to 63.5.
// Bytes 160 to 223 give quarters from 0 to 15.75, so 170 gives 2.5. The top 32 bytes pick from the
// table below.
float ReadFloatThreshold(CReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b < 96)
        return static_cast<float>(b % 48);
    if (b < 160)
        return static_cast<float>(b - 96) + 0.5f;
    if (b < 224)
        return static_cast<float>(b - 160) * 0.25f;
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         inf,
                         -inf,
                         -1.0f,
                         -0.5f,
                         -0.0f,
                         1e30f,
                         1000.0f,
                         std::nextafter(1000.0f, 2000.0f),
                         510.0f,
                         256.0f,
                         1e-30f,
                         255.5f,
                         1e5f,
                         3.4e38f,
                         std::numeric_limits<float>::denorm_min()};
    // 32 bytes share 16 entries, so each odd value comes from two bytes.
    return odd[(b - 224) % 16];
}

// Bytes below 128 give even means 0 to 254, and 128 to 159 repeat previous. Bytes 160 to 191 give
// 0.5 to 248.5 in steps of 8, so 161 gives 8.5; 192 to 223 give the same steps ending in .25. Each
// of the top 32 bytes picks one table entry.
double ReadMean(CReader& in, double previous)
{
    const std::uint8_t b = in.Byte();
    if (b < 128)
        return 2.0 * b;
    if (b < 160)
        return previous;  // ties with the ID below
    if (b < 192)
        return (b - 160) * 8 + 0.5;
    if (b < 224)
        return (b - 192) * 8 + 0.25;
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          inf,
                          -inf,
                          1e300,
                          -1e300,
                          1e6,
                          -300.0,
                          256.0,
                          -0.0,
                          5e4,
                          1e5,
                          99999.5,
                          2e5,
                          255.0,
                          127.5,
                          1e-300,
                          -1.0,
                          300.0,
                          511.0,
                          -0.5,
                          std::nextafter(255.0, 0.0),
                          std::nextafter(0.0, 1.0),
                          65535.0,
                          -1e5,
                          1.0,
                          3.0,
                          254.5,
                          0.5,
                          63.75,
                          191.25,
                          std::numeric_limits<double>::denorm_min(),
                          -inf};
    return odd[(b - 224) % 32];
}

// Bytes below 96 give whole values 0 to 47, and 96 to 143 give 0.5 to 47.5. The 32 bytes from 144
// to 175 all give exactly 0. Bytes 176 to 207 give multiples of 4 up to 124, so 180 gives 16. Each
// of the top 48 bytes picks one table entry.
double ReadThreshold(CReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b < 96)
        return b % 48;
    if (b < 144)
        return (b - 96) + 0.5;
    if (b < 176)
        return 0.0;
    if (b < 208)
        return (b - 176) * 4.0;
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          inf,
                          -inf,
                          -1.0,
                          -0.5,
                          -1e-300,
                          1e300,
                          1000.0,
                          std::nextafter(1000.0, 2000.0),
                          1e5,
                          2e5,
                          510.0,
                          -0.0,
                          255.0,
                          256.0,
                          1e9,
                          std::numeric_limits<double>::denorm_min(),
                          127.5,
                          std::nextafter(0.0, -1.0),
                          999.0,
                          4.0,
                          8.0,
                          16.0,
                          32.0,
                          64.0,
                          0.25,
                          1.0,
                          2.0,
                          3.0,
                          5.0,
                          100.0,
                          200.0,
                          150.0,
                          -inf,
                          0.75,
                          12.0,
                          24.0,
                          40.0,
                          48.0,
                          80.0,
                          96.0,
                          120.0,
                          160.0,
                          250.0,
                          1e4,
                          1e6,
                          2.5,
                          7.5};
    return odd[(b - 208) % 48];
}

}  // namespace ZivirFuzz
