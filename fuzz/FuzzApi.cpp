// The whole public interface under one fuzzer: an input is a sequence of
// operations (FuzzApiScript.h) on two classifiers and two compiled colour
// tables, with in-range and hostile arguments, copies, assignments, saved
// streams loaded back truncated, grown, bit-flipped or written afresh from
// the input (NaN and huge means and thresholds, IDs without markers), and
// images of odd sizes, strides, masks and maps.
//
// After every operation:
// - a failed operation has changed nothing but the message (every getter,
//   the stream Save writes and the classes of probe pixels, taken from a copy
//   before and after). The one exception the interface documents: a
//   Classify (image) that fails after its checks (no pixel in the sample, a
//   kernel refusing a negative stride) clears the run statistics;
// - queries, Save, Compress and the TRAIN thresholds change nothing at all;
// - a map written by Classify (image) equals the single-pixel Classify of
//   each pixel (0 where the mask leaves it out), and nothing outside the
//   image's area of the map is written;
// - a table's map equals the map of the classifier it was compiled from, and
//   so do its lookups;
// - whatever Save writes loads back and saves again to the same bytes;
// - no crash, no sanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzApi.h"

namespace
{

using namespace ZivirFuzz;

// Each operation of the input language (FuzzApiScript.h), in code order.
struct tOperationEntry
{
    const char* Name;
    tOperation Run;
};

const tOperationEntry kOperations[kOpCount] = {
    {"Create", OpCreate},
    {"Destroy", OpDestroy},
    {"NewID", OpNewID},
    {"ResetID", OpResetID},
    {"RemoveID", OpRemoveID},
    {"RemoveAll", OpRemoveAll},
    {"ResetTeach", OpResetTeach},
    {"StartTeach", OpStartTeach},
    {"EndTeach", OpEndTeach},
    {"TeachPixel", OpTeachPixel},
    {"TeachImage", OpTeachImage},
    {"SetRun", OpSetRun},
    {"ThresholdQueries", OpThresholdQueries},
    {"Compress", OpCompress},
    {"Queries", OpQueries},
    {"ClassifyPixel", OpClassifyPixel},
    {"ClassifyImage", OpClassifyImage},
    {"Copy", OpCopy},
    {"Assign", OpAssign},
    {"SaveLoad", OpSaveLoad},
    {"LoadCrafted", OpLoadCrafted},
    {"Compile", OpCompile},
    {"TableClassify", OpTableClassify},
    {"TableMove", OpTableMove},
    {"AllowAssert", OpAllowAssert},
    {"StorageSize", OpStorageSize},
    {"LoadRaw", OpLoadRaw},
};

// ZIVIR_FUZZ_API_TRACE=1 prints each operation, its outcome and the
// message, to read what an input does.
const bool g_Trace = std::getenv("ZIVIR_FUZZ_API_TRACE") != nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CReader in(data, size);
    tWorld w;
    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step)
    {
        const std::uint8_t code = in.Byte();
        const int op = (code & 0x1F) % kOpCount;
        const int self = code >> 7;
        const int other = (code >> 6) & 1;
        *w.Before = *w.Cls[self];
        const enOutcome outcome = kOperations[op].Run(w, in, {self, other, (code & kVariant) != 0});
        if (g_Trace)
            std::fprintf(stderr, "%2d %-16s on %d (other %d, variant %d): outcome %d, \"%s\"\n",
                         step, kOperations[op].Name, self, other, (code & kVariant) != 0,
                         static_cast<int>(outcome), w.Cls[self]->GetLastErrorString());
        static const CSameState sameState;
        if (outcome == enOutcome::eChanged || sameState(*w.Before, *w.Cls[self]))
            continue;
        *w.Scratch = *w.Cls[self];
        const tSnapshot after = Snapshot(*w.Scratch);
        const tSnapshot before = Snapshot(*w.Before);
        FUZZ_CHECK(after.Rest == before.Rest);
        if (after.Run != before.Run)
        {
            *w.Scratch = *w.Cls[self];
            FUZZ_CHECK(outcome == enOutcome::eImageFailed && RunCleared(*w.Scratch));
        }
    }
    return 0;
}
