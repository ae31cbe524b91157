#include "JpegIo.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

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
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    // The decoding work the file's scans have asked for so far: each scan
    // passes over every block of its components.
    std::uint64_t FileBytes;
    int CountedScans;
    std::uint64_t BlockPasses;
};

// A progressive file may hold any number of scans, each a pass over the
// whole picture: a small file could keep the decoder busy for hours.
// Encoders write about ten; libjpeg-turbo's own tools stop at 500.
constexpr int kMaxJpegScans = 500;

// A scan may code a whole band of blocks in a few bits (end-of-band runs),
// so many scans over a large picture fit in a small file and each costs a
// pass over its blocks. Every picture may take kFreeBlockPasses passes over
// all its blocks (encoders write about 6 per component), and a file
// kBlockPassesPerFileByte more per byte: a 266 KB greyscale file of 10000²
// pixels gets about 27 scans, not 500 (20 s and 607 MiB).
constexpr std::uint64_t kFreeBlockPasses = 16;
constexpr std::uint64_t kBlockPassesPerFileByte = 64;

// Every 8x8 block of coefficients (128 bytes in memory) costs the file at
// least one bit, so a file of n bytes never needs more than 1024 n bytes of
// coefficient buffers; the rest of libjpeg's memory is row buffers.
constexpr long kCoefficientBytesPerFileByte = 1024;
constexpr long kJpegRowBufferBytes = 64L << 20;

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

std::uint64_t BlocksOf(const jpeg_component_info& component)
{
    return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
}

// Called before each scan's data is decoded (and for every row): a scan
// beyond the file's allowance of block passes ends the decode.
void JpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    tJpegDecoder* decoder = DecoderOf(info);
    if (decompress->input_scan_number > kMaxJpegScans)
    {
        std::snprintf(decoder->Message, sizeof decoder->Message,
                      "more than %d scans; pictures are read up to that many", kMaxJpegScans);
        std::longjmp(decoder->Jump, 1);
    }
    if (decompress->input_scan_number == decoder->CountedScans)
    {
        return;
    }
    decoder->CountedScans = decompress->input_scan_number;
    for (int c = 0; c < decompress->comps_in_scan; ++c)
    {
        decoder->BlockPasses += BlocksOf(*decompress->cur_comp_info[c]);
    }
    std::uint64_t blocks = 0;
    for (int c = 0; c < decompress->num_components; ++c)
    {
        blocks += BlocksOf(decompress->comp_info[c]);
    }
    const std::uint64_t allowed =
        kFreeBlockPasses * blocks + kBlockPassesPerFileByte * decoder->FileBytes;
    if (decoder->BlockPasses > allowed)
    {
        std::snprintf(decoder->Message, sizeof decoder->Message,
                      "its first %d scans pass over %llu blocks of 8x8, more than its %llu bytes "
                      "pay for (%llu passes over its %llu blocks and %llu per byte)",
                      decompress->input_scan_number,
                      static_cast<unsigned long long>(decoder->BlockPasses),
                      static_cast<unsigned long long>(decoder->FileBytes),
                      static_cast<unsigned long long>(kFreeBlockPasses),
                      static_cast<unsigned long long>(blocks),
                      static_cast<unsigned long long>(kBlockPassesPerFileByte));
        std::longjmp(decoder->Jump, 1);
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
    decoder->Info.progress = &decoder->Progress;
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
    decoder->FileBytes = size;
    // Beyond this libjpeg would need a backing store, which it has not.
    decoder->Info.mem->max_memory_to_use =
        kJpegRowBufferBytes + kCoefficientBytesPerFileByte * static_cast<long>(size);
    jpeg_read_header(&decoder->Info, TRUE);
    // libjpeg-turbo fills the fourth byte with 255.
    decoder->Info.out_color_space = JCS_EXT_RGBA;
    return true;
}

// Starts the decoder: a progressive file is read whole here.
bool JpegStart(tJpegDecoder* decoder)
{
    if (setjmp(decoder->Jump) != 0)
    {
        return false;
    }
    jpeg_start_decompress(&decoder->Info);
    return true;
}

// Decodes every row into pixels, whose capacity holds them all: the vector
// grows a row at a time, so that a file cut short costs the rows it has.
bool JpegReadRows(tJpegDecoder* decoder, std::vector<std::uint8_t>* pixels, std::size_t rowStride)
{
    if (setjmp(decoder->Jump) != 0)
    {
        return false;
    }
    while (decoder->Info.output_scanline < decoder->Info.output_height)
    {
        const std::size_t start = decoder->Info.output_scanline * rowStride;
        pixels->resize(start + rowStride);
        JSAMPROW row = pixels->data() + start;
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
        m_Decoder.Progress.progress_monitor = JpegProgress;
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
    {
        const std::string size = std::to_string(decoder->Info.image_width) + "x" +
                                 std::to_string(decoder->Info.image_height);
        if (decoder->Errors.msg_code == JERR_NO_BACKING_STORE)
        {
            return CPictureError("cannot decode '" + path + "': its " +
                                 std::to_string(bytes.size()) + " bytes cannot hold its " + size +
                                 " pixels");
        }
        return CPictureError("cannot decode '" + path + "': " + OneLine(decoder->Message));
    };
    if (!JpegCreate(decoder) || !JpegReadHeader(decoder, bytes.data(), bytes.size()))
    {
        throw fail();
    }
    CheckPictureSize(path, decoder->Info.image_width, decoder->Info.image_height);
    if (!JpegStart(decoder))
    {
        throw fail();
    }
    tRgbaImage image;
    image.Width = static_cast<std::int32_t>(decoder->Info.image_width);
    image.Height = static_cast<std::int32_t>(decoder->Info.image_height);
    const std::size_t rowStride = static_cast<std::size_t>(image.Width) * 4;
    image.Pixels.reserve(rowStride * static_cast<std::size_t>(image.Height));
    if (!JpegReadRows(decoder, &image.Pixels, rowStride))
    {
        throw fail();
    }
    return image;
}

}  // namespace Zivir::Picture
