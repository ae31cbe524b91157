// The names colorclass and the workbench give classes: letters, digits, '-',
// '_' and '.', 1 to 40 of them, names that travel safely through file names,
// CSV headers and shells. colorclass checks them here, the Python package
// binds the check (zivir._core), and the workbench's page reads the pattern
// from its server.
#ifndef ZIVIR_SHARED_CLASSNAMES_H
#define ZIVIR_SHARED_CLASSNAMES_H

#include <cstddef>
#include <string_view>

namespace Zivir
{

constexpr std::size_t kMaxPlainClassNameLength = 40;

// What IsPlainClassName accepts, as a regular expression that Python's re
// (fullmatch) and JavaScript's RegExp (between ^ and $) read alike.
constexpr char kPlainClassNamePattern[] = "[A-Za-z0-9._-]{1,40}";

enum class enNameFault
{
    eNone,
    eLength,    // empty or longer than kMaxPlainClassNameLength
    eCharacter  // a byte outside the letters, digits, '-', '_' and '.'
};

enNameFault CheckPlainClassName(std::string_view name);

inline bool IsPlainClassName(std::string_view name)
{
    return CheckPlainClassName(name) == enNameFault::eNone;
}

}  // namespace Zivir

#endif
