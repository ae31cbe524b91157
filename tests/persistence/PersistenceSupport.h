// Helpers of the persistence tests: a stream writer of their own (so expected
// bytes never come from the library's writer), classifier builders and a
// full description of what a classifier answers, for before/after checks.
#ifndef ZIVIR_TESTS_PERSISTENCESUPPORT_H
#define ZIVIR_TESTS_PERSISTENCESUPPORT_H

#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include "ZivirShared/StreamLayout.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace PersistenceTest
{

using Bytes = std::vector<unsigned char>;

// Offsets in this classifier's stream (the layout test spells the bytes out
// with literal offsets, so it checks this description too).
constexpr std::uint32_t kNameSize = Zivir::Stream::kClassifierNameSize;
constexpr std::uint32_t kBlockAt = Zivir::Stream::BlockAt(kNameSize);  // 45
constexpr std::uint32_t kHighestIDAt = kBlockAt + Zivir::Stream::kHighestIDAt;

constexpr std::uint32_t StreamSize(std::uint32_t highestID)
{
    return Zivir::Stream::StreamSize(kNameSize, highestID);
}

inline Bytes U32(std::uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

inline Bytes I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }

inline Bytes F64(double v)
{
    const auto bits = std::bit_cast<std::uint64_t>(v);
    Bytes out(8);
    for (int i = 0; i < 8; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
    return out;
}

inline void Put(Bytes& stream, std::size_t offset, const Bytes& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        stream.at(offset + i) = bytes[i];
}

inline void PutF64s(Bytes& stream, std::size_t offset, std::initializer_list<double> values)
{
    for (double v : values)
    {
        Put(stream, offset, F64(v));
        offset += 8;
    }
}

inline std::uint32_t ReadU32(const Bytes& stream, std::size_t offset)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(stream.at(offset + i)) << (8 * i);
    return v;
}

constexpr IMG_ATTR Space(int value) { return static_cast<IMG_ATTR>(value); }

inline void TeachPixels(CZivirEvavaveredIvedor& c, int id, std::initializer_list<std::uint32_t> px)
{
    c.StartTeach();
    for (std::uint32_t p : px)
        c.TeachPixel(p, id);
    c.EndTeach();
}

// Sets the RUN thresholds of an ID, one value per channel position; the
// values of channels not in use are dropped as SetRunThreshold expects.
inline void SetThresholds(CZivirEvavaveredIvedor& c, int id,
                          std::initializer_list<float> perChannel)
{
    bool used[4] = {};
    c.GetChnsUsed(used);
    std::vector<float> packed;
    int channel = 0;
    for (float v : perChannel)
    {
        if (used[channel++])
            packed.push_back(v);
    }
    packed.resize(4);
    c.SetRunThreshold(id, packed.data());
}

// The classifier whose stream the layout test spells out byte by byte:
// colour space 291, channels 0, 1 and 3 at full resolution, method 2; IDs 1
// and 3 taught, ID 2 a hole, run statistics of one pixel.
inline void BuildSmall(CZivirEvavaveredIvedor& c)
{
    c.Create(Space(291), 0x0B, 8, 2);
    int id = 0;
    c.GetNewColorID(id);
    c.GetNewColorID(id);
    c.GetNewColorID(id);
    c.RemoveColorID(2);
    TeachPixels(c, 1, {0x40302010u, 0x80706050u});
    TeachPixels(c, 3, {0xFFFFFFFFu});
    SetThresholds(c, 1, {1.5f, 2.5f, 0.0f, 3.5f});
    SetThresholds(c, 3, {10.0f, 20.0f, 0.0f, 30.0f});
    c.Classify(0x01020304u);
}

// Saves through GetStorageSize and a buffer of exactly that size.
inline Bytes SaveExact(CZivirEvavaveredIvedor& c)
{
    std::uint32_t size = 0;
    if (!c.GetStorageSize(size, 0))
        return {};
    Bytes stream(size);
    if (!c.Save(stream.data(), size))
        return {};
    return stream;
}

inline std::string Floats(const float* v)
{
    char text[128];
    std::snprintf(text, sizeof text, " %a %a %a %a", static_cast<double>(v[0]),
                  static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3]));
    return text;
}

// Everything a host can learn from a classifier, as text, taken from copies
// so the classifier itself is not touched: message, status and parameters,
// every per-ID query, the run statistics, the stream Save writes without a
// fresh GetStorageSize (so the stored size shows), and the classes of a grid
// of pixels.
inline std::string Describe(const CZivirEvavaveredIvedor& source, bool withMessage = true)
{
    CZivirEvavaveredIvedor c(source);
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    if (withMessage)
        line(std::string("message: ") + c.GetLastErrorString());
    bool channels[4] = {};
    c.GetChnsUsed(channels);
    line("status " + std::to_string(c.GetStatus()) + " teach " +
         std::to_string(c.GetTeachStatus()) + " space " + std::to_string(c.GetColorSpace()) +
         " selector " + std::to_string(c.GetUseComponents()) + " bits " +
         std::to_string(c.GetBitResolution()) + " method " + std::to_string(c.GetClassifyMethod()) +
         " canTeach " + std::to_string(c.CanTeach()) + " canRun " + std::to_string(c.CanRun()) +
         " channels " + std::to_string(channels[0]) + std::to_string(channels[1]) +
         std::to_string(channels[2]) + std::to_string(channels[3]) + " colors " +
         std::to_string(c.GetNumberOfColors()));
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    std::string idText = "ids:";
    for (int id : ids)
        idText += " " + std::to_string(id);
    line(idText);

    {
        CZivirEvavaveredIvedor saver(source);
        Bytes buffer(StreamSize(255), 0);
        if (saver.Save(buffer.data(), static_cast<std::uint32_t>(buffer.size())) ||
            std::string(saver.GetLastErrorString()) == "Saved size does not match allocated size")
        {
            buffer.resize(StreamSize(ReadU32(buffer, kHighestIDAt)));
            std::string hex = "stream:";
            for (std::size_t i = 0; i < buffer.size(); ++i)
            {
                char byte[8];
                std::snprintf(byte, sizeof byte, i % 32 == 0 ? "\n%02x" : " %02x", buffer[i]);
                hex += byte;
            }
            line(hex);
        }
        else
        {
            line(std::string("no stream: ") + saver.GetLastErrorString());
        }
    }

    for (int id = 0; id <= 255; ++id)
    {
        std::uint32_t count = 0;
        float mean[4];
        float variance[4];
        float thresholds[4] = {};
        const bool countOk = c.GetLearnedPixelCount(id, count);
        const bool meanOk = c.GetLearnedColorMean(id, mean);
        const bool varianceOk = c.GetLearnedColorVariance(id, variance);
        const bool thresholdOk = c.GetRunThreshold(id, thresholds);
        if (!countOk && !meanOk && !varianceOk && !thresholdOk)
            continue;  // answers for an unused ID never differ
        line("id " + std::to_string(id) + ": count " + std::to_string(countOk) + " " +
             std::to_string(count) + " mean " + std::to_string(meanOk) + Floats(mean) +
             " variance " + std::to_string(varianceOk) + Floats(variance) + " thresholds " +
             std::to_string(thresholdOk) + Floats(thresholds));
    }
    std::uint32_t runCount = 0;
    float runMean[4];
    float runVariance[4];
    c.GetRunPixelCount(runCount);
    const bool runMeanOk = c.GetRunColorMean(runMean);
    const bool runVarianceOk = c.GetRunColorVariance(runVariance);
    line("run: " + std::to_string(runCount) + " mean " + std::to_string(runMeanOk) +
         Floats(runMean) + " variance " + std::to_string(runVarianceOk) + Floats(runVariance));

    std::string classes = "classes:";
    const std::uint32_t levels[] = {0, 16, 48, 72, 96, 128, 200, 255};
    for (std::uint32_t a : levels)
        for (std::uint32_t b : levels)
            for (std::uint32_t d : levels)
                for (std::uint32_t e : {0u, 96u, 255u})
                    classes += " " + std::to_string(c.Classify(a | b << 8 | d << 16 | e << 24));
    line(classes);
    return out;
}

}  // namespace PersistenceTest

#endif
