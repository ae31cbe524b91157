// The picture library's names as colorclass uses them.
#ifndef COLORCLASS_PICTURES_H
#define COLORCLASS_PICTURES_H

#include "PictureIo.h"

namespace colorclass
{

using Zivir::Picture::CheckPictureSize;
using Zivir::Picture::CPictureError;
using Zivir::Picture::DecodeJpeg;
using Zivir::Picture::DecodePng;
using Zivir::Picture::DecodeTiff;
using Zivir::Picture::DetectPictureFormat;
using Zivir::Picture::enPictureFormat;
using Zivir::Picture::kMaxImagePixels;
using Zivir::Picture::kMaxImageSide;
using Zivir::Picture::kMaxPictureFileBytes;
using Zivir::Picture::OneLine;
using Zivir::Picture::PictureFormatName;
using Zivir::Picture::ReadPicture;
using Zivir::Picture::ReadPictureFile;
using Zivir::Picture::ReadPng;
using Zivir::Picture::SampleTo8Bits;
using Zivir::Picture::tPictureFile;
using Zivir::Picture::tRgbaImage;
using Zivir::Picture::WriteGrayPng;
using Zivir::Picture::WritePng;

}  // namespace colorclass

#endif
