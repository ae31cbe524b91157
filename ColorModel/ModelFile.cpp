// The model file: little-endian fields, every one checked on reading.
//
//   magic      8 bytes "ZivModel"
//   version    u16 (1)
//   kind       u8  (1: k nearest neighbours)
//   space      u8  (enColorSpace)
//   hue shift  u8
//   k, votes   u8, u8
//   gate       f64 bits (infinity: none)
//   names      u16 count, then per name: u8 class, u8 length, bytes
//   colours    u32 count, then per colour: 3 space bytes, class
//   CRC-32     u32 of every byte before it (zlib's)
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#include "ZivirEvavaveredIvedor/ColorModel.h"

namespace Zivir
{

namespace
{

constexpr unsigned kVersion = 1;
constexpr unsigned kKindNeighbours = 1;

class CWriter
{
public:
    explicit CWriter(std::vector<unsigned char>& out) : m_Out(out) {}
    void Bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        m_Out.insert(m_Out.end(), p, p + size);
    }
    void Unsigned(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_Out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }

private:
    std::vector<unsigned char>& m_Out;
};

class CReader
{
public:
    CReader(const unsigned char* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool Unsigned(std::uint64_t& value, int bytes)
    {
        if (m_Size - m_At < static_cast<std::size_t>(bytes))
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t{m_Data[m_At + static_cast<std::size_t>(i)]} << (8 * i);
        m_At += static_cast<std::size_t>(bytes);
        return true;
    }
    const unsigned char* Take(std::size_t bytes)
    {
        if (m_Size - m_At < bytes)
            return nullptr;
        m_At += bytes;
        return m_Data + m_At - bytes;
    }
    std::size_t Left() const { return m_Size - m_At; }

private:
    const unsigned char* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

std::uint32_t Crc(const unsigned char* data, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0)
    {
        const auto part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, part);
        data += part;
        size -= part;
    }
    return static_cast<std::uint32_t>(crc);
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
    std::vector<unsigned char> out;
    out.reserve(64 + 4 * m_Colors.size());
    CWriter w(out);
    w.Bytes(kFileMagic, sizeof kFileMagic);
    w.Unsigned(kVersion, 2);
    w.Unsigned(kKindNeighbours, 1);
    w.Unsigned(static_cast<std::uint64_t>(m_Space), 1);
    w.Unsigned(static_cast<std::uint64_t>(m_HueShift), 1);
    w.Unsigned(static_cast<std::uint64_t>(m_K), 1);
    w.Unsigned(static_cast<std::uint64_t>(m_Votes), 1);
    std::uint64_t gate;
    std::memcpy(&gate, &m_Gate, sizeof gate);
    w.Unsigned(gate, 8);
    std::size_t named = 0;
    for (const std::string& name : m_Names)
        named += !name.empty();
    w.Unsigned(named, 2);
    for (std::size_t id = 0; id < m_Names.size(); ++id)
    {
        if (m_Names[id].empty())
            continue;
        w.Unsigned(id, 1);
        w.Unsigned(m_Names[id].size(), 1);
        w.Bytes(m_Names[id].data(), m_Names[id].size());
    }
    w.Unsigned(m_Colors.size(), 4);
    for (std::uint32_t color : m_Colors)
        w.Unsigned(color, 4);
    w.Unsigned(Crc(out.data(), out.size()), 4);
    return out;
}

bool CColorModel::IsModelFile(const unsigned char* data, std::size_t size) noexcept
{
    return data != nullptr && size >= sizeof kFileMagic &&
           std::memcmp(data, kFileMagic, sizeof kFileMagic) == 0;
}

bool CColorModel::Load(const unsigned char* data, std::size_t size, const char** message)
{
    if (!IsModelFile(data, size))
        return Fail(message, "Not a colour model file");
    if (size > kMaxFileBytes)
        return Fail(message, "Colour model file too large");
    if (size < sizeof kFileMagic + 4)
        return Fail(message, "Colour model file truncated");
    CReader r(data + sizeof kFileMagic, size - sizeof kFileMagic - 4);
    std::uint64_t version = 0;
    if (!r.Unsigned(version, 2))
        return Fail(message, "Colour model file truncated");
    if (version > kVersion)
        return Fail(message, "Colour model file is of a newer version than this library reads");
    std::uint64_t stored = 0;
    CReader tail(data + size - 4, 4);
    tail.Unsigned(stored, 4);
    if (Crc(data, size - 4) != stored)
        return Fail(message, "Colour model file damaged (checksum mismatch)");
    if (version != kVersion)
        return Fail(message, "Colour model file has an unknown version");

    std::uint64_t kind = 0, space = 0, hue = 0, k = 0, votes = 0, gateBits = 0, names = 0;
    if (!r.Unsigned(kind, 1) || !r.Unsigned(space, 1) || !r.Unsigned(hue, 1) || !r.Unsigned(k, 1) ||
        !r.Unsigned(votes, 1) || !r.Unsigned(gateBits, 8) || !r.Unsigned(names, 2))
        return Fail(message, "Colour model file truncated");
    if (kind != kKindNeighbours)
        return Fail(message, "Colour model file holds an unknown kind of model");
    const auto modelSpace = static_cast<enColorSpace>(space);
    if (modelSpace != enColorSpace::eRgb && modelSpace != enColorSpace::eLab &&
        modelSpace != enColorSpace::eHsv && modelSpace != enColorSpace::eChroma)
        return Fail(message, "Colour model file names an unknown colour space");
    if (modelSpace != enColorSpace::eHsv && hue != 0)
        return Fail(message, "Colour model file has a hue shift outside HSV");
    double gate;
    std::memcpy(&gate, &gateBits, sizeof gate);
    try
    {
        CColorModel model(modelSpace, static_cast<int>(hue));
        if (!model.SetNeighbours(static_cast<int>(k), static_cast<int>(votes), gate, message))
            return false;
        if (names > 256)
            return Fail(message, "Colour model file has too many class names");
        int last = -1;
        for (std::uint64_t n = 0; n < names; ++n)
        {
            std::uint64_t id = 0, length = 0;
            if (!r.Unsigned(id, 1) || !r.Unsigned(length, 1))
                return Fail(message, "Colour model file truncated");
            const unsigned char* text = r.Take(length);
            if (text == nullptr)
                return Fail(message, "Colour model file truncated");
            if (static_cast<int>(id) <= last || length == 0)
                return Fail(message, "Colour model file has bad class names");
            last = static_cast<int>(id);
            model.SetClassName(static_cast<int>(id),
                               std::string(reinterpret_cast<const char*>(text), length));
        }
        std::uint64_t colors = 0;
        if (!r.Unsigned(colors, 4))
            return Fail(message, "Colour model file truncated");
        if (colors > kMaxColors)
            return Fail(message, "Colour model file holds more than 2^20 colours");
        if (r.Left() != 4 * colors)
            return Fail(message, "Colour model file has the wrong length");
        model.m_Colors.resize(colors);
        for (std::uint32_t& color : model.m_Colors)
        {
            std::uint64_t value = 0;
            r.Unsigned(value, 4);
            color = static_cast<std::uint32_t>(value);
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
