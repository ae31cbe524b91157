// Binds the load-time entry to the shared library's load: the constructor
// runs once per process when the library is mapped (also through dlopen),
// before a host can call any classifier operation.
#include "ModuleEntry.h"

namespace
{

__attribute__((constructor)) void OnLibraryLoad()
{
    Zivir::ModuleEntry(nullptr, Zivir::kReasonProcessAttach, nullptr);
}

}  // namespace
