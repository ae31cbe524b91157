// Binds the load-time entry to the shared library's load: the constructor
// runs once per process when the library is mapped (also through dlopen),
// before a host can call any classifier operation.
//
// The entry does not depend on the order of static initialisation: the level
// and feature cache are constant-initialised, and the settings singleton is
// made on first use. A kernel reached before this constructor (a host's static
// object in an unusual load order) simply runs the portable level 0.
#include "ModuleEntry.h"

namespace
{

__attribute__((constructor)) void OnLibraryLoad()
{
    Zivir::ModuleEntry(nullptr, Zivir::kReasonProcessAttach, nullptr);
}

}  // namespace
