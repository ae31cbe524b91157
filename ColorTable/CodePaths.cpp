// The process's one code-path selection, for every companion: the colour
// quality control asks it here rather than reading the variable itself.
#include "ZivirEvavaveredIvedor/CodePaths.h"

#include <atomic>
#include <cstdlib>

#include "ZivirShared/CodePaths.h"

namespace
{

// The variable's choice, read at the first use.
const Zivir::tCodePathChoice& FromVariable()
{
    static const Zivir::tCodePathChoice choice =
        Zivir::ChooseCodePath(std::getenv(Zivir::kCodePathVariable));
    return choice;
}

// A path selected by the host, or -1 for the variable's choice.
std::atomic<int> g_SelectedCodePath{-1};

}  // namespace

int CCodePaths::GetCount() noexcept { return Zivir::kCodePathCount; }

const char* CCodePaths::GetName(int index) noexcept
{
    if (index < 0 || index >= Zivir::kCodePathCount)
        return nullptr;
    return Zivir::CodePathName(static_cast<Zivir::enCodePath>(index));
}

int CCodePaths::Find(const char* name) noexcept { return Zivir::FindCodePath(name); }

bool CCodePaths::IsSupported(int index) noexcept
{
    return index >= 0 && index < Zivir::kCodePathCount &&
           Zivir::ProcessorHas(static_cast<Zivir::enCodePath>(index));
}

int CCodePaths::GetSelected(const char** message) noexcept
{
    int path = g_SelectedCodePath.load(std::memory_order_acquire);
    const char* fault = "";
    if (path < 0)
    {
        const Zivir::tCodePathChoice& choice = FromVariable();
        path = choice.Path;
        fault = choice.Fault.c_str();
    }
    if (message != nullptr)
        *message = fault;
    return path;
}

bool CCodePaths::Select(const char* name, const char** message) noexcept
{
    const auto fail = [message](const char* text)
    {
        if (message != nullptr)
            *message = text;
        return false;
    };
    int path = -1;
    if (name != nullptr)
    {
        path = Find(name);
        if (path < 0)
            return fail(Zivir::UnknownCodePathMessage());
        if (!IsSupported(path))
            return fail("This processor lacks that code path");
    }
    g_SelectedCodePath.store(path, std::memory_order_release);
    if (message != nullptr)
        *message = "";
    return true;
}
