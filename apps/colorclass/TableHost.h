// Compiles the trained classifier into a CColorTable and classifies with it.
// The table promises the classifier's own Classify (image) map byte for byte;
// CheckSameMap holds it to that.
#ifndef COLORCLASS_TABLEHOST_H
#define COLORCLASS_TABLEHOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CallTimes.h"
#include "Pictures.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace colorclass
{

// What the report shows of a table run.
struct tTableRun
{
    std::size_t Entries = 0;  // bytes of the table
    std::string CodePath;     // as CColorTable::GetCodePath reports it
    double CompileSeconds = 0.0;
    int Threads = 0;   // row bands classified at once
    tCallTimes Times;  // of each Classify call
};

struct tTableResult
{
    std::vector<std::uint8_t> Map;            // one colour ID per pixel, rows top to bottom
    std::array<std::uint32_t, 256> Counts{};  // pixels per ID, as the table counted them
    tTableRun Run;
};

class CTableHost
{
public:
    // Compiles a snapshot of the classifier. False when it does not fit in a
    // table (or the memory for one is missing): Reason() then holds the
    // table's message and the host keeps to Classify (image).
    bool Compile(const CZivirEvavaveredIvedor& classifier);
    const std::string& Reason() const { return m_Reason; }
    std::size_t Entries() const { return m_Table.GetEntryCount(); }
    double CompileSeconds() const { return m_CompileSeconds; }
    const CColorTable& Table() const { return m_Table; }

    // Classifies image `repeat` times on `threads` row bands (0: the OpenMP
    // default), timing each call. Throws CAppError on failure.
    tTableResult Classify(const tRgbaImage& image, int threads, int repeat) const;

private:
    CColorTable m_Table;
    std::string m_Reason;
    double m_CompileSeconds = 0.0;
};

// The entries (bytes) of the table of a classifier using these channels at
// this bit resolution; 0 when it does not fit (CColorTable::CanCompile).
std::size_t TableEntries(std::uint8_t components, int bitResolution);

// The least number of pixels whose classification pays for compiling a table
// of this many entries: a quarter of them (see TableHost.cpp).
std::uint64_t PixelsThatPayFor(std::size_t entries);

// "16 MiB", "256 KiB", "2 bytes".
std::string FormatTableSize(std::size_t bytes);

// Throws CInternalError at the first pixel where the table's map differs from
// the classifier's, or the first ID the table miscounted.
void CheckSameMap(const tTableResult& table, const std::vector<std::uint8_t>& classifierMap,
                  std::int32_t width);

}  // namespace colorclass

#endif
