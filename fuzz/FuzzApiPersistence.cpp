/*
 * Save and load operations for the classifier's byte stream. A stream's length follows from its
 * highest ID, a little-endian 16-bit field at kHighestIDAt, through StreamSize. Records of
 * kRecordBytes each start at kRecordsAt, one per ID from 0 to the highest, then one run record,
 * then a 32-byte threshold row per ID. OpSaveLoad saves the Other object into a buffer of chosen
 * size, checks that Save leaves it unchanged, and round-trips the stream. It may then mutate the
 * stream and loads it into Self. Crafted, raw and mutated streams go through LoadInto, which
 * round-trips whatever loads.
 */
#include "FuzzApi.h"

#include <bit>
#include <cstring>
#include <limits>

namespace ZivirFuzz
{

namespace
{

// Whatever a classifier saves loads into a new object and saves again to the
// same bytes; a buffer one byte short is refused.
void CheckRoundTrip(const Classifier& source)
{
    // Save sets the message, and source is const, so the checks run on a copy.
    auto c = std::make_unique<Classifier>(source);
    Bytes first(kMaxStream, 0);
    const bool saved = c->Save(first.data(), static_cast<std::uint32_t>(first.size()));
    // A Save that fails with kSizeMismatch has still written a stream. Any other failure is
    // allowed only for a classifier not created or still teaching.
    if (!saved && std::strcmp(c->GetLastErrorString(), kSizeMismatch) != 0)
    {
        FUZZ_CHECK(c->GetStatus() == CColorClassifier::eStatusNotCreated ||
                   c->GetTeachStatus() == CColorClassifier::eTeachActive);
        return;
    }
    const std::uint32_t highestID = first[kHighestIDAt] | (first[kHighestIDAt + 1] << 8);
    FUZZ_CHECK(highestID <= 255);
    // The stream's true length trims the kMaxStream buffer.
    const auto size = static_cast<std::uint32_t>(StreamSize(highestID));
    first.resize(size);

    Bytes exact(size, 0);
    // A buffer of exactly the size gives the same answer and the same bytes.
    FUZZ_CHECK(c->Save(exact.data(), size) == saved);
    FUZZ_CHECK(exact == first);
    Bytes shorter(size - 1, 0);
    FUZZ_CHECK(!c->Save(shorter.data(), size - 1));
    FUZZ_CHECK(std::strcmp(c->GetLastErrorString(), "Buffer too small for saved classifier") == 0);

    auto loaded = std::make_unique<Classifier>();
    const bool ok = loaded->Load(first.data(), size);
    // A Load may return false with an empty message, which counts as loaded. It must answer as
    // Save did, so a size-mismatch stream loads with that answer.
    FUZZ_CHECK(ok || loaded->GetLastErrorString()[0] == '\0');
    FUZZ_CHECK(ok == saved);
    Bytes second(kMaxStream, 0);
    FUZZ_CHECK(loaded->Save(second.data(), static_cast<std::uint32_t>(second.size())) == saved);
    second.resize(size);
    FUZZ_CHECK(second == first);
}

// Changes a stream as the input says: truncated, grown, bits flipped,
// fields of the records and rows overwritten with hostile values.
void Mutate(CReader& in, Bytes& stream)
{
    // Each call applies zero to three mutations.
    const int count = in.Byte() % 4;
    for (int i = 0; i < count; ++i)
    {
        const std::uint8_t kind = in.Byte();
        const std::size_t size = stream.size();
        switch (kind % 6)
        {
            case 0:
                // The stream is truncated to fewer bytes than it has; an empty stream stays empty.
                stream.resize(size == 0 ? 0 : in.U16() % size);
                break;
            case 1:
            {
                const Bytes extra = in.Take(in.Byte() % 64);
                stream.insert(stream.end(), extra.begin(), extra.end());
                break;
            }
            case 2:
            case 3:
                if (size != 0)
                    stream[in.U16() % size] ^= static_cast<unsigned char>(1u << (kind >> 5));
                break;
            default:
            {
                // A double of a record (Sum, SumSq, Mean) or of a threshold row.
                const std::uint8_t id = in.Byte();
                const std::uint8_t field = in.Byte();
                const double value = kind % 6 == 4 ? ReadMean(in, 0.0) : ReadThreshold(in);
                // The highest ID is read from the stream as it stands after earlier mutations, and
                // is 0 when the field is cut off.
                const std::size_t highest =
                    size > kHighestIDAt + 1 ? stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8)
                                            : 0;
                // Rows start after highest + 1 ID records and the run record.
                const std::size_t rows = kRecordsAt + kRecordBytes * (highest + 2);
                // With the top bit of field set, the offset selects one of the four doubles in the
                // row of id. Otherwise the offset skips the record's two 32-bit fields and selects
                // one of its twelve doubles. For example, id 2 and field 5 give kRecordsAt + 2 *
                // kRecordBytes + 48.
                const std::size_t at = field & 0x80
                                           ? rows + 32 * id + 8 * (field % 4)
                                           : kRecordsAt + kRecordBytes * id + 8 + 8 * (field % 12);
                const auto bits = std::bit_cast<std::uint64_t>(value);
                // Bytes that would fall past the stream's end are dropped, so a large id may write
                // nothing.
                for (std::size_t b = 0; b < 8 && at + b < size; ++b)
                    stream[at + b] = static_cast<unsigned char>(bits >> (8 * b));
                break;
            }
        }
    }
}

// A whole stream written from the input: any selector, bit resolution and
// highest ID, statuses, counts up to the largest, means and thresholds of
// every kind, IDs with pixels but no in-use marker and markers other than
// -1.0.
Bytes CraftedStream(CReader& in)
{
    const std::uint8_t selector = in.Byte() & 15;
    const int bits = ReadBits(in.Byte());
    const std::uint8_t h = in.Byte();
    const std::uint32_t highs[] = {0,  1,   2,   3,   5,   8,   16,  63, 64,
                                   65, 127, 128, 129, 191, 200, 254, 255};
    // A byte below 160 gives highest IDs 0..23; the rest pick edge values.
    const std::uint32_t highestID = h < 160 ? h % 24 : highs[h % 17];
    const std::uint8_t statusByte = in.Byte();
    // Status is 0 only when the low three bits are all set. Bits 3..5 give teach 1 for values
    // 0..5, 2 for 6, and 0 for 7.
    const std::uint32_t status = (statusByte & 7) == 7 ? 0 : 1;
    const std::uint32_t teach =
        (statusByte >> 3) % 8 < 6 ? 1 : ((statusByte >> 3) % 8 == 6 ? 2 : 0);
    // Only a byte with both top bits set selects kOtherSpace.
    const IMG_ATTR space = statusByte >> 6 == 3 ? kOtherSpace : kSpace;
    const std::uint32_t method = in.Byte() % 4;

    Bytes out;
    const auto u32 = [&out](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto f64 = [&out](double v)
    {
        const auto b = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<unsigned char>(b >> (8 * i)));
    };
    const std::uint32_t size = static_cast<std::uint32_t>(StreamSize(highestID));
    // One value in eight of the byte writes an arbitrary size field in place of the true length.
    u32(in.Byte() % 8 == 7 ? in.U32() : size);
    u32(kNameSize);
    const char name[] = "Cuboid Thresold + Euclidian Distance";
    static_assert(sizeof name == kNameSize);
    out.insert(out.end(), name, name + kNameSize);
    u32(2);
    u32(static_cast<std::uint32_t>(space));
    u32(selector);
    u32(static_cast<std::uint32_t>(bits));
    u32(method);
    u32(status);
    u32(teach);
    u32(highestID);
    out.resize(out.size() + 40);

    double previous[4] = {};
    double thresholds[256][3] = {};
    double markers[256] = {};
    // Records are written for every ID from 0 to highestID inclusive.
    for (std::uint32_t id = 0; id <= highestID; ++id)
    {
        const std::uint8_t k = in.Byte();
        std::uint32_t count = 0;
        // Counts are 0 for k % 8 = 0 and 1..256 for 1..4. Values 5 and 6 give the two largest
        // counts, and 7 gives an arbitrary count.
        switch (k % 8)
        {
            case 0:
                break;
            case 5:
                count = 0xFFFFFFFFu;
                break;
            case 6:
                count = 0xFFFFFFFEu;
                break;
            case 7:
                count = in.U32();
                break;
            default:
                count = 1u + in.Byte();
                break;
        }
        double mean[4] = {};
        if (count != 0)
        {
            // k >> 6 == 2: the mean of the ID below on every channel (a tie).
            for (int c = 0; c < 4; ++c)
                mean[c] = previous[c] = k >> 6 == 2 ? previous[c] : ReadMean(in, previous[c]);
        }
        u32(count);
        u32(k >> 6 == 3 ? in.U32() : 0);  // the record's gap
        for (int c = 0; c < 4; ++c)
            f64(mean[c] * count);
        for (int c = 0; c < 4; ++c)
            f64(mean[c] * mean[c] * count);
        for (int c = 0; c < 4; ++c)
            f64(mean[c]);
        // Thresholds are read here but written after the run record, where the rows begin.
        for (double& t : thresholds[id])
            t = ReadThreshold(in);
        const double otherMarkers[] = {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()};
        // Values 0..4 of bits 3..5 keep the marker -1.0, and 5, 6 and 7 give 0.0, -0.5 and NaN.
        markers[id] = (k >> 3) % 8 < 5 ? -1.0 : otherMarkers[(k >> 3) % 8 - 5];
    }
    // The run record: empty, or one pixel.
    const std::uint8_t run = in.Byte();
    // The run count is run & 1, and each of its twelve doubles is run >> 1, from 0 to 127, or 0.0
    // when the record is empty.
    u32(run & 1);
    u32(0);
    for (int field = 0; field < 3; ++field)
        for (int c = 0; c < 4; ++c)
            f64((run & 1) ? (run >> 1) : 0.0);
    // Each row holds three thresholds and the marker, which gives the 32 bytes per ID that Mutate
    // assumes.
    for (std::uint32_t id = 0; id <= highestID; ++id)
    {
        for (double t : thresholds[id])
            f64(t);
        f64(markers[id]);
    }
    return out;
}

enOutcome LoadInto(Classifier& c, const Bytes& stream)
{
    // An empty stream still passes a valid pointer, with length 0.
    const unsigned char dummy = 0;
    const bool ok =
        c.Load(stream.empty() ? &dummy : stream.data(), static_cast<std::uint32_t>(stream.size()));
    // Only a failure with a message counts as refused. A failure with an empty message is checked
    // by the round trip like a success.
    if (!ok && c.GetLastErrorString()[0] != '\0')
        return enOutcome::eFailed;
    CheckRoundTrip(c);
    return enOutcome::eChanged;
}

}  // namespace

enOutcome OpSaveLoad(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& source = *w.Cls[target.Other];
    const std::uint8_t mode = in.Byte();
    std::vector<int> ids;
    source.GetColorIDs(&ids);
    // The natural size is the stream length for the highest in-use ID, or for ID 0 when none is in
    // use.
    const auto natural = static_cast<std::uint32_t>(
        StreamSize(ids.empty() ? 0 : static_cast<std::uint32_t>(ids.back())));
    std::uint32_t size = 0;
    switch (mode % 6)
    {
        case 0:
            // A zero argument is passed, and the natural size is used when the query fails.
            if (!source.GetStorageSize(size, 0))
                size = natural;
            break;
        case 1:
            size = static_cast<std::uint32_t>(kMaxStream);
            break;
        case 2:
            // This size is one byte short of the stream.
            size = natural - 1;
            break;
        case 3:
            size = natural;
            break;
        case 4:
            size = in.U16() % kMaxStream;
            break;
        default:
            size = 0;
            break;
    }
    // Save changes nothing, whatever it answers.
    const tSnapshot before = SnapshotOf(source);
    // One spare byte keeps data() valid even when size is 0.
    Bytes stream(size + 1, 0);
    const bool saved = source.Save(stream.data(), size);
    const bool wrote = saved || std::strcmp(source.GetLastErrorString(), kSizeMismatch) == 0;
    FUZZ_CHECK(SnapshotOf(source) == before);
    stream.resize(size);
    if (wrote)
    {
        // A written stream must fit its buffer, so a shorter buffer never counts as written.
        const std::uint32_t highestID = stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8);
        FUZZ_CHECK(StreamSize(highestID) <= size);
        stream.resize(StreamSize(highestID));
        CheckRoundTrip(source);
    }
    // The mutated copy is kept apart, so the unchanged stream can be compared below.
    Bytes loaded = stream;
    Mutate(in, loaded);
    *w.Before = *w.Cls[target.Self];
    const enOutcome outcome = LoadInto(*w.Cls[target.Self], loaded);
    // Only when the mutations left the bytes as they were must the load succeed and save back the
    // same stream.
    if (wrote && loaded == stream)
    {
        FUZZ_CHECK(outcome == enOutcome::eChanged);
        FUZZ_CHECK(SavedStreamOf(*w.Cls[target.Self]) == stream);
    }
    return outcome;
}

enOutcome OpLoadCrafted(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    Bytes stream = CraftedStream(in);
    Mutate(in, stream);
    return LoadInto(c, stream);
}

enOutcome OpLoadRaw(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const std::uint16_t length = in.U16();
    // The length is cut to at most 4095 bytes.
    return LoadInto(c, in.Take(length % 4096));
}

enOutcome OpStorageSize(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    // The sentinel 7 must be overwritten with 0 when the call fails.
    std::uint32_t size = 7;
    const bool ok = c.GetStorageSize(size, in.U32());
    if (!ok)
    {
        FUZZ_CHECK(size == 0);
        return enOutcome::eFailed;
    }
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    // The size must equal the stream length for the highest in-use ID.
    FUZZ_CHECK(size == StreamSize(ids.empty() ? 0 : static_cast<std::uint32_t>(ids.back())));
    const Bytes stream = SavedStreamOf(c);
    // The stream's first four bytes, read little-endian, hold its own length.
    FUZZ_CHECK(stream.size() == size && (stream[0] | stream[1] << 8 | stream[2] << 16 |
                                         static_cast<std::uint32_t>(stream[3]) << 24) == size);
    return enOutcome::eChanged;
}

}  // namespace ZivirFuzz
