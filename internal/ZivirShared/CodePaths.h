// The instruction-set code paths of the companions' kernels (the colour
// table's row kernels, the colour QC's distance and conversion passes): the
// ordered list this build knows, which of them the processor has, and the
// reading of ZIVIR_COLORTABLE_CODE_PATH. Stateless: the process's one
// selection lives in the colour table library (CCodePaths), which the other
// companions ask, so that every companion runs the same path.
#ifndef ZIVIR_SHARED_CODEPATHS_H
#define ZIVIR_SHARED_CODEPATHS_H

#include <string>

namespace Zivir
{

// Narrowest first; the value is the path's index in the list. Other
// processors than x86-64 have eSse2 alone, the plain C++ kernels, named
// "portable".
enum class enCodePath
{
    eSse2,
    eAvx2,
    eAvx512,     // AVX-512 F, BW and VL
    eAvx512Vbmi  // and VBMI and VBMI2
};

#if defined(__x86_64__)
constexpr int kCodePathCount = 4;
#else
constexpr int kCodePathCount = 1;
#endif

// The environment variable that caps the path of a process.
constexpr const char* kCodePathVariable = "ZIVIR_COLORTABLE_CODE_PATH";

const char* CodePathName(enCodePath path);
// The index of the path of that name, -1 for none of this build's.
int FindCodePath(const char* name);
// The names, as a message lists them: "sse2, avx2, avx512, avx512vbmi".
const char* CodePathNames();
// "Unknown code path: this build knows " and the names.
const char* UnknownCodePathMessage();

// Whether this processor (and its system, which must save the wider
// registers) runs the path.
bool ProcessorHas(enCodePath path);
// The widest path the processor has, at most cap.
enCodePath WidestUpTo(enCodePath cap);

// The path a process runs for a value of the variable: the widest the
// processor has, capped by the value when there is one and it is not empty
// (a path the processor lacks runs as the widest it has). An unknown value is a fault, never "no
// cap": Path -1 and a one-line message that names the value (its first 40
// bytes, printable) and the paths this build knows.
struct tCodePathChoice
{
    int Path = 0;
    std::string Fault;
};
tCodePathChoice ChooseCodePath(const char* value);

}  // namespace Zivir

#endif
