// The one error the picture readers and writers throw: a one-line message
// that names the file and what is wrong with it.
#ifndef ZIVIR_PICTURE_PICTUREERROR_H
#define ZIVIR_PICTURE_PICTUREERROR_H

#include <stdexcept>
#include <string>

namespace Zivir::Picture
{

class CPictureError : public std::runtime_error
{
public:
    explicit CPictureError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Zivir::Picture

#endif
