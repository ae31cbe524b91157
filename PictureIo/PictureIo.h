// Picture files in and out: PNG, JPEG and TIFF read into 8-bit RGBA by
// content, with size limits and one-line errors; PNG written.
#ifndef ZIVIR_PICTURE_PICTUREIO_H
#define ZIVIR_PICTURE_PICTUREIO_H

#include "JpegIo.h"
#include "PictureError.h"
#include "PictureFile.h"
#include "PngIo.h"
#include "TiffBlocks.h"
#include "TiffIo.h"

#endif
