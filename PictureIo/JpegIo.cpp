#include "JpegIo.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "PictureError.h"
#include "PictureFile.h"

namespace Zivir::Picture
{

namespace
{

// libjpeg reports a fatal error by calling error_exit, which must not
// return. Ours longjmps back to the function that called libjpeg. Only the
// three small functions below call setjmp; they hold nothing but this plain
// record and pointers, so the jump skips no destructor.
struct tJpegDecoder
{
    jpeg_decompress_struct Info;
    jpeg_error_mgr Errors;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

tJpegDecoder* DecoderOf(j_common_ptr info)
{
    // Info is the first member, so the record starts where it does.
    return reinterpret_cast<tJpegDecoder*>(info);
}

void JpegErrorExit(j_common_ptr info)
{
    tJpegDecoder* decoder = DecoderOf(info);
    (*info->err->format_message)(info, decoder->Message);
    std::longjmp(decoder->Jump, 1);
}

// Warnings (level -1: a cut-off file, corrupt data) end the decode too;
// trace messages (level >= 0) are dropped instead of going to stderr.
void JpegEmitMessage(j_common_ptr info, int level)
{
    if (level < 0)
    {
        JpegErrorExit(info);
    }
}

// Creates the decompressor (which allocates). False with decoder->Message
// set on failure.
bool JpegCreate(tJpegDecoder* decoder)
{
    if (setjmp(decoder->Jump) != 0)
    {
        return false;
    }
    jpeg_create_decompress(&decoder->Info);
    return true;
}

// Reads the header. False with decoder->Message set on failure.
bool JpegReadHeader(tJpegDecoder* decoder, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(decoder->Jump) != 0)
    {
        return false;
    }
    jpeg_mem_src(&decoder->Info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder->Info, TRUE);
    // libjpeg-turbo fills the fourth byte with 255.
    decoder->Info.out_color_space = JCS_EXT_RGBA;
    return true;
}

// Decodes every row into pixels (4 bytes per pixel, rowStride bytes per row).
bool JpegReadRows(tJpegDecoder* decoder, std::uint8_t* pixels, std::size_t rowStride)
{
    if (setjmp(decoder->Jump) != 0)
    {
        return false;
    }
    jpeg_start_decompress(&decoder->Info);
    while (decoder->Info.output_scanline < decoder->Info.output_height)
    {
        JSAMPROW row = pixels + decoder->Info.output_scanline * rowStride;
        jpeg_read_scanlines(&decoder->Info, &row, 1);
    }
    jpeg_finish_decompress(&decoder->Info);
    return true;
}

// Owns the libjpeg decoder; the record stays put while libjpeg points into it.
class CJpegDecompress
{
public:
    CJpegDecompress()
    {
        std::memset(&m_Decoder, 0, sizeof m_Decoder);
        m_Decoder.Info.err = jpeg_std_error(&m_Decoder.Errors);
        m_Decoder.Errors.error_exit = JpegErrorExit;
        m_Decoder.Errors.emit_message = JpegEmitMessage;
    }
    // Safe on a decoder never created: libjpeg checks for its memory manager.
    ~CJpegDecompress() { jpeg_destroy_decompress(&m_Decoder.Info); }
    CJpegDecompress(const CJpegDecompress&) = delete;
    CJpegDecompress& operator=(const CJpegDecompress&) = delete;

    tJpegDecoder* Get() { return &m_Decoder; }

private:
    tJpegDecoder m_Decoder;
};

}  // namespace

tRgbaImage DecodeJpeg(std::span<const std::uint8_t> bytes, const std::string& path)
{
    CJpegDecompress decompress;
    tJpegDecoder* decoder = decompress.Get();
    const auto fail = [&]()
    { return CPictureError("cannot decode '" + path + "': " + OneLine(decoder->Message)); };
    if (!JpegCreate(decoder) || !JpegReadHeader(decoder, bytes.data(), bytes.size()))
    {
        throw fail();
    }
    CheckPictureSize(path, decoder->Info.image_width, decoder->Info.image_height);
    tRgbaImage image(static_cast<std::int32_t>(decoder->Info.image_width),
                     static_cast<std::int32_t>(decoder->Info.image_height));
    if (!JpegReadRows(decoder, image.Pixels.data(), static_cast<std::size_t>(image.Width) * 4))
    {
        throw fail();
    }
    return image;
}

}  // namespace Zivir::Picture
