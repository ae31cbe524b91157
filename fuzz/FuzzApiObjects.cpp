/*
 * Operations that act on one classifier of the world, picked by target.Self, with copy and assign
 * also reading target.Other. Each operation reads its arguments from the reader, calls one part of
 * the classifier's API, and checks with FUZZ_CHECK what the answer must be. Most arguments stay in
 * range, and a few byte values choose hostile ones. Calls whose success depends on state return
 * Failed(ok). Calls that must succeed return eChanged. Read-only calls return ePure.
 */
#include "FuzzApi.h"

#include <climits>
#include <cstring>

namespace ZivirFuzz
{

enOutcome OpCreate(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const std::uint8_t s = in.Byte();
    const std::uint8_t selector = in.Byte();
    const std::uint8_t bits = in.Byte();
    const std::uint8_t method = in.Byte();
    const IMG_ATTR hostileSpaces[] = {IMG_ATTR_NONE, static_cast<IMG_ATTR>(-1),
                                      static_cast<IMG_ATTR>(4097), static_cast<IMG_ATTR>(INT_MIN)};
    // Five of eight values of s give kSpace, 5 gives kOtherSpace and 6 gives 4096. The value 7
    // picks a hostile space with bits 3 and 4, so s = 15 gives (15 >> 3) % 4 = 1, which is -1.
    const IMG_ATTR space = s % 8 < 5    ? kSpace
                           : s % 8 == 5 ? kOtherSpace
                           : s % 8 == 6 ? static_cast<IMG_ATTR>(4096)
                                        : hostileSpaces[(s >> 3) % 4];
    const int hostileBits[] = {0, 9, -1, INT_MIN, 100};
    const int hostileMethods[] = {-1, INT_MIN, INT_MAX, 7, 100, 1000};
    // A selector below 224 is masked to 0..15, and 224..255 pass unmasked. Bits of 240 and up
    // index hostileBits modulo 5, so 243 gives INT_MIN. A method of 250..255 maps one to one onto
    // the six hostile methods.
    return Failed(c.Create(space, selector < 224 ? selector & 15 : selector,
                           bits < 240 ? ReadBits(bits) : hostileBits[(bits - 240) % 5],
                           method < 250 ? method % 4 : hostileMethods[method - 250]));
}

enOutcome OpDestroy(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    FUZZ_CHECK(c.Destroy());
    return enOutcome::eChanged;
}

enOutcome OpNewID(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    // The sentinel -7 shows whether a failed call wrote the ID.
    int id = -7;
    const bool ok = c.GetNewColorID(id);
    // On success the ID lies in 1..255; on failure it must be left as -7.
    FUZZ_CHECK(ok ? id >= 1 && id <= 255 : id == -7);
    return Failed(ok);
}

enOutcome OpResetID(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    return Failed(c.ResetColorID(ReadID(in)));
}

enOutcome OpRemoveID(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    return Failed(c.RemoveColorID(ReadID(in)));
}

enOutcome OpRemoveAll(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    FUZZ_CHECK(c.RemoveAllColorIDs());
    return enOutcome::eChanged;
}

enOutcome OpCompress(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    // U32 values above INT_MAX become negative levels.
    c.Compress(static_cast<int>(in.U32()));
    c.GetClassifierQuality();
    return enOutcome::ePure;
}

enOutcome OpQueries(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int id = ReadID(in);
    std::uint32_t count = 0;
    // The buffer is a heap block of exactly four floats, so a getter writing a fifth goes past its
    // end.
    auto values = std::make_unique<float[]>(4);
    bool channels[4];
    c.GetLearnedPixelCount(id, count);
    // The variant passes null pointers in place of every output buffer.
    c.GetLearnedColorMean(id, target.Variant ? nullptr : values.get());
    c.GetLearnedColorVariance(id, target.Variant ? nullptr : values.get());
    c.GetRunPixelCount(count);
    c.GetRunColorMean(target.Variant ? nullptr : values.get());
    c.GetRunColorVariance(target.Variant ? nullptr : values.get());
    c.GetChnsUsed(target.Variant ? nullptr : channels);
    // The stale -1 and -2 make the size check below fail if GetColorIDs appends rather than
    // replaces.
    std::vector<int> ids{-1, -2};
    c.GetColorIDs(target.Variant ? nullptr : &ids);
    if (!target.Variant)
    {
        FUZZ_CHECK(static_cast<int>(ids.size()) == c.GetNumberOfColors());
        for (std::size_t i = 0; i < ids.size(); ++i)
            FUZZ_CHECK(ids[i] >= 1 && ids[i] <= 255 && (i == 0 || ids[i - 1] < ids[i]));
    }
    c.CanTeach();
    c.CanRun();
    FUZZ_CHECK(c.GetLastErrorString() != nullptr);
    return enOutcome::ePure;
}

enOutcome OpCopy(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    // The copy is built from Other before the old object is released, so copying an object onto
    // itself still works.
    w.Cls[target.Self] = std::make_unique<Classifier>(*w.Cls[target.Other]);
    FUZZ_CHECK(SnapshotOf(*w.Cls[target.Self]) == SnapshotOf(*w.Cls[target.Other]));
    FUZZ_CHECK(std::strcmp(w.Cls[target.Self]->GetLastErrorString(),
                           w.Cls[target.Other]->GetLastErrorString()) == 0);
    return enOutcome::eChanged;
}

enOutcome OpAssign(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    c = *w.Cls[target.Other];
    // Self-assignment returns before the comparisons, as a pure operation.
    if (target.Self == target.Other)
        return enOutcome::ePure;
    FUZZ_CHECK(SnapshotOf(c) == SnapshotOf(*w.Cls[target.Other]));
    FUZZ_CHECK(std::strcmp(c.GetLastErrorString(), w.Cls[target.Other]->GetLastErrorString()) == 0);
    return enOutcome::eChanged;
}

enOutcome OpAllowAssert(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    c.AllowColorAssert((in.Byte() & 1) != 0);
    return enOutcome::ePure;
}

}  // namespace ZivirFuzz
