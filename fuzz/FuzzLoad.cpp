// Load of arbitrary bytes, handed over with their true length.
//
// A failed Load must leave the classifier exactly as it was. A loaded one
// (Load true, or false without a message: the size field disagreed) must
// answer every query, classify, size itself, refuse a buffer one byte short,
// save into an exact buffer, and that stream must load back and save again
// to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzClassifiers.h"
#include "FuzzSupport.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// The classifier each input is loaded into: created, with data and holes.
CZivirEvavaveredIvedor MakeTarget()
{
    CZivirEvavaveredIvedor c;
    ZivirFuzz::BuildShape("holes", c);
    std::uint32_t size = 0;
    c.GetStorageSize(size, 0);
    return c;
}

void PutInt(Bytes& out, std::int64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// Everything but the message, from a copy: status and parameters, and the
// stream Save writes without a fresh GetStorageSize.
Bytes Fingerprint(const CZivirEvavaveredIvedor& source)
{
    CZivirEvavaveredIvedor c(source);
    Bytes out;
    bool channels[4] = {};
    c.GetChnsUsed(channels);
    for (std::int64_t v :
         {std::int64_t{c.GetStatus()}, std::int64_t{c.GetTeachStatus()},
          std::int64_t{c.GetColorSpace()}, std::int64_t{c.GetUseComponents()},
          std::int64_t{c.GetBitResolution()}, std::int64_t{c.GetClassifyMethod()},
          std::int64_t{c.CanRun()}, std::int64_t{c.GetNumberOfColors()}, std::int64_t{channels[0]},
          std::int64_t{channels[1]}, std::int64_t{channels[2]}, std::int64_t{channels[3]}})
        PutInt(out, v);
    Bytes stream(35037, 0);
    c.Save(stream.data(), static_cast<std::uint32_t>(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

void Query(CZivirEvavaveredIvedor& c)
{
    float values[4];
    std::uint32_t count = 0;
    for (int id = 0; id <= 255; ++id)
    {
        c.GetLearnedPixelCount(id, count);
        c.GetLearnedColorMean(id, values);
        c.GetLearnedColorVariance(id, values);
        c.GetRunThreshold(id, values);
    }
    c.GetRunPixelCount(count);
    c.GetRunColorMean(values);
    c.GetRunColorVariance(values);
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    ZIVIR_FUZZ_CHECK(static_cast<int>(ids.size()) == c.GetNumberOfColors());
}

void Classify(CZivirEvavaveredIvedor& c, const std::uint8_t* data, std::size_t size)
{
    unsigned char pixels[4 * 4 * 3];
    for (std::size_t i = 0; i < sizeof pixels; ++i)
        pixels[i] = size > 0 ? data[(i * 7) % size] : static_cast<unsigned char>(i);
    const unsigned char mask[4 * 3] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0};
    tColorInterfaceImage image{pixels, 4, 3, 16, c.GetColorSpace(), nullptr, 0};
    unsigned char map[4 * 3] = {};
    const tMembershipMapImage out{map, 4, 3, 4};
    int overall = -1;
    c.Classify(&image, &out, &overall);
    image.pMask = mask;
    image.MaskStride = 4;
    c.Classify(&image, &out, &overall);
    for (std::uint32_t pixel : {0u, 0xFFFFFFFFu, 0x80808080u, 0x12345678u})
    {
        const int id = c.Classify(pixel);
        ZIVIR_FUZZ_CHECK(id >= 0 && id <= 255);
    }
    Query(c);
}

void SaveAndReload(CZivirEvavaveredIvedor& c)
{
    std::uint32_t size = 0;
    const bool sized = c.GetStorageSize(size, 0);
    ZIVIR_FUZZ_CHECK(sized == (c.GetStatus() == CColorClassifier::eStatusCreated &&
                               c.GetTeachStatus() != CColorClassifier::eTeachActive));
    if (!sized)
        return;
    ZIVIR_FUZZ_CHECK(size >= 357 && size <= 35037 && (size - 221) % 136 == 0);

    Bytes tooShort(size - 1, 0);
    ZIVIR_FUZZ_CHECK(!c.Save(tooShort.data(), size - 1));

    Bytes stream(size, 0);
    ZIVIR_FUZZ_CHECK(c.Save(stream.data(), size));
    CZivirEvavaveredIvedor reloaded;
    ZIVIR_FUZZ_CHECK(reloaded.Load(stream.data(), size));
    std::uint32_t again = 0;
    ZIVIR_FUZZ_CHECK(reloaded.GetStorageSize(again, 0) && again == size);
    Bytes second(size, 0);
    ZIVIR_FUZZ_CHECK(reloaded.Save(second.data(), size));
    ZIVIR_FUZZ_CHECK(second == stream);
}

void TeachMore(CZivirEvavaveredIvedor& c)
{
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    if (ids.empty() || !c.StartTeach())
        return;
    c.TeachPixel(0x7F3F1F0Fu, ids.front());
    c.EndTeach();
    c.Classify(0x7F3F1F0Fu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    static const CZivirEvavaveredIvedor target = MakeTarget();
    static const Bytes targetFingerprint = Fingerprint(target);

    CZivirEvavaveredIvedor c(target);
    const bool ok = c.Load(data, static_cast<std::uint32_t>(size));
    const std::string message = c.GetLastErrorString();
    if (!ok && !message.empty())
    {
        ZIVIR_FUZZ_CHECK(Fingerprint(c) == targetFingerprint);
        return 0;
    }
    ZIVIR_FUZZ_CHECK(message.empty());
    SaveAndReload(c);
    Classify(c, data, size);
    TeachMore(c);
    SaveAndReload(c);
    return 0;
}
