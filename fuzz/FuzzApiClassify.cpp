/*
 * Runs both Classify overloads on the target classifier and checks what they return and the run
 * pixel count they leave. Where a table is compiled, it also checks that the table still agrees
 * with the classifier it came from.
 */
#include "FuzzApi.h"

namespace ZivirFuzz
{

enOutcome OpClassifyPixel(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const std::uint32_t pixel = in.U32();
    const int id = c.Classify(pixel);
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    // A class is either 0 or at most the last ID that GetColorIDs lists; with no IDs it can only
    // be 0.
    FUZZ_CHECK(id >= 0 && id <= (ids.empty() ? 0 : ids.back()));
    std::uint32_t runCount = 0;
    FUZZ_CHECK(c.GetRunPixelCount(runCount) && runCount == 1);
    for (int k = 0; k < 2; ++k)
    {
        if (w.Tables[k].IsCompiled())
            FUZZ_CHECK(w.Tables[k].Lookup(pixel) == w.Sources[k]->Classify(pixel));
    }
    return enOutcome::eChanged;
}

enOutcome OpClassifyImage(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const std::uint8_t outputs = in.Byte();
    const tImage img = ReadImage(in, c, c.GetColorSpace(), false);
    tMap map = ReadMap(in, img);
    // One outputs byte in 16 (bits 2 to 5 all set) asks for neither output. Otherwise low bits of
    // 0 ask for the map only, 1 for the overall class only, and 2 or 3 for both.
    const bool none = (outputs >> 2) % 16 == 15;
    const bool wantMap = !none && outputs % 4 != 1;
    const bool wantOverall = !none && outputs % 4 != 0;
    int overall = -5;
    const bool ok =
        c.Classify(img.Ptr(), wantMap ? map.Ptr() : nullptr, wantOverall ? &overall : nullptr);
    if (!ok)
    {
        // A refused call must leave every map byte holding its canary and the -5 sentinel
        // unchanged.
        FUZZ_CHECK(map.Untouched() && overall == -5);
        return enOutcome::eImageFailed;
    }
    FUZZ_CHECK(img.Valid);
    if (wantOverall)
    {
        FUZZ_CHECK(overall >= 0 && overall <= 255);
        std::uint32_t selected = 0;
        for (int y = 0; y < img.Desc.Height; ++y)
            for (int x = 0; x < img.Desc.Width; ++x)
                selected += Selected(img.Desc, x, y);
        std::uint32_t runCount = 0;
        // The run count must equal the number of pixels the mask selects, or every pixel when
        // there is no mask.
        FUZZ_CHECK(c.GetRunPixelCount(runCount) && runCount == selected);
    }
    // A null map with an overall class wanted succeeds without a map.
    if (!wantMap || map.Ptr() == nullptr)
        return enOutcome::eChanged;
    CheckMap(c, img, map);
    for (int k = 0; k < 2; ++k)
        CheckTableMap(w, k, img, map, 1, false);
    return enOutcome::eChanged;
}

}  // namespace ZivirFuzz
