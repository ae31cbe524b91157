// Argument checks shared by the TRAIN and RUN threshold operations.
#ifndef ZIVIR_THRESHOLDCHECKS_H
#define ZIVIR_THRESHOLDCHECKS_H

namespace Zivir
{

// The checks in their order: the message of the first that fails, or null.
// Only the null-pointer message differs between TRAIN and RUN thresholds.
inline const char* ThresholdArgumentError(int colorID, const bool* colorIDUsed,
                                          const float* thresholds, const char* nullPointerMessage)
{
    if (colorID < 0 || colorID > 255)
        return "Color ID out of range of 0..255";
    if (!colorIDUsed[colorID])
        return "Unused color ID";
    if (thresholds == nullptr)
        return nullPointerMessage;
    return nullptr;
}

}  // namespace Zivir

#endif
