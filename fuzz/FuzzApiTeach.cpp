/*
 * Each operation takes the classifier at w.Cls[target.Self], reads its arguments from the input
 * and makes one teach or threshold call. Teach and set calls report through Failed, reset always
 * counts as a change, and the queries count as pure. target.Variant swaps each buffer for nullptr.
 */
#include "FuzzApi.h"

namespace ZivirFuzz
{

enOutcome OpResetTeach(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    // The low bit of one byte chooses the flag, and either choice must succeed.
    FUZZ_CHECK(c.ResetTeach((in.Byte() & 1) != 0));
    return enOutcome::eChanged;
}

enOutcome OpStartTeach(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    return Failed(c.StartTeach());
}

enOutcome OpEndTeach(tWorld& w, CReader& /*in*/, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    return Failed(c.EndTeach());
}

enOutcome OpTeachPixel(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int id = ReadID(in);
    return Failed(c.TeachPixel(in.U32(), id));
}

enOutcome OpTeachImage(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int id = ReadID(in);
    const tImage img = ReadImage(in, c, c.GetColorSpace(), true);
    return Failed(c.Teach(img.Ptr(), id));
}

enOutcome OpSetRun(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int id = ReadID(in);
    bool used[4] = {};
    c.GetChnsUsed(used);
    // count is the number of used channels, 0 to 4.
    const int count = used[0] + used[1] + used[2] + used[3];
    // Exactly as many floats as the call may read.
    auto thresholds = std::make_unique<float[]>(static_cast<std::size_t>(count));
    // Four floats are read whatever count is, so the bytes consumed do not depend on the channel
    // set. Only the first count are stored.
    for (int i = 0; i < 4; ++i)
    {
        const float t = ReadFloatThreshold(in);
        if (i < count)
            thresholds[static_cast<std::size_t>(i)] = t;
    }
    return Failed(c.SetRunThreshold(id, target.Variant ? nullptr : thresholds.get()));
}

enOutcome OpThresholdQueries(tWorld& w, CReader& in, const tTarget& target)
{
    Classifier& c = *w.Cls[target.Self];
    const int id = ReadID(in);
    auto run = std::make_unique<float[]>(4);
    auto train = std::make_unique<float[]>(1);
    c.GetRunThreshold(id, target.Variant ? nullptr : run.get());
    c.GetTrainThreshold(id, target.Variant ? nullptr : train.get());
    c.SetTrainThreshold(id, target.Variant ? nullptr : train.get());
    // The buffers above match these counts: four run floats, and a train buffer although the train
    // count must be 0.
    FUZZ_CHECK(c.GetTrainThresholdCount() == 0 && c.GetRunThresholdCount() == 4);
    return enOutcome::ePure;
}

}  // namespace ZivirFuzz
