// The row kernels of the colour table, one namespace per instruction set.
//
// This header is included by translation units compiled for different
// processor levels, so it declares only plain records and functions: nothing
// inline that a higher level could compile and the linker share with a
// lower one.
#ifndef ZIVIR_COLORTABLE_TABLEKERNELS_H
#define ZIVIR_COLORTABLE_TABLEKERNELS_H

#include <cstddef>
#include <cstdint>

namespace Zivir::Table
{

// A pixel's table index: the OR over the terms of (pixel rotated right by
// Rotate) & Mask. Bit ranges that move by the same amount share one term.
struct tIndexTerms
{
    static constexpr int kMax = 8;
    int Count;  // 1..kMax
    std::uint32_t Rotate[kMax];
    std::uint32_t Mask[kMax];
};

// A band of rows to classify. The table is followed by at least
// kTablePadding readable bytes, so a kernel may read 4 bytes at any index.
struct tRowBand
{
    const unsigned char* Table;
    tIndexTerms Terms;
    const unsigned char* Pixels;  // first pixel of the band's first row
    std::ptrdiff_t Stride;
    const unsigned char* Mask;  // null: every pixel is selected
    std::ptrdiff_t MaskStride;
    unsigned char* Map;  // first byte of the band's first map row
    std::ptrdiff_t MapStride;
    std::int32_t Width;
    std::int32_t Rows;
};

constexpr std::size_t kTablePadding = 64;

using tClassifyRows = void (*)(const tRowBand& band);

namespace Sse2
{
void ClassifyRows(const tRowBand& band);
}
namespace Avx2
{
void ClassifyRows(const tRowBand& band);
}
namespace Avx512
{
void ClassifyRows(const tRowBand& band);
}

enum class enCodePath
{
    eSse2,
    eAvx2,
    eAvx512
};

// The code path for this process: the best the processor offers, capped by
// the environment variable ZIVIR_COLORTABLE_CODE_PATH (sse2, avx2 or avx512)
// when it is set. Chosen once.
enCodePath ActiveCodePath();
tClassifyRows RowKernel(enCodePath path);
const char* CodePathName(enCodePath path);

}  // namespace Zivir::Table

#endif
