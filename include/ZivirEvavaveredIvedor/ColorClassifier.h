// The host's abstract colour classifier interface and the descriptors of the
// images that cross it. A host drives any classifier through this header.
//
// C++17; no dependency beyond the standard library.
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORCLASSIFIER_H
#define ZIVIREVAVAVEREDIVEDOR_COLORCLASSIFIER_H

#include <cstdint>

#include "ZivirEvavaveredIvedor/Export.h"

// Colour space of an image: the host's 32-bit enumeration. The classifier
// gives its values no meaning: Create accepts 1..4096, and an image is
// accepted when its value equals the classifier's. Hosts use their own
// values, e.g. static_cast<IMG_ATTR>(1).
enum IMG_ATTR : std::int32_t
{
    IMG_ATTR_NONE = 0
};

// Input image: 4-byte pixels, channel c is byte c of a pixel (channel 0 is
// the first byte in memory). Pixel (x, y) is at pPixels + y * Stride + 4 * x,
// its mask byte at pMask + y * MaskStride + x. Strides may be negative.
struct tColorInterfaceImage
{
    const unsigned char* pPixels;  // first pixel of the first row
    std::int32_t Width;            // pixels per row
    std::int32_t Height;           // rows
    std::int32_t Stride;           // bytes from one row to the next
    IMG_ATTR ColorSpace;           // colour space of the pixels
    const unsigned char* pMask;    // optional; a nonzero byte selects the pixel
    std::int32_t MaskStride;       // bytes from one mask row to the next
};

// Output membership map: one colour ID (0 = none) per pixel.
struct tMembershipMapImage
{
    unsigned char* pData;  // first byte of the first row
    std::int32_t Width;    // bytes per row that hold pixels
    std::int32_t Height;   // rows
    std::int32_t Stride;   // bytes from one row to the next
};

// The interface. The order of the virtual operations is the host's binary
// contract (vtable slot order): never reorder, insert or remove one.
class ZIVIR_API CColorClassifier
{
public:
    enum enStatus : std::int32_t
    {
        eStatusNotCreated = 0,
        eStatusCreated = 1
    };

    enum enTeach : std::int32_t
    {
        eTeachNotReady = 0,
        eTeachReady = 1,
        eTeachActive = 2
    };

    /*  0 */ virtual int GetRequiredByteAlignment() = 0;
    /*  1 */ virtual int GetMaxColorClasses() = 0;
    /*  2 */ virtual const char* GetClassifierName() = 0;
    /*  3 */ virtual int GetClassifierNameSize() = 0;
    /*  4 */ virtual int GetClassifierVersion() = 0;
    /*  5 */ virtual bool Create(IMG_ATTR colorSpace, std::uint8_t useComponents, int bitResolution,
                                 int classifyMethod) = 0;
    /*  6 */ virtual enStatus GetStatus() = 0;
    /*  7 */ virtual enTeach GetTeachStatus() = 0;
    /*  8 */ virtual bool CanTeach() = 0;
    /*  9 */ virtual bool CanRun() = 0;
    /* 10 */ virtual bool Destroy() = 0;
    /* 11 */ virtual void AllowColorAssert(bool allow) = 0;
    /* 12 */ virtual const char* GetLastErrorString() = 0;
    /* 13 */ virtual IMG_ATTR GetColorSpace() = 0;
    /* 14 */ virtual std::uint8_t GetUseComponents() = 0;
    /* 15 */ virtual int GetBitResolution() = 0;
    /* 16 */ virtual int GetClassifyMethod() = 0;
    /* 17 */ virtual bool ResetColorID(int colorID) = 0;
    /* 18 */ virtual bool ResetTeach(bool removeColorIDs) = 0;
    /* 19 */ virtual bool StartTeach() = 0;
    /* 20 */ virtual bool GetNewColorID(int& colorID) = 0;
    /* 21 */ virtual bool Teach(const tColorInterfaceImage* image, int colorID) = 0;
    /* 22 */ virtual bool TeachPixel(std::uint32_t pixel, int colorID) = 0;
    /* 23 */ virtual bool EndTeach() = 0;
    /* 24 */ virtual bool Compress(int level) = 0;
    /* 25 */ virtual float GetClassifierQuality() = 0;
    /* 26 */ virtual int GetNumberOfColors() = 0;
    /* 27 */ virtual bool GetLearnedPixelCount(int colorID, std::uint32_t& count) = 0;
    /* 28 */ virtual bool GetLearnedColorMean(int colorID, float* mean) = 0;
    /* 29 */ virtual bool GetLearnedColorVariance(int colorID, float* variance) = 0;
    /* 30 */ virtual int Classify(std::uint32_t pixel) = 0;
    /* 31 */ virtual bool Classify(const tColorInterfaceImage* image,
                                   const tMembershipMapImage* map, int* overallClass) = 0;
    /* 32 */ virtual bool GetStorageSize(std::uint32_t& size, std::uint32_t reserved) = 0;
    /* 33 */ virtual bool Save(unsigned char* buffer, std::uint32_t bufferSize) = 0;
    /* 34 */ virtual bool Load(const unsigned char* buffer, std::uint32_t bufferSize) = 0;
    /* 35 */ virtual ~CColorClassifier() = default;
};

#endif
