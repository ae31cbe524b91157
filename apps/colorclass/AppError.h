// Errors that end a colorclass run: a one-line message and the exit code.
#ifndef COLORCLASS_APPERROR_H
#define COLORCLASS_APPERROR_H

#include <stdexcept>
#include <string>

namespace colorclass
{

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // a file, an image or the classifier failed
constexpr int kExitUsage = 2;     // bad command line
constexpr int kExitInternal = 3;  // colorclass or the library broke a promise

class CAppError : public std::runtime_error
{
public:
    explicit CAppError(const std::string& message, int exitCode = kExitFailure)
        : std::runtime_error(message), m_ExitCode(exitCode)
    {
    }
    int ExitCode() const { return m_ExitCode; }

private:
    int m_ExitCode;
};

// A bad option or option value.
class CUsageError : public CAppError
{
public:
    explicit CUsageError(const std::string& message) : CAppError(message, kExitUsage) {}
};

// Something that cannot happen unless colorclass or the library has a bug.
class CInternalError : public CAppError
{
public:
    explicit CInternalError(const std::string& message)
        : CAppError("internal error: " + message, kExitInternal)
    {
    }
};

}  // namespace colorclass

#endif
