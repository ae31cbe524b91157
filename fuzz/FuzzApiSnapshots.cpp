/*
 * Turns a classifier's visible state into a tSnapshot, so that equal states compare equal. Getter
 * answers and the saved stream go into Rest, except the run record and run statistics, which go
 * into Run. SnapshotOf and SavedStreamOf work on a copy, because both end teaching and change the
 * message. CSameState compares two classifiers byte for byte, skipping the one word that holds the
 * message pointer. RunCleared tells whether the run statistics have been emptied.
 */
#include "FuzzApi.h"

#include <bit>
#include <cstring>

namespace ZivirFuzz
{

namespace
{

// The ok flag comes first, then each float's bit pattern, so NaNs compare equal and -0.0 differs
// from 0.0.
void PutFloats(std::string& out, bool ok, const float* values)
{
    PutValue(out, ok);
    for (int c = 0; c < 4; ++c)
        PutValue(out, std::bit_cast<std::uint32_t>(values[c]));
}

// The stream Save writes without a fresh GetStorageSize (so the stored
// size shows), teaching ended first; empty when the classifier cannot save
// (not created). c is a scratch copy: its teaching and message change.
Bytes SavedStream(Classifier& c)
{
    // Save may refuse while teaching is active, so teaching is ended first.
    if (c.GetTeachStatus() == CColorClassifier::eTeachActive)
        c.EndTeach();
    // One static buffer is reused on every call, and the result is a trimmed copy.
    static Bytes buffer(kMaxStream);
    const bool ok = c.Save(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (!ok && std::strcmp(c.GetLastErrorString(), kSizeMismatch) != 0)
        return {};
    const std::uint32_t highestID = buffer[kHighestIDAt] | (buffer[kHighestIDAt + 1] << 8);
    FUZZ_CHECK(highestID <= 255);
    return Bytes(buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(StreamSize(highestID)));
}

}  // namespace

void PutValue(std::string& out, std::int64_t value)
{
    // The eight bytes are written in host order; bools and ints widen to int64 first.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

Bytes SavedStreamOf(const Classifier& source)
{
    auto copy = std::make_unique<Classifier>(source);
    return SavedStream(*copy);
}

// Taken from a scratch copy, which it changes. The per-ID queries of IDs not
// in use all fail alike, so only ID 0 and the IDs in use are asked. Only a
// classifier that is not created needs the probes: its getters no longer
// show the tables that its single-pixel Classify still reads.
tSnapshot Snapshot(Classifier& c)
{
    tSnapshot s;
    bool channels[4] = {};
    c.GetChnsUsed(channels);
    const bool created = c.GetStatus() == CColorClassifier::eStatusCreated;
    for (std::int64_t v :
         {std::int64_t{c.GetStatus()}, std::int64_t{c.GetTeachStatus()},
          std::int64_t{c.GetColorSpace()}, std::int64_t{c.GetUseComponents()},
          std::int64_t{c.GetBitResolution()}, std::int64_t{c.GetClassifyMethod()},
          std::int64_t{c.CanTeach()}, std::int64_t{c.CanRun()}, std::int64_t{c.GetNumberOfColors()},
          std::int64_t{channels[0]}, std::int64_t{channels[1]}, std::int64_t{channels[2]},
          std::int64_t{channels[3]}, std::int64_t{c.GetRequiredByteAlignment()},
          std::int64_t{c.GetMaxColorClasses()}, std::int64_t{c.GetClassifierNameSize()},
          std::int64_t{c.GetClassifierVersion()}, std::int64_t{c.GetTrainThresholdCount()},
          std::int64_t{c.GetRunThresholdCount()}})
        PutValue(s.Rest, v);
    s.Rest += c.GetClassifierName();
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    // ID 0 is asked first, for the answer shared by IDs not in use.
    ids.insert(ids.begin(), 0);
    for (int id : ids)
    {
        std::uint32_t count = 0;
        float values[4] = {};
        PutValue(s.Rest, id);
        PutValue(s.Rest, c.GetLearnedPixelCount(id, count));
        PutValue(s.Rest, count);
        PutFloats(s.Rest, c.GetLearnedColorMean(id, values), values);
        PutFloats(s.Rest, c.GetLearnedColorVariance(id, values), values);
        // The values are zeroed, so a failing GetRunThreshold cannot carry the variance just
        // written into the snapshot.
        for (float& v : values)
            v = 0.0f;
        PutFloats(s.Rest, c.GetRunThreshold(id, values), values);
    }
    std::uint32_t runCount = 0;
    float values[4] = {};
    PutValue(s.Run, c.GetRunPixelCount(runCount));
    PutValue(s.Run, runCount);
    PutFloats(s.Run, c.GetRunColorMean(values), values);
    PutFloats(s.Run, c.GetRunColorVariance(values), values);

    const Bytes stream = SavedStream(c);
    if (!stream.empty())
    {
        const std::uint32_t highestID = stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8);
        // The run record follows the highestID + 1 ID records. The stream is split around it, so
        // Run alone holds the run state.
        const auto at = static_cast<std::ptrdiff_t>(kRecordsAt + kRecordBytes * (highestID + 1));
        const auto end = at + static_cast<std::ptrdiff_t>(kRecordBytes);
        s.Rest.append(stream.begin(), stream.begin() + at);
        s.Run.append(stream.begin() + at, stream.begin() + end);
        s.Rest.append(stream.begin() + end, stream.end());
    }
    if (!created)
    {
        for (std::uint32_t pixel : kProbes)
            PutValue(s.Rest, c.Classify(pixel));
    }
    return s;
}

tSnapshot SnapshotOf(const Classifier& source)
{
    auto copy = std::make_unique<Classifier>(source);
    return Snapshot(*copy);
}

// The message pointer's bytes are found once, from copies given different
// messages.
CSameState::CSameState()
{
    auto plain = std::make_unique<Classifier>();
    // Both objects start the same. Only other then gets messages, from calls that fail on null or
    // that ask for the message.
    auto other = std::make_unique<Classifier>(*plain);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(plain.get());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other.get());
    std::vector<bool> differ(sizeof(Classifier), false);
    const auto mark = [&]
    {
        for (std::size_t i = 0; i < sizeof(Classifier); ++i)
            differ[i] = differ[i] || a[i] != b[i];
    };
    other->GetChnsUsed(nullptr);
    // The differing bytes are collected after each call, so any byte that ever changed is marked.
    mark();
    other->GetRunColorMean(nullptr);
    mark();
    other->GetLastErrorString();
    mark();
    for (std::size_t i = 0; i < sizeof(Classifier); ++i)
    {
        if (differ[i])
            m_Skip.push_back(i / 8 * 8);
    }
    // One pointer, 8-byte aligned: one word to skip.
    FUZZ_CHECK(!m_Skip.empty() && m_Skip.front() == m_Skip.back());
}

bool CSameState::operator()(const Classifier& x, const Classifier& y) const
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&x);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&y);
    const std::size_t skip = m_Skip.front();
    // The comparison covers every byte except the eight at the skipped offset.
    return std::memcmp(a, b, skip) == 0 &&
           std::memcmp(a + skip + 8, b + skip + 8, sizeof(Classifier) - skip - 8) == 0;
}

bool RunCleared(Classifier& c)
{
    // The count starts at 1, so the getter must set it to 0. The mean and variance must then both
    // fail.
    std::uint32_t runCount = 1;
    float values[4];
    if (!c.GetRunPixelCount(runCount) || runCount != 0 || c.GetRunColorMean(values) ||
        c.GetRunColorVariance(values))
        return false;
    const Bytes stream = SavedStream(c);
    // A classifier that cannot save counts as cleared on the getters alone.
    if (stream.empty())
        return true;
    const std::uint32_t highestID = stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8);
    // Every byte of the saved run record must be zero.
    const std::size_t at = kRecordsAt + kRecordBytes * (highestID + 1);
    for (std::size_t i = at; i < at + kRecordBytes; ++i)
    {
        if (stream[i] != 0)
            return false;
    }
    return true;
}

}  // namespace ZivirFuzz
