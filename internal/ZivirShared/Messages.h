// How the companions' operations report: false with a constant text, or
// true with "", through an optional message pointer.
#ifndef ZIVIR_SHARED_MESSAGES_H
#define ZIVIR_SHARED_MESSAGES_H

namespace Zivir
{

// Sets *message (when given) to text; returns false.
inline bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

// Sets *message (when given) to ""; returns true.
inline bool Succeed(const char** message)
{
    if (message != nullptr)
        *message = "";
    return true;
}

}  // namespace Zivir

#endif
