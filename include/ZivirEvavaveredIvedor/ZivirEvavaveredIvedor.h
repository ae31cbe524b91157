// CZivirEvavaveredIvedor: the colour classifier "Cuboid Thresold + Euclidian
// Distance". A pixel belongs to the nearest taught colour (Euclidean distance
// over the channels in play) among the colours whose per-channel distances all
// lie within that colour's RUN thresholds; 0 means no colour.
//
// Objects own no heap memory: every table is inline (about 36 KiB), so
// construction, copying and every reset work in place and never fail.
// Calls on one object must not overlap; distinct objects are independent.
//
// C++17; no dependency beyond the standard library.
#ifndef ZIVIREVAVAVEREDIVEDOR_ZIVIREVAVAVEREDIVEDOR_H
#define ZIVIREVAVAVEREDIVEDOR_ZIVIREVAVAVEREDIVEDOR_H

#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/Export.h"

// The classifier: each class is a box of RUN thresholds around the mean of
// its taught pixels, and a pixel goes to the nearest mean among the boxes
// that hold it (see the file's description).
//
// An operation that fails returns false and leaves its message for
// GetLastErrorString: a constant string, valid for the life of the
// process. A message stays until another failure
// replaces it or Create, Destroy or a successful Load clears it. Nothing
// throws.
//
// Threads: calls on one object must not overlap, whatever they are
// (queries record messages, both Classify operations record run
// statistics). Distinct objects share nothing and may be used on different
// threads at once; the library's only process-wide state is set when it is
// loaded.
class ZIVIR_API CZivirEvavaveredIvedor : public CColorClassifier
{
public:
    // Statistics of one colour class or of one classification run.
    struct tStatData
    {
        std::uint32_t PixelCount;  // pixels accumulated
        double Sum[4];             // per channel, sum of the values (bit-masked for a class)
        double SumSq[4];           // per channel, sum of their squares
        double Mean[4];            // per channel mean (a class: 0.0 for channels not in use)
    };

    // A classifier not created (GetStatus() == eStatusNotCreated).
    CZivirEvavaveredIvedor();
    // A copy of other in every respect, its last message included. Never
    // fails: the object holds no heap memory.
    CZivirEvavaveredIvedor(const CZivirEvavaveredIvedor& other);
    // Makes this object a copy of other, as the copy constructor does.
    CZivirEvavaveredIvedor& operator=(const CZivirEvavaveredIvedor& other);
    ~CZivirEvavaveredIvedor() override;

    // --- Constants and lifecycle ------------------------------------------

    // @copydoc CColorClassifier::GetRequiredByteAlignment
    // Here 1: pixels, masks and buffers may lie at any address.
    int GetRequiredByteAlignment() override;
    // @copydoc CColorClassifier::GetMaxColorClasses
    // Here 256: IDs 0..255.
    int GetMaxColorClasses() override;
    // @copydoc CColorClassifier::GetClassifierName
    // Here "Cuboid Thresold + Euclidian Distance", spelt so for good: every
    // saved stream holds it.
    const char* GetClassifierName() override;
    // @copydoc CColorClassifier::GetClassifierNameSize
    // Here 37.
    int GetClassifierNameSize() override;
    // @copydoc CColorClassifier::GetClassifierVersion
    // Here 2.
    int GetClassifierVersion() override;
    // @copydoc CColorClassifier::Create
    //
    // Colour space 1..4096, component selector 0..15, bit resolution 1..8,
    // method >= 0 (the rule is the same for every method). Fails with
    // "Cannot create again.  Call Destroy()", "Bad color space", "Bad
    // component selector", "Bad bit resolution" or "Bad method", changing
    // nothing. Success clears the last message.
    bool Create(IMG_ATTR colorSpace, std::uint8_t useComponents, int bitResolution,
                int classifyMethod) override;
    enStatus GetStatus() override;
    enTeach GetTeachStatus() override;
    bool CanTeach() override;
    bool CanRun() override;
    // @copydoc CColorClassifier::Destroy
    //
    // Always succeeds and clears the last message. The parameters read as
    // before Create (colour space IMG_ATTR_NONE, selector 0, resolution 0,
    // method -1); the taught statistics, IDs and thresholds stay in the
    // object until the next Create or Load clears them.
    bool Destroy() override;
    // @copydoc CColorClassifier::AllowColorAssert
    // This classifier asserts nothing: the flag is kept and has no effect.
    void AllowColorAssert(bool allow) override;
    // @copydoc CColorClassifier::GetLastErrorString
    const char* GetLastErrorString() override;
    // @copydoc CColorClassifier::GetColorSpace
    // IMG_ATTR_NONE when not created.
    IMG_ATTR GetColorSpace() override;
    // @copydoc CColorClassifier::GetUseComponents
    // 0 when not created.
    std::uint8_t GetUseComponents() override;
    // @copydoc CColorClassifier::GetBitResolution
    // 0 when not created.
    int GetBitResolution() override;
    // @copydoc CColorClassifier::GetClassifyMethod
    // -1 when not created.
    int GetClassifyMethod() override;

    // --- Colour IDs and teaching ------------------------------------------

    // @copydoc CColorClassifier::ResetColorID
    //
    // Any ID 0..255, in use or not, in any state; fails with "ColorID out of
    // range" otherwise. The ID's thresholds stay.
    bool ResetColorID(int colorID) override;
    // @copydoc CColorClassifier::ResetTeach
    //
    // Works in any state, leaves the teach status as it is and always
    // succeeds.
    bool ResetTeach(bool removeColorIDs) override;
    // @copydoc CColorClassifier::StartTeach
    //
    // Fails with "Can't teach classifier". Calling it while teaching is
    // active succeeds and changes nothing.
    bool StartTeach() override;
    // @copydoc CColorClassifier::GetNewColorID
    //
    // The lowest free ID of 1..255; teaching may be active. Fails with
    // "Can't teach classifier, so can't add ColorID" or "Out of ColorIDs",
    // colorID unchanged.
    bool GetNewColorID(int& colorID) override;
    // @copydoc CColorClassifier::Teach
    //
    // The class keeps the count, sums and mean of the pixels' values after
    // the bit mask. Fails, in this order, with "Can't teach classifier",
    // "Teaching is not active.  Call StartTeach() first", "Color ID out of
    // Range" (not 1..255), "Color ID is not in use", "NULL image or
    // statistics pointer", "No image pixels", "Bad image height or width",
    // "Bad stride" (fewer than 4 x Width bytes; a negative stride walks the
    // rows upward), "Classifier and input image color spaces are not the
    // same", then "No pixels in training set" when the class would still
    // hold no pixel. A class holds at most 4294967295 pixels: a call that
    // would teach it more fails with "Color ID would exceed 4294967295
    // taught pixels". Every failure changes nothing.
    bool Teach(const tColorInterfaceImage* image, int colorID) override;
    // @copydoc CColorClassifier::TeachPixel
    //
    // Fails with "Can't teach classifier", "Teaching is not active.  Call
    // StartTeach() first", "Invalid Color ID" (not 1..255), "Color ID is not
    // in use" or "Color ID would exceed 4294967295 taught pixels", changing
    // nothing.
    bool TeachPixel(std::uint32_t pixel, int colorID) override;
    // @copydoc CColorClassifier::EndTeach
    //
    // Fails with "Not actively teaching".
    bool EndTeach() override;
    // @copydoc CColorClassifier::Compress
    //
    // There is nothing to compact: succeeds, changing nothing, when the
    // classifier can teach and run (created, classes with taught pixels);
    // fails otherwise with "Classifier is not ready for compression". The
    // argument is ignored.
    bool Compress(int level) override;
    // @copydoc CColorClassifier::GetClassifierQuality
    // Here always -1.
    float GetClassifierQuality() override;
    // @copydoc CColorClassifier::GetNumberOfColors
    // An ID counts whether it holds taught pixels or not.
    int GetNumberOfColors() override;
    // @copydoc CColorClassifier::GetLearnedPixelCount
    //
    // count is set to 0 first. Fails with "Classifier not created or is
    // locked", "Invalid Color ID" (not 0..255) or "Unused Color ID" (ID 0
    // is always in use).
    bool GetLearnedPixelCount(int colorID, std::uint32_t& count) override;
    // @copydoc CColorClassifier::GetLearnedColorMean
    //
    // Channels not in use read -1. Fails with "NULL component pointer", then
    // (mean set to -1 throughout) with the failures of GetLearnedPixelCount
    // or "No pixels in this Color ID class".
    bool GetLearnedColorMean(int colorID, float* mean) override;
    // @copydoc CColorClassifier::GetLearnedColorVariance
    //
    // The population variance (sum of squares over the count, less the
    // squared mean), never negative; channels not in use read -1. Fails with
    // "NULL component pointer", then (variance set to -1 throughout) with
    // the failures of GetLearnedPixelCount or "No pixels in this ColorID".
    bool GetLearnedColorVariance(int colorID, float* variance) override;

    // --- Classification -----------------------------------------------------

    // @copydoc CColorClassifier::Classify(std::uint32_t)
    //
    // The nearest mean, over the channels in use, among the classes with
    // taught pixels whose RUN thresholds hold the pixel (after the bit
    // mask); ties go to the lower ID. It checks no state: before Create it
    // gives 0, and after Destroy it still answers from the tables the object
    // keeps. The run statistics become those of this one pixel.
    int Classify(std::uint32_t pixel) override;
    // Classifies image (its mask honoured): map, when given, receives one
    // colour ID per pixel (0 for none and where the mask leaves a pixel
    // out); overallClass, when given, receives the ID of the image's mean
    // colour. At least one must be given.
    //
    // Each map pixel gets what Classify (pixel) would give; row y of the map
    // starts at map->pData + y x map->Stride and receives image->Width IDs,
    // the rest of the map is left as it is. overallClass is the ID of the
    // pixel made of the truncated mean of each channel over the pixels the
    // mask selects (all when there is no mask); the run statistics become
    // those of these pixels' raw values (without overallClass they are
    // cleared). The work
    // keeps its tables on the stack, under 16 KiB, so that a host's worker
    // threads can run it.
    //
    // Fails, in this order, with "Classifier is not ready to run" (CanRun),
    // "No color pixels", "Bad image size" (under 1 x 1 or over 2^31 - 1
    // pixels), "Bad stride" (fewer than 4 x Width bytes), "Cannot work with
    // input image color space", "No output from classifier" (neither
    // output), "No membership map pixels", "Membership map too small for
    // image" (narrower, lower, or a stride below its width), and, for
    // overallClass with a mask that selects nothing, "No pixels in sample";
    // nothing is written then.
    bool Classify(const tColorInterfaceImage* image, const tMembershipMapImage* map,
                  int* overallClass) override;

    // --- Persistence --------------------------------------------------------

    // @copydoc CColorClassifier::GetStorageSize
    //
    // The size follows from the highest ID in use. size is set to 0 first;
    // fails with "Classifier has not been trained" (not created) or "Cannot
    // size storage when teaching is active". The second argument is not
    // used.
    bool GetStorageSize(std::uint32_t& size, std::uint32_t reserved) override;
    // @copydoc CColorClassifier::Save
    //
    // Writes at most bufferSize bytes; the object is not changed. Fails with
    // "NULL memory pointer", "Classifier has not been created", "Cannot save
    // when teaching is active" or "Buffer too small for saved classifier",
    // writing nothing. It writes the whole stream and then fails with "Saved
    // size does not match allocated size" when the stream's size differs
    // from the one GetStorageSize last gave (or a loaded stream recorded):
    // call GetStorageSize after the last change of the IDs in use. The stream does not
    // hold the channel-3 RUN thresholds: after Load they read 0.0.
    bool Save(unsigned char* buffer, std::uint32_t bufferSize) override;
    // @copydoc CColorClassifier::Load
    //
    // Reads at most bufferSize bytes, in any state (teaching included).
    // Fails, changing nothing, with "NULL memory pointer", "Buffer too small
    // for saved classifier" (the stream is cut), "Saved name size does not
    // match this classifier's name size", "Saved name does not match this
    // classifier's name", "Version numbers do not match", "Saved highest
    // Color ID out of range" or "Saved classifier parameters are not valid"
    // (values Create would refuse, or an unknown status). A whole, valid
    // stream whose own size field disagrees with its length is loaded and
    // then reported as false with no message. The channel-3 RUN thresholds
    // read 0.0 (see Save).
    bool Load(const unsigned char* buffer, std::uint32_t bufferSize) override;

    // --- Non-virtual operations -------------------------------------------

    // Frees colorID (0..255, in use or not): its taught pixels and
    // thresholds are cleared. ID 0 stays in use. Works in any state; fails
    // with "ColorID out of range".
    bool RemoveColorID(int colorID);
    // Frees every ID: ResetTeach(true). Always succeeds.
    bool RemoveAllColorIDs();
    // Resizes *colorIDs to the number of IDs in use and lists them ascending.
    // A null pointer does nothing. When the vector cannot grow (its
    // allocation throws), it is left as it was, the message becomes "No
    // memory for the list of Color IDs", and nothing is thrown: a size
    // other than GetNumberOfColors() tells.
    void GetColorIDs(std::vector<int>* colorIDs);
    // TRAIN thresholds per class: 0, this classifier has none.
    int GetTrainThresholdCount();
    // Checks its arguments and sets nothing (there are no TRAIN
    // thresholds). Fails with "Color ID out of range of 0..255", "Unused
    // color ID" or "NULL pointer for TRAIN thresholds".
    bool SetTrainThreshold(int colorID, float* thresholds);
    // The same checks as SetTrainThreshold; then thresholds[0] = -1 (none).
    bool GetTrainThreshold(int colorID, float* thresholds);
    // RUN thresholds per class: 4, one per channel position.
    int GetRunThresholdCount();
    // Sets the RUN thresholds of colorID, the half-widths of its box around
    // its mean: reads one float per channel in use, in channel order (no
    // gaps); channels not in use get 0. Works in any state. Fails with
    // "Color ID out of range of 0..255", "Unused color ID" or "NULL pointer
    // for RUN thresholds", changing nothing.
    bool SetRunThreshold(int colorID, float* thresholds);
    // Writes the RUN thresholds of colorID, four floats, one per channel
    // position (0 for channels not in use). Same failures as
    // SetRunThreshold.
    bool GetRunThreshold(int colorID, float* thresholds);
    // Pixels of the last run (Classify): 1 after Classify (pixel), the
    // sampled pixels after Classify (image) with overallClass, 0 after one
    // without or after Create; Load restores the saved run. Always
    // succeeds.
    bool GetRunPixelCount(std::uint32_t& count);
    // Writes the mean of the last run's pixels into mean[0..3] (-1 for
    // channels not in use). Fails with "NULL component pointer" or, mean set
    // to -1 throughout, "No pixels in this run".
    bool GetRunColorMean(float* mean);
    // Writes the population variance of the last run's pixels into
    // variance[0..3], never negative (-1 for channels not in use). Fails as
    // GetRunColorMean does.
    bool GetRunColorVariance(float* variance);
    // Writes four flags, channelsUsed[c] for whether channel c takes part
    // (all false before the first Create; Destroy keeps them). Fails with
    // "Array of channels used flags is NULL".
    bool GetChnsUsed(bool* channelsUsed);

private:
    void ComputeBitMasks();
    bool AddToStats(const tColorInterfaceImage* image, tStatData* stats);
    bool AddToStats(std::uint32_t pixel, tStatData* stats);
    int GetMaxColorIDIndex() const;
    bool IsUsed(int colorID) const;
    int ClassifyNoRunStats(std::uint32_t pixel) const;

    std::uint32_t m_StorageSize;
    std::int32_t m_ClassifierNameSize;
    const char* m_ClassifierName;
    std::int32_t m_ClassifierVersion;
    IMG_ATTR m_ColorSpace;
    std::uint8_t m_UseComponents;
    std::int32_t m_BitResolution;
    std::int32_t m_ClassifyMethod;
    enStatus m_Status;
    enTeach m_TeachStatus;
    tStatData m_ColorStats[256];
    tStatData m_RunStats;
    double m_RunThresholds[256][4];
    bool m_ColorIDUsed[256];
    bool m_AllowColorAssert;
    const char* m_LastErrorString;
    bool m_ChnUsed[4];
    std::uint32_t m_BitMask;
};

#endif
