// The model file: the package's frame (ClassifierFile.h: magic, version,
// payload size, CRC-32) around this payload, version 2, little-endian:
//
//   u8   kind (1: k nearest neighbours)
//   u8   colour space (enColorSpace), u8 hue shift (HSV only, else 0)
//   u8   k (1..64), u8 votes (1..k)
//   u32  u32  gate, the bits of a double, low word first (infinity: none)
//   u32  name count N (0..256), then N entries in ascending class order:
//        u8 class, u8 length L, L bytes (a valid class name)
//   u32  colour count C (0..kMaxColors), then C colours in ascending order:
//        u32 (three bytes in the model's space, class in the top byte),
//        u32 the pixels that taught it (at least 1)
//
// Nothing follows the colours. Version 1 is the same without the pixel
// counts: each colour was one vote then, and loads with one pixel.
#include <cstring>
#include <new>

#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"

namespace Zivir
{

namespace
{

constexpr std::uint32_t kVersion = 2;
constexpr std::uint8_t kKindNeighbours = 1;
constexpr std::size_t kMaxPayload = CColorModel::kMaxFileBytes - kFrameHeaderBytes;

const tFrameFormat& ModelFormat()
{
    static const tFrameFormat format{CColorModel::kFileMagic, kVersion, kMaxPayload,
                                     "colour model file"};
    return format;
}

bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

}  // namespace

std::vector<unsigned char> CColorModel::Save() const
{
    std::vector<unsigned char> payload;
    payload.reserve(32 + 8 * m_Colors.size());
    CByteWriter w(payload);
    w.U8(kKindNeighbours);
    w.U8(static_cast<std::uint8_t>(m_Space));
    w.U8(static_cast<std::uint8_t>(m_HueShift));
    w.U8(static_cast<std::uint8_t>(m_K));
    w.U8(static_cast<std::uint8_t>(m_Votes));
    std::uint64_t gate;
    std::memcpy(&gate, &m_Gate, sizeof gate);
    w.U32(static_cast<std::uint32_t>(gate));
    w.U32(static_cast<std::uint32_t>(gate >> 32));
    std::uint32_t named = 0;
    for (const std::string& name : m_Names)
        named += !name.empty();
    w.U32(named);
    for (std::size_t id = 0; id < m_Names.size(); ++id)
    {
        if (m_Names[id].empty())
            continue;
        w.U8(static_cast<std::uint8_t>(id));
        w.U8(static_cast<std::uint8_t>(m_Names[id].size()));
        w.Bytes(reinterpret_cast<const unsigned char*>(m_Names[id].data()), m_Names[id].size());
    }
    w.U32(static_cast<std::uint32_t>(m_Colors.size()));
    for (std::size_t i = 0; i < m_Colors.size(); ++i)
    {
        w.U32(m_Colors[i]);
        w.U32(m_Counts[i]);
    }
    std::vector<unsigned char> file;
    if (!WriteFrame(ModelFormat(), kVersion, payload.data(), payload.size(), &file))
        throw std::bad_alloc();  // the payload is within the bounds by construction
    return file;
}

bool CColorModel::IsModelFile(const unsigned char* data, std::size_t size) noexcept
{
    return HasFrameMagic(data, size, ModelFormat());
}

bool CColorModel::Load(const unsigned char* data, std::size_t size, const char** message)
{
    if (!IsModelFile(data, size))
        return Fail(message, "Not a colour model file");
    if (size > kMaxFileBytes)
        return Fail(message, "Colour model file too large");
    tFrameView frame;
    std::string frameError;
    if (!ReadFrame(data, size, ModelFormat(), &frame, &frameError))
    {
        // The frame's messages name the failure; ours are constant texts.
        return Fail(message, frameError.find("checksum") != std::string::npos
                                 ? "Colour model file damaged (checksum mismatch)"
                             : frameError.find("version") != std::string::npos
                                 ? "Colour model file is of a version this library does not read"
                                 : "Colour model file damaged (truncated or wrong length)");
    }
    CByteReader r(frame.Payload, frame.PayloadSize);
    std::uint8_t kind = 0, space = 0, hue = 0, k = 0, votes = 0;
    std::uint32_t gateLow = 0, gateHigh = 0, names = 0;
    r.U8(kind);
    r.U8(space);
    r.U8(hue);
    r.U8(k);
    r.U8(votes);
    r.U32(gateLow);
    r.U32(gateHigh);
    r.U32(names);
    if (!r.Ok())
        return Fail(message, "Colour model file truncated");
    if (kind != kKindNeighbours)
        return Fail(message, "Colour model file holds an unknown kind of model");
    const auto modelSpace = static_cast<enColorSpace>(space);
    if (modelSpace != enColorSpace::eRgb && modelSpace != enColorSpace::eLab &&
        modelSpace != enColorSpace::eHsv && modelSpace != enColorSpace::eChroma)
        return Fail(message, "Colour model file names an unknown colour space");
    if (modelSpace != enColorSpace::eHsv && hue != 0)
        return Fail(message, "Colour model file has a hue shift outside HSV");
    const std::uint64_t gateBits = std::uint64_t{gateHigh} << 32 | gateLow;
    double gate;
    std::memcpy(&gate, &gateBits, sizeof gate);
    try
    {
        CColorModel model(modelSpace, hue);
        if (!model.SetNeighbours(k, votes, gate, message))
            return false;
        if (names > 256)
            return Fail(message, "Colour model file has too many class names");
        int last = -1;
        for (std::uint32_t n = 0; n < names; ++n)
        {
            std::uint8_t id = 0, length = 0;
            const unsigned char* text = nullptr;
            if (!r.U8(id) || !r.U8(length) || !r.Bytes(length, &text))
                return Fail(message, "Colour model file truncated");
            if (id <= last ||
                !model.SetClassName(id, std::string(reinterpret_cast<const char*>(text), length)) ||
                length == 0)
                return Fail(message, "Colour model file has bad class names");
            last = id;
        }
        std::uint32_t colors = 0;
        if (!r.U32(colors))
            return Fail(message, "Colour model file truncated");
        if (colors > kMaxColors)
            return Fail(message, "Colour model file holds more than 2^20 colours");
        const std::size_t perColor = frame.Version == 1 ? 4 : 8;
        if (r.Left() != perColor * colors)
            return Fail(message, "Colour model file has the wrong length");
        model.m_Colors.resize(colors);
        model.m_Counts.assign(colors, 1);
        for (std::size_t i = 0; i < colors; ++i)
        {
            r.U32(model.m_Colors[i]);
            if (frame.Version != 1)
                r.U32(model.m_Counts[i]);
            if (model.m_Counts[i] == 0)
                return Fail(message, "Colour model file has a colour taught by no pixel");
        }
        for (std::size_t i = 1; i < model.m_Colors.size(); ++i)
            if (model.m_Colors[i] <= model.m_Colors[i - 1])
                return Fail(message, "Colour model file's colours are not in ascending order");
        *this = std::move(model);
        if (message != nullptr)
            *message = "";
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the colour model");
    }
}

}  // namespace Zivir
