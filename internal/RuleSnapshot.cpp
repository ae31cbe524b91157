// The classifier exports only its public operations, and those report means
// and thresholds as floats. The saved stream carries them as the doubles the
// rule compares, so the snapshot is read from a stream saved by a copy of the
// classifier. The one value the stream lacks, the channel-3 threshold, can
// only ever be set from a float (SetRunThreshold) or cleared to 0.0, so
// GetRunThreshold reports it exactly.
#include "ZivirShared/RuleSnapshot.h"

#include <memory>

#include "ZivirShared/StreamLayout.h"

namespace Zivir
{

using namespace Zivir::Stream;

bool TakeRuleSnapshot(const CZivirEvavaveredIvedor& classifier, tRuleSnapshot& snapshot,
                      const char** message)
{
    // The interface's queries are not const, and sizing the stream writes
    // the object: a copy keeps the host's classifier untouched.
    const auto copy = std::make_unique<CZivirEvavaveredIvedor>(classifier);
    if (!copy->CanRun())
    {
        *message = "Classifier is not ready to run";
        return false;
    }
    std::uint32_t size = 0;
    if (!copy->GetStorageSize(size, 0))
    {
        *message = copy->GetLastErrorString();
        return false;
    }
    std::vector<unsigned char> stream(size);
    if (!copy->Save(stream.data(), size))
    {
        *message = copy->GetLastErrorString();
        return false;
    }

    const std::uint32_t nameSize = GetU32(stream.data() + kNameSizeAt);
    const std::uint32_t highestID = GetU32(stream.data() + BlockAt(nameSize) + kHighestIDAt);
    const unsigned char* records = stream.data() + RecordsAt(nameSize);
    const unsigned char* rows = stream.data() + RowsAt(nameSize, highestID);

    snapshot.ColorSpace = copy->GetColorSpace();
    snapshot.UseComponents = copy->GetUseComponents();
    snapshot.BitResolution = copy->GetBitResolution();
    for (int c = 0; c < 4; ++c)
        snapshot.ChnUsed[c] = ((snapshot.UseComponents >> c) & 1u) != 0;
    snapshot.Channels = snapshot.ChnUsed[3] ? 4 : 3;
    snapshot.Colors.clear();
    for (std::uint32_t id = 1; id <= highestID; ++id)
    {
        const unsigned char* record = records + kRecordBytes * id;
        if (GetU32(record + kRecordCountAt) == 0)
            continue;
        tRuleColor color{static_cast<int>(id), {}, {}};
        for (int c = 0; c < 4; ++c)
            color.Mean[c] = GetF64(record + kRecordMeanAt + 8 * c);
        for (int c = 0; c < 3; ++c)
            color.Threshold[c] = GetF64(rows + kThresholdRowBytes * id + 8 * c);
        // An ID no longer in use has had its row cleared, so 0.0 is right
        // where GetRunThreshold refuses the ID.
        float thresholds[4] = {};
        color.Threshold[3] =
            copy->GetRunThreshold(color.ID, thresholds) ? static_cast<double>(thresholds[3]) : 0.0;
        snapshot.Colors.push_back(color);
    }
    return true;
}

}  // namespace Zivir
