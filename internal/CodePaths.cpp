#include "ZivirShared/CodePaths.h"

#include <cstring>

namespace Zivir
{

const char* CodePathName(enCodePath path)
{
#if defined(__x86_64__)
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
    return "sse2";
#else
    static_cast<void>(path);
    return "portable";
#endif
}

int FindCodePath(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int index = 0; index < kCodePathCount; ++index)
    {
        if (std::strcmp(name, CodePathName(static_cast<enCodePath>(index))) == 0)
            return index;
    }
    return -1;
}

// The names as one literal, for the messages.
#if defined(__x86_64__)
#define ZIVIR_CODE_PATH_NAMES "sse2, avx2, avx512, avx512vbmi"
#else
#define ZIVIR_CODE_PATH_NAMES "portable"
#endif

const char* CodePathNames() { return ZIVIR_CODE_PATH_NAMES; }

const char* UnknownCodePathMessage()
{
    return "Unknown code path: this build knows " ZIVIR_CODE_PATH_NAMES;
}

bool ProcessorHas(enCodePath path)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (path)
    {
        case enCodePath::eAvx512Vbmi:
            // VBMI2 (byte compress) came with VBMI on every processor but one
            // early line; the table's counts use it.
            return ProcessorHas(enCodePath::eAvx512) && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2");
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
#else
    return path == enCodePath::eSse2;
#endif
}

enCodePath WidestUpTo(enCodePath cap)
{
    for (int index = static_cast<int>(cap); index > 0; --index)
    {
        if (ProcessorHas(static_cast<enCodePath>(index)))
            return static_cast<enCodePath>(index);
    }
    return enCodePath::eSse2;
}

tCodePathChoice ChooseCodePath(const char* value)
{
    tCodePathChoice choice;
    // Set but empty counts as unset, as a shell's "VAR= command" means.
    if (value == nullptr || *value == '\0')
    {
        choice.Path = static_cast<int>(WidestUpTo(static_cast<enCodePath>(kCodePathCount - 1)));
        return choice;
    }
    const int cap = FindCodePath(value);
    if (cap >= 0)
    {
        choice.Path = static_cast<int>(WidestUpTo(static_cast<enCodePath>(cap)));
        return choice;
    }
    // The value as far as a line shows it: the first 40 bytes, each byte
    // outside printable ASCII as '?'.
    constexpr std::size_t kShown = 40;
    std::string shown;
    for (const char* p = value; *p != '\0' && shown.size() < kShown; ++p)
        shown += *p >= 0x20 && *p < 0x7F ? *p : '?';
    if (std::strlen(value) > kShown)
        shown += "...";
    choice.Path = -1;
    choice.Fault = std::string(kCodePathVariable) + "='" + shown +
                   "' is no code path of this build (" + CodePathNames() + ")";
    return choice;
}

}  // namespace Zivir
