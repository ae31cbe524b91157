// CColorModel: teaching, the neighbour rule's parameters, class names and
// the model's answer for one colour.
#include "ZivirEvavaveredIvedor/ColorModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "NeighbourVote.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirShared/ImageChecks.h"

namespace Zivir
{

namespace
{

// Sets the message when one is asked for and returns false, so callers can write return Fail(...).
bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

bool Succeed(const char** message)
{
    // An empty string, not null, so a caller can always print *message after a call.
    if (message != nullptr)
        *message = "";
    return true;
}

bool KnownSpace(enColorSpace space)
{
    // The only spaces a model accepts. The constructor falls back to Lab for any other.
    return space == enColorSpace::eRgb || space == enColorSpace::eLab ||
           space == enColorSpace::eHsv || space == enColorSpace::eChroma;
}

std::uint32_t PixelAt(const tColorInterfaceImage& image, std::int32_t x, std::int32_t y)
{
    // Four bytes per pixel, of which the first three are packed low to high and the fourth is
    // ignored. ptrdiff_t keeps y * Stride from overflowing int.
    const unsigned char* p = image.pPixels + std::ptrdiff_t{y} * image.Stride + 4 * x;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16;
}

// A pixel count as a model keeps it: at most 2^32 - 1 (the vote reads at
// most 64 of them).
std::uint32_t SaturatedCount(std::uint64_t pixels)
{
    // For example, 5e9 pixels of one colour are stored as 4294967295.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pixels, 0xFFFFFFFFu));
}

bool Selected(const tColorInterfaceImage& image, std::int32_t x, std::int32_t y)
{
    // With no mask every pixel is selected. Otherwise a nonzero mask byte selects its pixel.
    return image.pMask == nullptr || image.pMask[std::ptrdiff_t{y} * image.MaskStride + x] != 0;
}

}  // namespace

// The hue shift is kept only for HSV and reduced to its low 8 bits, so 260 becomes 4. An infinite
// gate means no distance limit.
CColorModel::CColorModel(enColorSpace space, int hueShift)
    : m_Space(KnownSpace(space) ? space : enColorSpace::eLab),
      m_HueShift(m_Space == enColorSpace::eHsv ? hueShift & 0xFF : 0),
      m_Gate(std::numeric_limits<double>::infinity())
{
}

bool CColorModel::SetNeighbours(int k, int votes, double gate, const char** message)
{
    if (k < 1 || k > kMaxNeighbours)
        return Fail(message, "Neighbour count must be 1..64");
    if (votes < 1 || votes > k)
        return Fail(message, "Vote threshold must be 1..k");
    // Written as !(gate > 0) so that NaN is refused too. Infinity passes and means no gate.
    if (!(gate > 0.0))
        return Fail(message, "Distance gate must be above 0 (or infinite for none)");
    // All three values are set together, and only after every check has passed.
    m_K = k;
    m_Votes = votes;
    m_Gate = gate;
    return Succeed(message);
}

bool CColorModel::TeachPixels(const std::uint32_t* pixels, std::size_t count, int classId,
                              const char** message)
{
    if (classId < 0 || classId > 255)
        return Fail(message, "Class ID must be 0..255");
    // A count of 0 with null pixels is accepted and teaches nothing.
    if (count != 0 && pixels == nullptr)
        return Fail(message, "No pixels to teach");
    try
    {
        // Distinct RGB values first, with their pixel counts: a taught area
        // holds far fewer colours than pixels, and each is converted once.
        std::vector<std::uint32_t> rgb(pixels, pixels + count);
        for (std::uint32_t& p : rgb)
            p &= 0xFFFFFFu;
        std::sort(rgb.begin(), rgb.end());
        // The class goes in the top byte and the converted colour in the low 24 bits. One colour
        // taught to two classes gives two entries, and ascending order sorts by class first.
        const auto tag = static_cast<std::uint32_t>(classId) << 24;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> taught;  // (colour, pixels)
        for (std::size_t i = 0; i < rgb.size();)
        {
            std::size_t end = i + 1;
            while (end < rgb.size() && rgb[end] == rgb[i])
                ++end;
            // Two RGB values may convert to the same model colour. The second sort and the merge
            // below add their counts.
            taught.push_back({(ConvertPixel(rgb[i], m_Space, m_HueShift) & 0xFFFFFFu) | tag,
                              SaturatedCount(end - i)});
            i = end;
        }
        std::sort(taught.begin(), taught.end());
        std::vector<std::uint32_t> colors, counts;
        colors.reserve(m_Colors.size() + taught.size());
        counts.reserve(m_Colors.size() + taught.size());
        // Both lists ascending: merged, equal colours adding their pixels.
        std::size_t a = 0, b = 0;
        while (a < m_Colors.size() || b < taught.size())
        {
            // Four cases: keep a model entry; add taught pixels to an equal colour just appended
            // (converted duplicates); add a model and a taught count of the same colour; or append
            // a new taught colour.
            if (b == taught.size() || (a < m_Colors.size() && m_Colors[a] < taught[b].first))
            {
                colors.push_back(m_Colors[a]);
                counts.push_back(m_Counts[a++]);
            }
            else if (!colors.empty() && colors.back() == taught[b].first)
                counts.back() = SaturatedCount(std::uint64_t{counts.back()} + taught[b++].second);
            else if (a < m_Colors.size() && m_Colors[a] == taught[b].first)
            {
                colors.push_back(m_Colors[a]);
                counts.push_back(SaturatedCount(std::uint64_t{m_Counts[a++]} + taught[b++].second));
            }
            else
            {
                colors.push_back(taught[b].first);
                counts.push_back(taught[b++].second);
            }
        }
        // Checked after merging, so a refused call leaves the model unchanged.
        if (colors.size() > kMaxColors)
            return Fail(message, "Model would hold more than 2^20 distinct taught colours");
        m_Colors = std::move(colors);
        m_Counts = std::move(counts);
        return Succeed(message);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the taught colours");
    }
}

bool CColorModel::TeachImage(const tColorInterfaceImage* image, int classId, const char** message)
{
    if (const char* failure = CheckImage(image, enPixelCount::eInt32))
        return Fail(message, failure);
    try
    {
        std::vector<std::uint32_t> pixels;
        // Row by row, the selected pixels are gathered and then taught in a single call.
        for (std::int32_t y = 0; y < image->Height; ++y)
            for (std::int32_t x = 0; x < image->Width; ++x)
                if (Selected(*image, x, y))
                    pixels.push_back(PixelAt(*image, x, y));
        return TeachPixels(pixels.data(), pixels.size(), classId, message);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the taught colours");
    }
}

bool CColorModel::TeachLabels(const tColorInterfaceImage* image, const tMembershipMapImage* labels,
                              const char** message)
{
    if (const char* failure = CheckImage(image, enPixelCount::eInt32))
        return Fail(message, failure);
    // The label map holds one byte per pixel and must cover the whole image.
    if (labels == nullptr || labels->pData == nullptr || labels->Width < image->Width ||
        labels->Height < image->Height || labels->Stride < labels->Width)
        return Fail(message, "Label map too small for image");
    try
    {
        // One pixel list per label value. Label 0 is skipped as unlabelled.
        std::vector<std::uint32_t> byClass[256];
        for (std::int32_t y = 0; y < image->Height; ++y)
        {
            const unsigned char* row = labels->pData + std::ptrdiff_t{y} * labels->Stride;
            for (std::int32_t x = 0; x < image->Width; ++x)
                if (row[x] != 0 && Selected(*image, x, y))
                    byClass[row[x]].push_back(PixelAt(*image, x, y));
        }
        // Teaching goes into a copy, so a class that fails leaves the model as it was. Classes are
        // taught in ascending ID.
        CColorModel taught = *this;
        for (int id = 1; id < 256; ++id)
            if (!byClass[id].empty() &&
                !taught.TeachPixels(byClass[id].data(), byClass[id].size(), id, message))
                return false;
        *this = std::move(taught);
        return Succeed(message);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the taught colours");
    }
}

void CColorModel::Clear() noexcept
{
    // Names go too. The space, hue shift and neighbour parameters stay.
    m_Colors.clear();
    m_Counts.clear();
    m_Names.clear();
}

int CColorModel::GetHighestClass() const noexcept
{
    // Entries are sorted with the class in the top byte, so the last entry holds the highest
    // class. An empty model gives 0.
    return m_Colors.empty() ? 0 : static_cast<int>(m_Colors.back() >> 24);
}

bool CColorModel::SetClassName(int classId, const std::string& name, const char** message)
{
    if (classId < 0 || classId > 255)
        return Fail(message, "Class ID must be 0..255");
    // An empty name is allowed and removes the class's name.
    if (!name.empty() && !CheckClassName(name))
        return Fail(message, "Class name must be 1..64 bytes of UTF-8 without control characters");
    try
    {
        if (static_cast<std::size_t>(classId) >= m_Names.size())
        {
            // Removing a name that lies beyond the list changes nothing.
            if (name.empty())
                return Succeed(message);
            m_Names.resize(static_cast<std::size_t>(classId) + 1);
        }
        m_Names[static_cast<std::size_t>(classId)] = name;
        // Trailing empty names are trimmed, so the list ends at the highest named class.
        while (!m_Names.empty() && m_Names.back().empty())
            m_Names.pop_back();
        return Succeed(message);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the class name");
    }
}

std::string CColorModel::GetClassName(int classId) const
{
    // An unnamed or out-of-range ID gives an empty string.
    if (classId < 0 || static_cast<std::size_t>(classId) >= m_Names.size())
        return {};
    return m_Names[static_cast<std::size_t>(classId)];
}

int CColorModel::Classify(std::uint32_t rgba) const
{
    // The metric and rule are rebuilt on every call, from the current parameters and the current
    // total pixel count.
    const Model::tMetric metric = Model::MakeMetric(m_Space);
    const Model::tRule rule = Model::MakeRule(metric, m_K, m_Votes, m_Gate, GetPixelCount());
    // Alpha is masked off, and the colour is converted with the same space and shift used for
    // teaching.
    const std::uint32_t q = ConvertPixel(rgba & 0xFFFFFFu, m_Space, m_HueShift);
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8),
                                   static_cast<std::uint8_t>(q >> 16)};
    // Scratch space for Vote, one value per taught colour.
    std::vector<std::int32_t> measures(m_Colors.size());
    return Model::Vote(metric, rule, m_Colors.data(), m_Counts.data(), m_Colors.size(), bytes,
                       measures.data());
}

std::uint64_t CColorModel::GetPixelCount() const noexcept
{
    // A 64-bit sum of the saturated 32-bit counts.
    std::uint64_t pixels = 0;
    for (std::uint32_t n : m_Counts)
        pixels += n;
    return pixels;
}

}  // namespace Zivir
