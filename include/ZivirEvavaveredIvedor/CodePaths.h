// CCodePaths: the instruction-set code paths of the companion libraries'
// kernels (the colour table's row kernels, the colour quality control's
// distance and colour-space passes), and the one a process runs.
//
// Every path gives the same results, bit for bit; they differ in speed. A
// process runs the widest path its processor has, unless the environment
// variable ZIVIR_COLORTABLE_CODE_PATH caps it (one of the names below, read
// once, at the first use; a path the processor lacks then runs as the widest
// it has) or a host selects one (Select, for tests and benchmarks). A value
// of the variable that names no path of this build is an error that every
// operation choosing a path reports (CColorTable::Compile, CColorDistance's
// Compile, Zivir::ConvertImage), never an uncapped run.
//
// A compiled colour table or colour distance keeps the path it was compiled
// with; the colour-space conversions take the path selected when called.
//
// C++17; part of the colour table library.
#ifndef ZIVIREVAVAVEREDIVEDOR_CODEPATHS_H
#define ZIVIREVAVAVEREDIVEDOR_CODEPATHS_H

#include "ZivirEvavaveredIvedor/ColorTableExport.h"

// The code paths of the companion kernels, by index (see the file's
// description). Every function is static and never throws.
//
// Threads: any function may be called from any thread at any time; the
// selection is one atomic value. A call that chooses a path reads the
// selection once, so one running while Select changes it takes either path.
class ZIVIR_COLORTABLE_API CCodePaths
{
public:
    // The number of paths this build knows: 4 on x86-64 ("sse2", "avx2",
    // "avx512", "avx512vbmi"), 1 elsewhere ("portable", plain C++).
    static int GetCount() noexcept;
    // The name of path index (0 the narrowest, GetCount() - 1 the widest);
    // null when index is out of range.
    static const char* GetName(int index) noexcept;
    // The index of the path of that name; -1 when this build knows none.
    static int Find(const char* name) noexcept;
    // Whether this processor (and its system) runs path index. Path 0 runs
    // everywhere.
    static bool IsSupported(int index) noexcept;

    // The path operations that choose one take now. -1 when the environment
    // variable names no path of this build (and none has been selected):
    // then *message (when given) receives the one-line error, which names
    // the value and the paths; otherwise "".
    static int GetSelected(const char** message = nullptr) noexcept;
    // Selects the path of the process by its name, from now on, in place of
    // the variable's; null returns to the variable's choice. Refuses (false,
    // *message set to a constant text, nothing changed) a name this build
    // does not know (the message lists the names) and a path the processor
    // lacks ("This processor lacks that code path"). For tests and
    // benchmarks: call it while no other thread compiles or converts.
    static bool Select(const char* name, const char** message = nullptr) noexcept;
};

#endif
