/*
 * Checks a class name's length, then each byte, and reports the first fault as an enNameFault.
 */
#include "ZivirShared/ClassNames.h"

namespace Zivir
{

enNameFault CheckPlainClassName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxPlainClassNameLength)
        return enNameFault::eLength;
    for (const char c : name)
    {
        // Plain ASCII ranges, so any non-ASCII byte fails.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok)
            return enNameFault::eCharacter;
    }
    return enNameFault::eNone;
}

}  // namespace Zivir
