// The colour-ID table, start and end of teaching, TRAIN thresholds, Compress.
#include <cstring>

#include "ColorRule.h"
#include "ThresholdChecks.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace
{

bool InRange(int colorID, int low) { return colorID >= low && colorID <= 255; }

}  // namespace

// Hands out the lowest free ID in 1..255 and marks it used at once. For example, with 1 and 2 in
// use and 3 freed, it returns 3. ID 0 is never handed out.
bool CZivirEvavaveredIvedor::GetNewColorID(int& colorID)
{
    if (!CanTeach())
    {
        m_LastErrorString = "Can't teach classifier, so can't add ColorID";
        return false;
    }
    for (int id = 1; id <= 255; ++id)
    {
        if (!m_ColorIDUsed[id])
        {
            m_ColorIDUsed[id] = true;
            colorID = id;
            return true;
        }
    }
    m_LastErrorString = "Out of ColorIDs";
    return false;
}

// InRange(colorID, 0) accepts 0..255. Only the statistics are cleared: the ID stays in use and
// keeps its thresholds.
bool CZivirEvavaveredIvedor::ResetColorID(int colorID)
{
    if (!InRange(colorID, 0))
    {
        m_LastErrorString = "ColorID out of range";
        return false;
    }
    std::memset(&m_ColorStats[colorID], 0, sizeof m_ColorStats[colorID]);  // gap bytes too
    return true;
}

bool CZivirEvavaveredIvedor::RemoveColorID(int colorID)
{
    if (!InRange(colorID, 0))
    {
        m_LastErrorString = "ColorID out of range";
        return false;
    }
    // Unlike ResetColorID, removal also zeroes the ID's thresholds and frees its flag.
    std::memset(&m_ColorStats[colorID], 0, sizeof m_ColorStats[colorID]);  // gap bytes too
    for (double& threshold : m_RunThresholds[colorID])
        threshold = 0.0;
    m_ColorIDUsed[colorID] = false;
    // Restored after the line above, so that removing ID 0 still leaves it reserved.
    m_ColorIDUsed[0] = true;
    return true;
}

// With false, this forgets only the learned statistics and keeps IDs and thresholds. With true, it
// also frees every ID except the reserved 0. It always succeeds.
bool CZivirEvavaveredIvedor::ResetTeach(bool removeColorIDs)
{
    std::memset(m_ColorStats, 0, sizeof m_ColorStats);
    if (removeColorIDs)
    {
        std::memset(m_ColorIDUsed, 0, sizeof m_ColorIDUsed);
        std::memset(m_RunThresholds, 0, sizeof m_RunThresholds);
        m_ColorIDUsed[0] = true;
    }
    return true;
}

bool CZivirEvavaveredIvedor::RemoveAllColorIDs() { return ResetTeach(true); }

int CZivirEvavaveredIvedor::GetNumberOfColors()
{
    int count = 0;
    // Only 1..255 are counted, so reserved ID 0 never adds to the total.
    for (int id = 1; id <= 255; ++id)
        count += m_ColorIDUsed[id] ? 1 : 0;
    return count;
}

void CZivirEvavaveredIvedor::GetColorIDs(std::vector<int>* colorIDs)
{
    if (colorIDs == nullptr)
        return;
    // The host's vector may need to grow, and no exception may cross the
    // interface. resize changes nothing when it throws.
    try
    {
        // The vector is sized to exactly the count, then filled with the used IDs in ascending
        // order.
        colorIDs->resize(static_cast<std::size_t>(GetNumberOfColors()));
    }
    catch (...)
    {
        m_LastErrorString = "No memory for the list of Color IDs";
        return;
    }
    std::size_t next = 0;
    for (int id = 1; id <= 255; ++id)
    {
        if (m_ColorIDUsed[id])
            (*colorIDs)[next++] = id;
    }
}

int CZivirEvavaveredIvedor::GetMaxColorIDIndex() const
{
    return Zivir::HighestUsedColorID(m_ColorIDUsed);
}

bool CZivirEvavaveredIvedor::IsUsed(int colorID) const
{
    return InRange(colorID, 0) && m_ColorIDUsed[colorID];
}

// While teaching is active, CanRun refuses, so EndTeach has to come before Classify.
bool CZivirEvavaveredIvedor::StartTeach()
{
    if (!CanTeach())
    {
        m_LastErrorString = "Can't teach classifier";
        return false;
    }
    m_TeachStatus = eTeachActive;
    return true;
}

bool CZivirEvavaveredIvedor::EndTeach()
{
    if (m_TeachStatus != eTeachActive)
    {
        m_LastErrorString = "Not actively teaching";
        return false;
    }
    m_TeachStatus = eTeachReady;
    return true;
}

// Changes nothing. It reports only whether both teaching and running are possible, and level is
// ignored.
bool CZivirEvavaveredIvedor::Compress(int /*level*/)
{
    if (!CanTeach() || !CanRun())
    {
        m_LastErrorString = "Classifier is not ready for compression";
        return false;
    }
    return true;
}

int CZivirEvavaveredIvedor::GetTrainThresholdCount() { return 0; }

// Only checks the arguments; nothing is stored.
bool CZivirEvavaveredIvedor::SetTrainThreshold(int colorID, float* thresholds)
{
    if (const char* error = Zivir::ThresholdArgumentError(colorID, m_ColorIDUsed, thresholds,
                                                          "NULL pointer for TRAIN thresholds"))
    {
        m_LastErrorString = error;
        return false;
    }
    return true;
}

bool CZivirEvavaveredIvedor::GetTrainThreshold(int colorID, float* thresholds)
{
    // Uses SetTrainThreshold's checks, then writes -1 into the first element only.
    if (!SetTrainThreshold(colorID, thresholds))
        return false;
    thresholds[0] = -1.0f;
    return true;
}
