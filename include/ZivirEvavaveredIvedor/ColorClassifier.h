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

// The host's interface to a colour classifier.
//
// A classifier is created (Create) for one colour space, the channels it
// looks at and the bits of each it keeps. Colour IDs 1..255 name its classes
// (GetNewColorID); ID 0 means "no colour". Between StartTeach and EndTeach,
// Teach and TeachPixel add example pixels to a class. Once a class holds
// taught pixels and teaching has ended, the classifier can run (CanRun):
// Classify gives each pixel the ID of its class. GetStorageSize, Save and
// Load carry a classifier through a byte stream.
//
// A pixel passed by value holds channel c in bits 8c..8c+7, as the four
// bytes of an image pixel read as a little-endian number.
//
// Errors: an operation that returns bool returns false when it fails, and
// GetLastErrorString then says why. No operation throws.
//
// Threads: a host never calls one object from two threads at once (queries
// included: an operation may record a message or run statistics); distinct
// objects may be used on different threads at the same time.
//
// The order of the virtual operations is the host's binary contract (vtable
// slot order): never reorder, insert or remove one.
class ZIVIR_API CColorClassifier
{
public:
    // Whether a classifier is created (GetStatus).
    enum enStatus : std::int32_t
    {
        eStatusNotCreated = 0,  // before Create and after Destroy
        eStatusCreated = 1      // after a successful Create or Load
    };

    // Where a classifier stands in teaching (GetTeachStatus).
    enum enTeach : std::int32_t
    {
        eTeachNotReady = 0,  // not created: nothing can be taught
        eTeachReady = 1,     // created, not teaching: it may teach, run and be saved
        eTeachActive = 2     // between StartTeach and EndTeach: it teaches, it cannot run
    };

    // The alignment, in bytes, that the classifier needs of the pixel rows
    // and buffers it is given; 1 means any address.
    /*  0 */ virtual int GetRequiredByteAlignment() = 0;
    // How many colour IDs the classifier has, ID 0 ("no colour") included.
    /*  1 */ virtual int GetMaxColorClasses() = 0;
    // The classifier's name: a constant, null-terminated string that its
    // saved stream carries and Load checks.
    /*  2 */ virtual const char* GetClassifierName() = 0;
    // Bytes of GetClassifierName, its terminating null included.
    /*  3 */ virtual int GetClassifierNameSize() = 0;
    // The classifier's version; Load takes only streams of the same version.
    /*  4 */ virtual int GetClassifierVersion() = 0;
    // Creates the classifier for images of colorSpace, looking at the
    // channels useComponents selects (bit c: channel c), each cut to its
    // bitResolution high bits, classifying by classifyMethod. Every class,
    // ID and threshold starts empty; the classifier is then created and
    // ready to teach. Fails when it is created already (Destroy first) or an
    // argument is out of range.
    /*  5 */ virtual bool Create(IMG_ATTR colorSpace, std::uint8_t useComponents, int bitResolution,
                                 int classifyMethod) = 0;
    // Whether the classifier is created.
    /*  6 */ virtual enStatus GetStatus() = 0;
    // Where the classifier stands in teaching.
    /*  7 */ virtual enTeach GetTeachStatus() = 0;
    // Whether IDs may be taken and, once StartTeach has run, pixels taught:
    // created, teaching ready or active.
    /*  8 */ virtual bool CanTeach() = 0;
    // Whether Classify (image) may run: created, not teaching, and at least
    // one class holds taught pixels.
    /*  9 */ virtual bool CanRun() = 0;
    // Returns the classifier to not created, so that Create (or Load) may
    // make it anew.
    /* 10 */ virtual bool Destroy() = 0;
    // Allows or forbids the classifier's own debugging assertions on the
    // colour data it is given; a classifier may ignore it.
    /* 11 */ virtual void AllowColorAssert(bool allow) = 0;
    // The message of the last failure: a constant, null-terminated string,
    // "" when there is none. Never null.
    /* 12 */ virtual const char* GetLastErrorString() = 0;
    // The colour space given to Create (or loaded).
    /* 13 */ virtual IMG_ATTR GetColorSpace() = 0;
    // The component selector given to Create (or loaded): bit c for channel c.
    /* 14 */ virtual std::uint8_t GetUseComponents() = 0;
    // The bit resolution given to Create (or loaded).
    /* 15 */ virtual int GetBitResolution() = 0;
    // The classify method given to Create (or loaded).
    /* 16 */ virtual int GetClassifyMethod() = 0;
    // Forgets what class colorID was taught; its ID stays in use.
    /* 17 */ virtual bool ResetColorID(int colorID) = 0;
    // Forgets what every class was taught; with removeColorIDs, frees every
    // ID and its thresholds too.
    /* 18 */ virtual bool ResetTeach(bool removeColorIDs) = 0;
    // Starts teaching: Teach and TeachPixel are accepted until EndTeach, and
    // the classifier can neither run nor be saved meanwhile. Fails when it
    // cannot teach (CanTeach).
    /* 19 */ virtual bool StartTeach() = 0;
    // Takes a free colour ID for a new class and puts it in colorID. Fails
    // when the classifier cannot teach or every ID is taken.
    /* 20 */ virtual bool GetNewColorID(int& colorID) = 0;
    // Adds the pixels of image to class colorID: all of them, or those its
    // mask selects. Fails, teaching nothing, unless teaching is active,
    // colorID is in use, the image is valid and in the classifier's colour
    // space.
    /* 21 */ virtual bool Teach(const tColorInterfaceImage* image, int colorID) = 0;
    // Adds one pixel to class colorID. Fails unless teaching is active and
    // colorID is in use.
    /* 22 */ virtual bool TeachPixel(std::uint32_t pixel, int colorID) = 0;
    // Ends teaching. Fails when teaching is not active.
    /* 23 */ virtual bool EndTeach() = 0;
    // Lets the classifier compact what it learned (level: how hard).
    /* 24 */ virtual bool Compress(int level) = 0;
    // How well the classifier separates its classes, or a negative value
    // when it does not measure it.
    /* 25 */ virtual float GetClassifierQuality() = 0;
    // Colour IDs in use, ID 0 not counted.
    /* 26 */ virtual int GetNumberOfColors() = 0;
    // Puts the number of pixels taught to class colorID in count.
    /* 27 */ virtual bool GetLearnedPixelCount(int colorID, std::uint32_t& count) = 0;
    // Writes the mean of class colorID's taught pixels into mean[0..3], one
    // value per channel.
    /* 28 */ virtual bool GetLearnedColorMean(int colorID, float* mean) = 0;
    // Writes the variance of class colorID's taught pixels into
    // variance[0..3], one value per channel.
    /* 29 */ virtual bool GetLearnedColorVariance(int colorID, float* variance) = 0;
    // The colour ID of one pixel, 0 for none.
    /* 30 */ virtual int Classify(std::uint32_t pixel) = 0;
    // Classifies image (its mask honoured): map, when given, receives one
    // colour ID per pixel (0 for none and where the mask leaves a pixel
    // out); overallClass, when given, receives the ID of the image's mean
    // colour. At least one must be given. Fails, writing nothing, unless
    // the classifier can run and the image and map are valid and match.
    /* 31 */ virtual bool Classify(const tColorInterfaceImage* image,
                                   const tMembershipMapImage* map, int* overallClass) = 0;
    // Puts in size the bytes Save needs and will write. A host calls it
    // before Save and allocates that much. reserved is for the classifier's
    // own use.
    /* 32 */ virtual bool GetStorageSize(std::uint32_t& size, std::uint32_t reserved) = 0;
    // Writes the classifier's stream into buffer[0..bufferSize). Fails when
    // the buffer is too small or the classifier cannot be saved (not
    // created, or teaching).
    /* 33 */ virtual bool Save(unsigned char* buffer, std::uint32_t bufferSize) = 0;
    // Replaces the classifier by the one a stream in buffer[0..bufferSize)
    // describes, created or not as it was saved. Fails on a stream that is
    // damaged, cut short, or saved by another classifier or version.
    /* 34 */ virtual bool Load(const unsigned char* buffer, std::uint32_t bufferSize) = 0;
    // Releases the classifier.
    /* 35 */ virtual ~CColorClassifier() = default;
};

#endif
