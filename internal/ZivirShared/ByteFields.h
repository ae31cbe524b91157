// Bounded little-endian fields of the package's file formats: a reader
// that never reads past its range and a writer that appends to a vector.
// Internal: the file formats' parsers and writers share them; hosts see
// only the file functions of ClassifierFile.h.
#ifndef ZIVIRSHARED_BYTEFIELDS_H
#define ZIVIRSHARED_BYTEFIELDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zivir
{

// Reads little-endian fields from a byte range, never past its end: each
// read checks the bytes left first and, once one fails, every later one
// fails too, so a parser may read a whole record and test Ok() once.
// Nothing throws. A reader is one thread's at a time; the bytes are only
// read.
class CByteReader
{
public:
    // A reader of data[0..size), which must outlive it.
    CByteReader(const unsigned char* data, std::size_t size) noexcept : m_At(data), m_Left(size) {}

    // One byte into value; false (value unchanged) when none is left.
    bool U8(std::uint8_t& value) noexcept
    {
        const unsigned char* at = Take(1);
        if (at != nullptr)
            value = at[0];
        return at != nullptr;
    }
    // Four bytes, little-endian, into value; false when fewer are left.
    bool U32(std::uint32_t& value) noexcept
    {
        const unsigned char* at = Take(4);
        if (at != nullptr)
            value = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                    static_cast<std::uint32_t>(at[2]) << 16 |
                    static_cast<std::uint32_t>(at[3]) << 24;
        return at != nullptr;
    }
    // Four bytes, little-endian two's complement, into value.
    bool I32(std::int32_t& value) noexcept
    {
        std::uint32_t bits = 0;
        if (!U32(bits))
            return false;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // The next count bytes, in place: *at points at them. False (nothing
    // taken) when fewer are left.
    bool Bytes(std::size_t count, const unsigned char** at) noexcept
    {
        const unsigned char* taken = Take(count);
        if (taken != nullptr)
            *at = taken;
        return taken != nullptr;
    }
    // Bytes not read yet (0 after a failed read).
    std::size_t Left() const noexcept { return m_Left; }
    // Whether every read so far succeeded.
    bool Ok() const noexcept { return m_Ok; }

private:
    const unsigned char* Take(std::size_t count) noexcept
    {
        if (!m_Ok || count > m_Left)
        {
            m_Ok = false;
            m_Left = 0;
            return nullptr;
        }
        const unsigned char* at = m_At;
        m_At += count;
        m_Left -= count;
        return at;
    }

    const unsigned char* m_At;
    std::size_t m_Left;
    bool m_Ok = true;
};

// Appends little-endian fields to a byte vector (which may throw
// std::bad_alloc as the vector grows). A writer and its vector are one
// thread's at a time.
class CByteWriter
{
public:
    // A writer that appends to out, which must outlive it.
    explicit CByteWriter(std::vector<unsigned char>& out) noexcept : m_Out(out) {}

    // Appends one byte.
    void U8(std::uint8_t value) { m_Out.push_back(value); }
    // Appends four bytes, little-endian.
    void U32(std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_Out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    // Appends four bytes, little-endian two's complement.
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    // Appends data[0..size).
    void Bytes(const unsigned char* data, std::size_t size)
    {
        m_Out.insert(m_Out.end(), data, data + size);
    }

private:
    std::vector<unsigned char>& m_Out;
};

}  // namespace Zivir

#endif
