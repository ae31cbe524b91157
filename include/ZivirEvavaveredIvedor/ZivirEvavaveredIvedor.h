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

class ZIVIR_API CZivirEvavaveredIvedor : public CColorClassifier
{
public:
    // Statistics of one colour class or of one classification run.
    struct tStatData
    {
        std::uint32_t PixelCount;  // pixels accumulated
        double Sum[4];             // per channel, sum of the masked channel values
        double SumSq[4];           // per channel, sum of their squares
        double Mean[4];            // per channel mean (0.0 for channels not in use)
    };

    CZivirEvavaveredIvedor();
    CZivirEvavaveredIvedor(const CZivirEvavaveredIvedor& other);
    CZivirEvavaveredIvedor& operator=(const CZivirEvavaveredIvedor& other);
    ~CZivirEvavaveredIvedor() override;

    // --- Constants and lifecycle ------------------------------------------
    int GetRequiredByteAlignment() override;
    int GetMaxColorClasses() override;
    const char* GetClassifierName() override;
    int GetClassifierNameSize() override;
    int GetClassifierVersion() override;
    // Colour space 1..4096, component selector 0..15 (bit c: channel c takes
    // part), bit resolution 1..8 (high bits kept per channel), method >= 0.
    bool Create(IMG_ATTR colorSpace, std::uint8_t useComponents, int bitResolution,
                int classifyMethod) override;
    enStatus GetStatus() override;
    enTeach GetTeachStatus() override;
    bool CanTeach() override;
    bool CanRun() override;
    bool Destroy() override;
    void AllowColorAssert(bool allow) override;
    // Message of the last failure; "" when there is none. Never null.
    const char* GetLastErrorString() override;
    IMG_ATTR GetColorSpace() override;
    std::uint8_t GetUseComponents() override;
    int GetBitResolution() override;
    int GetClassifyMethod() override;

    // --- Colour IDs and teaching ------------------------------------------
    bool ResetColorID(int colorID) override;
    bool ResetTeach(bool removeColorIDs) override;
    bool StartTeach() override;
    bool GetNewColorID(int& colorID) override;
    // A class holds at most 4294967295 pixels: a call that would teach it
    // more fails with "Color ID would exceed 4294967295 taught pixels" and
    // changes nothing.
    bool Teach(const tColorInterfaceImage* image, int colorID) override;
    bool TeachPixel(std::uint32_t pixel, int colorID) override;
    bool EndTeach() override;
    // Succeeds, changing nothing, when the classifier is ready with taught
    // pixels; the argument is ignored.
    bool Compress(int level) override;
    float GetClassifierQuality() override;
    int GetNumberOfColors() override;
    bool GetLearnedPixelCount(int colorID, std::uint32_t& count) override;
    bool GetLearnedColorMean(int colorID, float* mean) override;
    bool GetLearnedColorVariance(int colorID, float* variance) override;

    // --- Classification -----------------------------------------------------
    // Classify (image) keeps its tables on the stack, under 16 KiB, so that a
    // host's worker threads can run it.
    int Classify(std::uint32_t pixel) override;
    bool Classify(const tColorInterfaceImage* image, const tMembershipMapImage* map,
                  int* overallClass) override;

    // --- Persistence --------------------------------------------------------
    // The stream does not hold the channel-3 RUN thresholds: after Load they
    // read 0.0. Save leaves the object unchanged. Save writes at most
    // bufferSize bytes and Load reads at most bufferSize bytes; a shorter
    // buffer fails with "Buffer too small for saved classifier", and Load
    // changes nothing unless the whole stream is valid. The second argument
    // of GetStorageSize is not used.
    bool GetStorageSize(std::uint32_t& size, std::uint32_t reserved) override;
    bool Save(unsigned char* buffer, std::uint32_t bufferSize) override;
    bool Load(const unsigned char* buffer, std::uint32_t bufferSize) override;

    // --- Non-virtual operations -------------------------------------------
    bool RemoveColorID(int colorID);
    bool RemoveAllColorIDs();
    // Resizes *colorIDs to the number of IDs in use and lists them ascending.
    // A null pointer does nothing. When the vector cannot grow (its
    // allocation throws), it is left as it was, the message becomes "No
    // memory for the list of Color IDs", and nothing is thrown: a size
    // other than GetNumberOfColors() tells.
    void GetColorIDs(std::vector<int>* colorIDs);
    int GetTrainThresholdCount();
    bool SetTrainThreshold(int colorID, float* thresholds);
    bool GetTrainThreshold(int colorID, float* thresholds);
    int GetRunThresholdCount();
    // Reads one float per channel in use, in channel order (no gaps).
    bool SetRunThreshold(int colorID, float* thresholds);
    // Writes four floats, one per channel position.
    bool GetRunThreshold(int colorID, float* thresholds);
    bool GetRunPixelCount(std::uint32_t& count);
    bool GetRunColorMean(float* mean);
    bool GetRunColorVariance(float* variance);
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
