// The input language of the colour QC fuzzer, shared by the fuzzer and the
// writer of its seed corpus: bytes read one at a time, 0 past the end.
#ifndef ZIVIR_FUZZ_FUZZCOLORQCINPUT_H
#define ZIVIR_FUZZ_FUZZCOLORQCINPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace ZivirFuzz
{

// Space selectors (first byte, modulo 6): the four spaces, HSV turned by
// the next byte, or any value the classifier takes (two more bytes).
constexpr std::uint8_t kSpaceRgb = 0;
constexpr std::uint8_t kSpaceLab = 1;
constexpr std::uint8_t kSpaceHsv = 2;
constexpr std::uint8_t kSpaceChroma = 3;
constexpr std::uint8_t kSpaceHsvTurned = 4;
constexpr std::uint8_t kSpaceAny = 5;

// Threshold bytes below kThresholdSpecial read value / 4; the last three
// read NaN, infinity and a negative value.
constexpr std::uint8_t kThresholdSpecial = 253;

class CInput
{
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    std::uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }

    std::uint32_t Pixel()
    {
        std::uint32_t pixel = 0;
        for (int c = 0; c < 4; ++c)
            pixel |= static_cast<std::uint32_t>(Byte()) << (8 * c);
        return pixel;
    }

    IMG_ATTR Space()
    {
        using Zivir::enColorSpace;
        switch (Byte() % 6)
        {
            case kSpaceRgb:
                return Zivir::ColorSpaceAttr(enColorSpace::eRgb);
            case kSpaceLab:
                return Zivir::ColorSpaceAttr(enColorSpace::eLab);
            case kSpaceHsv:
                return Zivir::ColorSpaceAttr(enColorSpace::eHsv);
            case kSpaceChroma:
                return Zivir::ColorSpaceAttr(enColorSpace::eChroma);
            case kSpaceHsvTurned:
                return Zivir::ColorSpaceAttr(enColorSpace::eHsv, Byte());
            default:
            {
                const int high = Byte();
                return static_cast<IMG_ATTR>(1 + (high * 256 + Byte()) % 4096);
            }
        }
    }

    float Threshold()
    {
        const std::uint8_t b = Byte();
        if (b < kThresholdSpecial)
            return static_cast<float>(b) / 4.0f;
        if (b == kThresholdSpecial)
            return std::numeric_limits<float>::quiet_NaN();
        return b == kThresholdSpecial + 1 ? std::numeric_limits<float>::infinity() : -1.0f;
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

}  // namespace ZivirFuzz

#endif
