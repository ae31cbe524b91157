// AVX-512 row kernel (TableRowsAvx512.inc): sixteen pixels per step, their
// table entries fetched with one gather. Compiled with -mavx512f -mavx512bw
// -mavx512vl; reached only on processors that have them.
#include <immintrin.h>

#include "TableKernels.h"

namespace Zivir::Table::Avx512
{

namespace
{

#include "TableCountAvx512.inc"
#include "TableRowsAvx512.inc"

#include "TableRowDriver.inc"

}  // namespace

void ClassifyRows(const tRowBand& band) { DriveForTerms<CRowKernel, tIndexTerms::kMax>(band); }

}  // namespace Zivir::Table::Avx512
