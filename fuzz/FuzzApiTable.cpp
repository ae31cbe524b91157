/*
 * Checks the compiled lookup table against the classifier it came from, in two table slots chosen
 * by the variant. OpCompile compiles from Self when the cost is affordable, keeps a copy of the
 * classifier in w.Sources[k], and compares lookups with Classify on the probe pixels.
 * OpTableClassify maps an image through the table, and CheckTableMap compares the result with the
 * source copy's map, counts and messages. OpTableMove moves a table and its source together, so
 * each compiled table stays paired with its classifier.
 */
#include "FuzzApi.h"

#include <climits>
#include <cstring>
#include <utility>

namespace ZivirFuzz
{

namespace
{

// The fingerprint records the table's state and its lookups of the probe pixels.
std::string TableFingerprint(const CColorTable& table)
{
    std::string out;
    PutValue(out, table.IsCompiled());
    PutValue(out, static_cast<std::int64_t>(table.GetEntryCount()));
    PutValue(out, table.GetColorSpace());
    PutValue(out, table.GetUseComponents());
    PutValue(out, table.GetBitResolution());
    for (std::uint32_t pixel : kProbes)
        PutValue(out, table.Lookup(pixel));
    return out;
}

// Compiling into a table of more than 2^18 entries, or painting many
// colours into one, costs too much to do on every input under the
// sanitizers: those run only when the input insists.
bool Affordable(const Classifier& source, bool insist)
{
    auto c = std::make_unique<Classifier>(source);
    bool used[4] = {};
    c->GetChnsUsed(used);
    const int bits = c->GetBitResolution();
    // The index width is the bits per channel times the used channels, so 8 bits on 3 channels
    // gives 24 bits.
    const int indexBits = bits * (used[0] + used[1] + used[2] + used[3]);
    // The work check is skipped when the values are out of range, because such a compile is
    // refused before any work.
    if (bits < 1 || bits > 8 || indexBits > 24)
        return true;  // refused before any work
    std::vector<int> ids;
    c->GetColorIDs(&ids);
    const std::int64_t colors = ids.empty() ? 1 : ids.back();
    // Work is table entries times the highest ID. For example, 6 bits on 3 channels gives 2^18
    // entries, and with highest ID 8 that is 2^21, the largest allowed. Insisting also allows any
    // width with at most two colours.
    const std::int64_t work = (std::int64_t{1} << indexBits) * colors;
    return work <= (std::int64_t{1} << 21) || (insist && colors <= 2);
}

}  // namespace

// A table's map of the image against the map of the classifier it was
// compiled from: the same bytes, or the same refusal.
void CheckTableMap(tWorld& w, int k, const tImage& img, const tMap& shape, int threads,
                   bool withCounts)
{
    tMap a = shape.Clone();
    std::uint32_t counts[256];
    const char* message = nullptr;
    const bool ok =
        w.Tables[k].Classify(img.Ptr(), a.Ptr(), threads, withCounts ? counts : nullptr, &message);
    // A message is always returned, even on success.
    FUZZ_CHECK(message != nullptr);
    if (!w.Tables[k].IsCompiled())
    {
        FUZZ_CHECK(!ok && std::strcmp(message, "Color table has not been compiled") == 0);
        FUZZ_CHECK(a.Untouched());
        return;
    }
    tMap b = shape.Clone();
    // The source copy maps the same image without counts, as the reference.
    const bool sourceOk = w.Sources[k]->Classify(img.Ptr(), b.Ptr(), nullptr);
    if (!ok)
    {
        FUZZ_CHECK(a.Untouched());
        // When the source succeeds, only a negative thread count may make the table refuse.
        if (sourceOk)
            FUZZ_CHECK(threads < 0 && std::strcmp(message, "Bad thread count") == 0);
        else
            FUZZ_CHECK(std::strcmp(message, w.Sources[k]->GetLastErrorString()) == 0);
        return;
    }
    FUZZ_CHECK(message[0] == '\0');
    FUZZ_CHECK(sourceOk);
    FUZZ_CHECK(a.Data == b.Data);
    if (withCounts)
    {
        std::uint32_t tally[256] = {};
        for (int y = 0; y < img.Desc.Height; ++y)
            for (int x = 0; x < img.Desc.Width; ++x)
                ++tally[a.Data[static_cast<std::size_t>(y) * a.Desc.Stride + x]];
        FUZZ_CHECK(std::memcmp(tally, counts, sizeof tally) == 0);
    }
}

enOutcome OpCompile(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int k = target.Variant ? 1 : 0;
    // Only an input whose low nibble is all ones, one byte value in sixteen, insists.
    const bool insist = (in.Byte() & 15) == 15;
    if (!Affordable(c, insist))
        return enOutcome::ePure;
    const std::string before = TableFingerprint(w.Tables[k]);
    const char* message = nullptr;
    const bool ok = w.Tables[k].Compile(c, &message);
    FUZZ_CHECK(message != nullptr);
    // Compilation succeeds exactly when the classifier can run and its components and bit
    // resolution can be compiled.
    FUZZ_CHECK(ok ==
               (c.CanRun() && CColorTable::CanCompile(c.GetUseComponents(), c.GetBitResolution())));
    if (!ok)
    {
        // A refused compile must leave the table as it was.
        FUZZ_CHECK(message[0] != '\0' && TableFingerprint(w.Tables[k]) == before);
        return enOutcome::ePure;
    }
    FUZZ_CHECK(message[0] == '\0');
    // A copy is kept, so later changes to c do not alter the reference for this table.
    w.Sources[k] = std::make_unique<Classifier>(c);
    FUZZ_CHECK(w.Tables[k].GetColorSpace() == c.GetColorSpace() &&
               w.Tables[k].GetUseComponents() == c.GetUseComponents() &&
               w.Tables[k].GetBitResolution() == c.GetBitResolution());
    for (std::uint32_t pixel : kProbes)
        FUZZ_CHECK(w.Tables[k].Lookup(pixel) == w.Sources[k]->Classify(pixel));
    return enOutcome::ePure;
}

enOutcome OpTableClassify(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int k = target.Variant ? 1 : 0;
    const std::uint8_t t = in.Byte();
    const int threadChoices[] = {0, 1, 1, 1, 1, 1, 2, -1};
    // One thread is the most common choice. A byte of 248 or more gives INT_MIN.
    const int threads = (t >> 3) == 31 ? INT_MIN : threadChoices[t % 8];
    // The image uses the table's colour space once compiled, and kSpace before that.
    const IMG_ATTR space = w.Tables[k].IsCompiled() ? w.Tables[k].GetColorSpace() : kSpace;
    const tImage img = ReadImage(in, c, space, false);
    const tMap map = ReadMap(in, img);
    CheckTableMap(w, k, img, map, threads, (t & 0x40) != 0);
    return enOutcome::ePure;
}

enOutcome OpTableMove(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    const int to = target.Self;
    const int from = target.Other;
    // Moving a slot onto itself is skipped.
    if (to == from)
        return enOutcome::ePure;
    const std::string moved = TableFingerprint(w.Tables[from]);
    if (target.Variant)
    {
        // The variant move-constructs a temporary and then move-assigns, so both the constructor
        // and the assignment run.
        CColorTable table(std::move(w.Tables[from]));
        w.Tables[to] = std::move(table);
    }
    else
    {
        w.Tables[to] = std::move(w.Tables[from]);
    }
    w.Sources[to] = std::move(w.Sources[from]);
    // The moved-from table must be left not compiled, and the target must match the fingerprint
    // taken before the move.
    FUZZ_CHECK(!w.Tables[from].IsCompiled() && TableFingerprint(w.Tables[to]) == moved);
    return enOutcome::ePure;
}

}  // namespace ZivirFuzz
