// The input language of the API fuzzer, shared by the fuzzer and the writer
// of its seed corpus.
//
// An input is a sequence of operations. Each starts with one byte: bits 0-4
// the operation (modulo kOpCount), bit 5 a variant (a null pointer, a
// hostile argument, a second table...), bit 6 the other object, bit 7 the
// object it acts on. The operation then reads its arguments, byte by byte;
// past the end of the input every byte reads 0.
#ifndef ZIVIR_FUZZ_FUZZAPISCRIPT_H
#define ZIVIR_FUZZ_FUZZAPISCRIPT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ZivirFuzz
{

enum enOp : std::uint8_t
{
    eOpCreate,            // space, selector, bits, method
    eOpDestroy,           //
    eOpNewID,             //
    eOpResetID,           // ID
    eOpRemoveID,          // ID
    eOpRemoveAll,         //
    eOpResetTeach,        // remove IDs (byte & 1)
    eOpStartTeach,        //
    eOpEndTeach,          //
    eOpTeachPixel,        // ID, 4 pixel bytes
    eOpTeachImage,        // ID, image
    eOpSetRun,            // ID, 4 thresholds (variant: null pointer)
    eOpThresholdQueries,  // ID (variant: null pointers)
    eOpCompress,          // level
    eOpQueries,           // ID (variant: null pointers)
    eOpClassifyPixel,     // 4 pixel bytes
    eOpClassifyImage,     // outputs, image, map
    eOpCopy,              // the object becomes a copy of the other (or of itself)
    eOpAssign,            // the object is assigned the other (or itself)
    eOpSaveLoad,          // buffer size, mutations: the other's stream into the object
    eOpLoadCrafted,       // a stream written from the input's bytes
    eOpCompile,           // variant: the second table
    eOpTableClassify,     // threads, counts, image, map (variant: the second table)
    eOpTableMove,         // variant: construct rather than assign
    eOpAllowAssert,       // allow (byte & 1)
    eOpStorageSize,       //
    eOpLoadRaw,           // length (2 bytes), the bytes
    kOpCount
};

constexpr std::uint8_t kVariant = 0x20;
constexpr std::uint8_t kOther = 0x40;
constexpr std::uint8_t kSecond = 0x80;

// Image kinds (first byte of an image, modulo 16): the rest are 64 x 64 and
// up, large enough for the map's table path.
constexpr std::uint8_t kImageTiny = 0;
constexpr std::uint8_t kImageHostile = 1;
constexpr std::uint8_t kImageThin = 2;
constexpr std::uint8_t kImageLarge = 3;

// Appends bytes to a script.
class CScript
{
public:
    CScript& Op(enOp op, std::uint8_t flags = 0)
    {
        m_Bytes.push_back(static_cast<std::uint8_t>(op | flags));
        return *this;
    }
    CScript& Bytes(std::initializer_list<std::uint8_t> bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<std::uint8_t>& Get() const { return m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};

}  // namespace ZivirFuzz

#endif
