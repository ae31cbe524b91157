// Choice of the row kernel, once per process, in baseline code.
#include <cstdlib>
#include <cstring>

#include "TableKernels.h"

namespace Zivir::Table
{

namespace
{

#if defined(__x86_64__)
bool Supported(enCodePath path)
{
    switch (path)
    {
        case enCodePath::eAvx512Vbmi:
            return Supported(enCodePath::eAvx512) && __builtin_cpu_supports("avx512vbmi");
        case enCodePath::eAvx512:
            // __builtin_cpu_supports also checks that the system saves the
            // wider registers (XGETBV).
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
        case enCodePath::eAvx2:
            return __builtin_cpu_supports("avx2");
        case enCodePath::eSse2:
            return true;
    }
    return false;
}

enCodePath ChooseCodePath()
{
    __builtin_cpu_init();
    enCodePath cap = enCodePath::eAvx512Vbmi;
    if (const char* wanted = std::getenv("ZIVIR_COLORTABLE_CODE_PATH"))
    {
        if (std::strcmp(wanted, "sse2") == 0)
            cap = enCodePath::eSse2;
        else if (std::strcmp(wanted, "avx2") == 0)
            cap = enCodePath::eAvx2;
        else if (std::strcmp(wanted, "avx512") == 0)
            cap = enCodePath::eAvx512;
    }
    const enCodePath wider[] = {enCodePath::eAvx512Vbmi, enCodePath::eAvx512, enCodePath::eAvx2};
    for (enCodePath path : wider)
    {
        if (path <= cap && Supported(path))
            return path;
    }
    return enCodePath::eSse2;
}
#else
// Only the baseline kernel, plain C++, is built for other processors.
enCodePath ChooseCodePath() { return enCodePath::eSse2; }
#endif

}  // namespace

enCodePath ActiveCodePath()
{
    static const enCodePath path = ChooseCodePath();
    return path;
}

tClassifyRows RowKernel(enCodePath path)
{
#if defined(__x86_64__)
    switch (path)
    {
        case enCodePath::eAvx512Vbmi:
            return &Avx512Vbmi::ClassifyRows;
        case enCodePath::eAvx512:
            return &Avx512::ClassifyRows;
        case enCodePath::eAvx2:
            return &Avx2::ClassifyRows;
        case enCodePath::eSse2:
            break;
    }
#else
    static_cast<void>(path);
#endif
    return &Sse2::ClassifyRows;
}

void tSubCounts::Clear() { std::memset(Of, 0, sizeof Of); }

void tSubCounts::AddTo(std::uint32_t* counts) const
{
    for (int id = 0; id < 256; ++id)
        counts[id] += Of[0][id] + Of[1][id] + Of[2][id] + Of[3][id];
}

const char* CodePathName(enCodePath path)
{
    switch (path)
    {
        case enCodePath::eAvx512Vbmi:
            return "avx512vbmi";
        case enCodePath::eAvx512:
            return "avx512";
        case enCodePath::eAvx2:
            return "avx2";
        case enCodePath::eSse2:
            break;
    }
#if defined(__x86_64__)
    return "sse2";
#else
    return "portable";
#endif
}

}  // namespace Zivir::Table
