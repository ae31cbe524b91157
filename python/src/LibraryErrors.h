// zivir.Error: the library's failures, with its message and, for the
// failures a user can mend, the next step.
#ifndef ZIVIR_PYTHON_LIBRARYERRORS_H
#define ZIVIR_PYTHON_LIBRARYERRORS_H

#include <stdexcept>
#include <string>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"

#include <pybind11/pybind11.h>

namespace zivir_python
{

// The library's own failures: zivir.Error. The message is the library's,
// followed by what to do about it when the library's text is one a user
// meets by a wrong call ("Classifier is not ready to run": teach first).
class CLibraryError : public std::runtime_error
{
public:
    explicit CLibraryError(const std::string& message);
};

// The library's message of a failed call on an image (fallback when it has
// none), as a CLibraryError; when the image's colour space is not the one
// the owner (the classifier, its table or distance maps) works in, the
// message names both and the conversion to give it
// (zivir.convert(image, "lab")).
[[noreturn]] void ThrowImageFailure(const char* message, const char* fallback, int imageSpace,
                                    int ownSpace, const char* owner = "classifier");

// repr(value) for an error message, shortened as reprlib.repr does (as the
// package's Python code quotes), so a wrong argument of any size still gives
// a short, one-line message.
std::string ShortRepr(const pybind11::handle& value);

}  // namespace zivir_python

#endif
