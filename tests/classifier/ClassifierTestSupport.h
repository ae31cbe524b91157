// Shared fixtures of the classifier tests: host-owned images and maps with
// guard bytes, a text snapshot of everything the public getters report, and
// shorthands for creating and teaching a classifier.
#ifndef ZIVIR_TESTS_CLASSIFIERTESTSUPPORT_H
#define ZIVIR_TESTS_CLASSIFIERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace ZivirTest
{

using Classifier = CZivirEvavaveredIvedor;
using Floats4 = std::array<float, 4>;

constexpr IMG_ATTR kSpace = static_cast<IMG_ATTR>(7);
constexpr IMG_ATTR kOtherSpace = static_cast<IMG_ATTR>(8);

// Channel c is byte c of the pixel.
constexpr std::uint32_t Pixel(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                              std::uint32_t c3 = 0)
{
    return c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
}

constexpr std::uint32_t Channel(std::uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFFu; }

// An image in host memory. Logical row y lies at pPixels + y * Stride; rows
// may be laid out bottom-up (negative stride). Row padding and one guard row
// above and below the image hold 0xFF bytes, so reading outside the image
// shows in the statistics. The mask, once enabled, is laid out top-down with
// padding and guard rows of nonzero bytes.
class TestImage
{
public:
    TestImage(int width, int height, int rowPadding = 0, bool bottomUp = false)
        : m_Width(width),
          m_Height(height),
          m_RowBytes(4 * width + rowPadding),
          m_BottomUp(bottomUp),
          m_Pixels(static_cast<std::size_t>(m_RowBytes) * (height + 2), 0xFF)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                Set(x, y, 0);
    }

    int Width() const { return m_Width; }
    int Height() const { return m_Height; }

    void Set(int x, int y, std::uint32_t pixel)
    {
        unsigned char* p = RowAddress(y) + 4 * x;
        for (int c = 0; c < 4; ++c)
            p[c] = static_cast<unsigned char>(Channel(pixel, c));
    }

    std::uint32_t At(int x, int y) const
    {
        const unsigned char* p = RowAddress(y) + 4 * x;
        return Pixel(p[0], p[1], p[2], p[3]);
    }

    void Fill(std::uint32_t pixel)
    {
        for (int y = 0; y < m_Height; ++y)
            for (int x = 0; x < m_Width; ++x)
                Set(x, y, pixel);
    }

    // Creates the mask with every byte of the image set to value.
    void EnableMask(unsigned char value)
    {
        m_MaskStride = m_Width + 3;
        m_Mask.assign(static_cast<std::size_t>(m_MaskStride) * (m_Height + 2), 0x01);
        for (int y = 0; y < m_Height; ++y)
            for (int x = 0; x < m_Width; ++x)
                SetMask(x, y, value);
    }

    void SetMask(int x, int y, unsigned char value) { MaskRow(y)[x] = value; }
    bool Selected(int x, int y) const { return m_Mask.empty() || MaskRow(y)[x] != 0; }

    tColorInterfaceImage Desc() const
    {
        tColorInterfaceImage d{};
        d.pPixels = RowAddress(0);
        d.Width = m_Width;
        d.Height = m_Height;
        d.Stride = m_BottomUp ? -m_RowBytes : m_RowBytes;
        d.ColorSpace = kSpace;
        d.pMask = m_Mask.empty() ? nullptr : MaskRow(0);
        d.MaskStride = m_MaskStride;
        return d;
    }

private:
    const unsigned char* RowAddress(int y) const
    {
        const int slot = m_BottomUp ? m_Height - y : 1 + y;
        return m_Pixels.data() + static_cast<std::size_t>(slot) * m_RowBytes;
    }
    unsigned char* RowAddress(int y)
    {
        return const_cast<unsigned char*>(std::as_const(*this).RowAddress(y));
    }
    const unsigned char* MaskRow(int y) const
    {
        return m_Mask.data() + static_cast<std::size_t>(1 + y) * m_MaskStride;
    }
    unsigned char* MaskRow(int y)
    {
        return const_cast<unsigned char*>(std::as_const(*this).MaskRow(y));
    }

    int m_Width;
    int m_Height;
    int m_RowBytes;
    bool m_BottomUp;
    std::vector<unsigned char> m_Pixels;
    std::vector<unsigned char> m_Mask;
    int m_MaskStride = 0;
};

// A membership map with gap bytes after each row and spare rows below,
// every byte preset to kUntouched.
class TestMap
{
public:
    static constexpr unsigned char kUntouched = 0xAB;

    TestMap(int width, int height, int gap = 0, int spareRows = 0)
        : m_Width(width),
          m_Height(height),
          m_Stride(width + gap),
          m_Bytes(static_cast<std::size_t>(m_Stride) * (height + spareRows), kUntouched)
    {
    }

    tMembershipMapImage Desc()
    {
        return tMembershipMapImage{m_Bytes.data(), m_Width, m_Height, m_Stride};
    }

    unsigned char At(int x, int y) const
    {
        return m_Bytes[static_cast<std::size_t>(y) * m_Stride + x];
    }

    bool Untouched() const
    {
        for (unsigned char b : m_Bytes)
            if (b != kUntouched)
                return false;
        return true;
    }

    // Every byte outside the Width x Height area still holds kUntouched.
    bool OutsideUntouched() const { return OutsideUntouched(m_Width, m_Height); }

    // The same for the first width bytes of the first height rows (an image
    // smaller than the map).
    bool OutsideUntouched(int width, int height) const
    {
        for (std::size_t i = 0; i < m_Bytes.size(); ++i)
        {
            const bool inside =
                static_cast<int>(i % m_Stride) < width && static_cast<int>(i / m_Stride) < height;
            if (!inside && m_Bytes[i] != kUntouched)
                return false;
        }
        return true;
    }

private:
    int m_Width;
    int m_Height;
    int m_Stride;
    std::vector<unsigned char> m_Bytes;
};

inline std::string Message(CColorClassifier& c) { return c.GetLastErrorString(); }

inline std::string Text(const Floats4& v)
{
    std::ostringstream out;
    out << std::setprecision(9) << '{' << v[0] << ',' << v[1] << ',' << v[2] << ',' << v[3] << '}';
    return out.str();
}

// Everything the public getters report, as text (one line per item, so a
// mismatch shows as a readable diff). The queries overwrite the message, so
// tests read the message before taking a snapshot.
inline std::string Snapshot(Classifier& c)
{
    std::ostringstream out;
    out << "status " << c.GetStatus() << " teach " << c.GetTeachStatus() << " space "
        << c.GetColorSpace() << " components " << int{c.GetUseComponents()} << " resolution "
        << c.GetBitResolution() << " method " << c.GetClassifyMethod() << " canTeach "
        << c.CanTeach() << " canRun " << c.CanRun() << '\n';
    bool chns[4] = {};
    c.GetChnsUsed(chns);
    out << "channels " << chns[0] << chns[1] << chns[2] << chns[3] << '\n';
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    out << "ids " << c.GetNumberOfColors() << ':';
    for (int id : ids)
        out << ' ' << id;
    out << '\n';
    std::uint32_t count = 0;
    Floats4 mean{}, var{};
    c.GetRunPixelCount(count);
    const bool meanOk = c.GetRunColorMean(mean.data());
    const bool varOk = c.GetRunColorVariance(var.data());
    out << "run " << count << ' ' << meanOk << Text(mean) << ' ' << varOk << Text(var) << '\n';
    ids.insert(ids.begin(), 0);
    for (int id : ids)
    {
        Floats4 thr{};
        count = 0;
        const bool countOk = c.GetLearnedPixelCount(id, count);
        const bool lMeanOk = c.GetLearnedColorMean(id, mean.data());
        const bool lVarOk = c.GetLearnedColorVariance(id, var.data());
        const bool thrOk = c.GetRunThreshold(id, thr.data());
        out << "id " << id << ": " << countOk << ' ' << count << ' ' << lMeanOk << Text(mean) << ' '
            << lVarOk << Text(var) << ' ' << thrOk << Text(thr) << '\n';
    }
    return out.str();
}

inline void CreateClassifier(Classifier& c, std::uint8_t components = 0x07, int resolution = 8)
{
    ASSERT_TRUE(c.Create(kSpace, components, resolution, 0)) << Message(c);
}

// Allocates an ID and teaches it the given pixels (none: allocated only).
inline int AddColor(Classifier& c, const std::vector<std::uint32_t>& pixels)
{
    int id = -1;
    EXPECT_TRUE(c.GetNewColorID(id)) << Message(c);
    EXPECT_TRUE(c.StartTeach()) << Message(c);
    for (std::uint32_t p : pixels)
        EXPECT_TRUE(c.TeachPixel(p, id)) << Message(c);
    EXPECT_TRUE(c.EndTeach()) << Message(c);
    return id;
}

// Hands SetRunThreshold exactly the floats given, in an allocation of that
// size, so reading one float too many is caught by the address sanitizer.
inline bool SetThresholds(Classifier& c, int id, const std::vector<float>& compact)
{
    auto buffer = std::make_unique<float[]>(compact.size());
    std::copy(compact.begin(), compact.end(), buffer.get());
    return c.SetRunThreshold(id, buffer.get());
}

inline Floats4 RunThresholds(Classifier& c, int id)
{
    Floats4 t{-9, -9, -9, -9};
    EXPECT_TRUE(c.GetRunThreshold(id, t.data())) << Message(c);
    return t;
}

inline Floats4 LearnedMean(Classifier& c, int id)
{
    Floats4 m{};
    EXPECT_TRUE(c.GetLearnedColorMean(id, m.data())) << Message(c);
    return m;
}

inline Floats4 LearnedVariance(Classifier& c, int id)
{
    Floats4 v{};
    EXPECT_TRUE(c.GetLearnedColorVariance(id, v.data())) << Message(c);
    return v;
}

inline std::uint32_t LearnedCount(Classifier& c, int id)
{
    std::uint32_t n = 0;
    EXPECT_TRUE(c.GetLearnedPixelCount(id, n)) << Message(c);
    return n;
}

inline std::uint32_t RunCount(Classifier& c)
{
    std::uint32_t n = 0xDEADBEEF;
    EXPECT_TRUE(c.GetRunPixelCount(n));
    return n;
}

}  // namespace ZivirTest

#endif
