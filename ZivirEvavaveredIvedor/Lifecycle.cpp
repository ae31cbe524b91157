// Construction, copying, Create/Destroy, readiness tests and constants.
#include <cstring>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace
{

// GetClassifierNameSize reports sizeof this array, which counts the terminating NUL.
const char kClassifierName[] = "Cuboid Thresold + Euclidian Distance";
constexpr std::int32_t kClassifierVersion = 2;

// Resolution r keeps the r high bits of a channel byte.
constexpr std::uint32_t kBitResolutionMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0,
                                                 0xF8, 0xFC, 0xFE, 0xFF};

}  // namespace

// Starts not created and unable to teach, with empty tables.
CZivirEvavaveredIvedor::CZivirEvavaveredIvedor()
    : m_StorageSize(0),
      m_ClassifierNameSize(static_cast<std::int32_t>(sizeof kClassifierName)),
      m_ClassifierName(kClassifierName),
      m_ClassifierVersion(kClassifierVersion),
      m_ColorSpace(IMG_ATTR_NONE),
      m_UseComponents(0),
      m_BitResolution(0),
      m_ClassifyMethod(-1),
      m_Status(eStatusNotCreated),
      m_TeachStatus(eTeachNotReady),
      m_ColorStats{},
      m_RunStats{},
      m_RunThresholds{},
      m_ColorIDUsed{},
      m_AllowColorAssert(true),
      m_LastErrorString(nullptr),
      m_ChnUsed{},  // not derived before the first Create: no channel
      m_BitMask(0)
{
    // ID 0 is reserved: it is flagged as used here and again after every Create or full reset.
    m_ColorIDUsed[0] = true;
}

// The defaulted copy duplicates every table member by member. The name pointer still refers to the
// same static string.
CZivirEvavaveredIvedor::CZivirEvavaveredIvedor(const CZivirEvavaveredIvedor& other) = default;

CZivirEvavaveredIvedor& CZivirEvavaveredIvedor::operator=(const CZivirEvavaveredIvedor& other) =
    default;

CZivirEvavaveredIvedor::~CZivirEvavaveredIvedor() = default;

int CZivirEvavaveredIvedor::GetRequiredByteAlignment() { return 1; }

int CZivirEvavaveredIvedor::GetMaxColorClasses() { return 256; }

const char* CZivirEvavaveredIvedor::GetClassifierName() { return m_ClassifierName; }

int CZivirEvavaveredIvedor::GetClassifierNameSize() { return m_ClassifierNameSize; }

int CZivirEvavaveredIvedor::GetClassifierVersion() { return m_ClassifierVersion; }

float CZivirEvavaveredIvedor::GetClassifierQuality() { return -1.0f; }

// Works only from the not-created state. All arguments are checked before any field changes, so a
// refused call leaves the object as it was.
bool CZivirEvavaveredIvedor::Create(IMG_ATTR colorSpace, std::uint8_t useComponents,
                                    int bitResolution, int classifyMethod)
{
    if (m_Status != eStatusNotCreated)
    {
        m_LastErrorString = "Cannot create again.  Call Destroy()";
        return false;
    }
    if (colorSpace < 1 || colorSpace > 4096)
    {
        m_LastErrorString = "Bad color space";
        return false;
    }
    // Bit c selects channel c, so 5 (binary 0101) selects channels 0 and 2.
    if (useComponents > 15)
    {
        m_LastErrorString = "Bad component selector";
        return false;
    }
    if (bitResolution < 1 || bitResolution > 8)
    {
        m_LastErrorString = "Bad bit resolution";
        return false;
    }
    if (classifyMethod < 0)
    {
        m_LastErrorString = "Bad method";
        return false;
    }

    m_ColorSpace = colorSpace;
    m_UseComponents = useComponents;
    m_BitResolution = bitResolution;
    m_ClassifyMethod = classifyMethod;
    // Must follow the assignments above, because it reads m_UseComponents and m_BitResolution.
    ComputeBitMasks();
    std::memset(m_ColorStats, 0, sizeof m_ColorStats);
    std::memset(&m_RunStats, 0, sizeof m_RunStats);
    std::memset(m_RunThresholds, 0, sizeof m_RunThresholds);
    std::memset(m_ColorIDUsed, 0, sizeof m_ColorIDUsed);
    m_ColorIDUsed[0] = true;
    m_LastErrorString = nullptr;
    m_Status = eStatusCreated;
    // Teaching is ready, so CanTeach holds straight after Create.
    m_TeachStatus = eTeachReady;
    return true;
}

// For example, resolution 3 with components 5 gives a channel mask of 0xE0 on channels 0 and 2, so
// m_BitMask is 0x00E000E0.
void CZivirEvavaveredIvedor::ComputeBitMasks()
{
    const std::uint32_t channelMask = kBitResolutionMask[m_BitResolution];
    m_BitMask = 0;
    for (int c = 0; c < 4; ++c)
    {
        m_ChnUsed[c] = ((m_UseComponents >> c) & 1u) != 0;
        if (m_ChnUsed[c])
            m_BitMask |= channelMask << (8 * c);
    }
}

CColorClassifier::enStatus CZivirEvavaveredIvedor::GetStatus() { return m_Status; }

CColorClassifier::enTeach CZivirEvavaveredIvedor::GetTeachStatus() { return m_TeachStatus; }

// Active teaching counts as able to teach; only the not-ready state and a missing Create refuse.
bool CZivirEvavaveredIvedor::CanTeach()
{
    return m_Status == eStatusCreated && m_TeachStatus != eTeachNotReady;
}

// Running also needs at least one record, of all 256, with learned pixels.
bool CZivirEvavaveredIvedor::CanRun()
{
    if (m_Status == eStatusNotCreated || m_TeachStatus == eTeachActive)
        return false;
    for (const tStatData& stats : m_ColorStats)
    {
        if (stats.PixelCount != 0)
            return true;
    }
    return false;
}

bool CZivirEvavaveredIvedor::Destroy()
{
    // Learned tables, flags and bit mask stay until the next Create.
    m_ClassifyMethod = -1;
    m_ColorSpace = IMG_ATTR_NONE;
    m_UseComponents = 0;
    m_BitResolution = 0;
    m_StorageSize = 0;
    m_Status = eStatusNotCreated;
    m_TeachStatus = eTeachNotReady;
    m_LastErrorString = nullptr;
    // Always succeeds, even without a prior Create, and Create may then be called again.
    return true;
}

void CZivirEvavaveredIvedor::AllowColorAssert(bool allow) { m_AllowColorAssert = allow; }

// Never returns null. The text is whatever literal the last failing call stored, kept until Create
// or Destroy clears it.
const char* CZivirEvavaveredIvedor::GetLastErrorString()
{
    if (m_LastErrorString == nullptr)
        m_LastErrorString = "";
    return m_LastErrorString;
}

IMG_ATTR CZivirEvavaveredIvedor::GetColorSpace() { return m_ColorSpace; }

std::uint8_t CZivirEvavaveredIvedor::GetUseComponents() { return m_UseComponents; }

int CZivirEvavaveredIvedor::GetBitResolution() { return m_BitResolution; }

int CZivirEvavaveredIvedor::GetClassifyMethod() { return m_ClassifyMethod; }

bool CZivirEvavaveredIvedor::GetChnsUsed(bool* channelsUsed)
{
    if (channelsUsed == nullptr)
    {
        m_LastErrorString = "Array of channels used flags is NULL";
        return false;
    }
    // The caller's array must hold at least four flags.
    for (int c = 0; c < 4; ++c)
        channelsUsed[c] = m_ChnUsed[c];
    return true;
}
