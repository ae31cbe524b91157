/*
 * Reads rectangles of an 8-bit RGB or RGBA interleaved TIFF tile by tile, or strip by strip,
 * without decoding the whole picture. The constructor opens a regular file, hands libtiff
 * read-only callbacks built on pread over the open descriptor, and ReadLayout records the geometry
 * with every tile's offset and byte count before any read. ForEachPiece cuts a requested rectangle
 * into the parts of the tiles it overlaps. Each part of a stored picture is read straight from the
 * file with pread or preadv, and each part of a compressed picture is decoded whole by libtiff
 * under m_DecodeMutex into a per-thread buffer. Read copies the parts into one packed buffer,
 * while Visit hands them to a callback in place.
 */
#include "TiffBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "PictureError.h"
#include "PictureFile.h"

namespace Zivir::Picture
{

namespace
{

using tFile = CTiffBlockReader::tFile;

#ifdef IOV_MAX
// preadv takes at most IOV_MAX pieces in one call, so ReadStored never gathers more than this.
constexpr std::size_t kMaxParts = IOV_MAX;
#else
// The count used where the system headers give no IOV_MAX.
constexpr std::size_t kMaxParts = 1024;
#endif

// Bytes between two rows' pieces of a tile up to this are read into a sink
// and the rows come in one call; wider gaps (a narrow rectangle of wide
// strips) cost less as a call per row.
constexpr std::size_t kMaxGap = 16 << 10;

// Visit reads rows of a tile or strip this many bytes at a time (a whole
// tile of 512 x 512 RGB pixels), small enough to stay in the cache.
constexpr std::uint64_t kScratchBytes = std::uint64_t{1} << 20;

// Any one allocation libtiff makes for a compressed tile: the raw tile is
// at most the file's size, its decoded bytes at most kMaxDecodedTileBytes.
constexpr std::uint64_t kMaxLibtiffAllocation = std::uint64_t{1} << 30;

// The handle is the m_File that the constructor passes to TIFFClientOpenExt.
tFile& FileOf(thandle_t handle) { return *static_cast<tFile*>(handle); }

// Reads at the tracked Position with pread, which leaves the descriptor's own offset alone, and
// advances Position by what arrived; a short count tells libtiff the data ran out.
tmsize_t FileRead(thandle_t handle, void* buffer, tmsize_t size)
{
    tFile& file = FileOf(handle);
    if (size <= 0 || file.Position >= file.Size)
    {
        return 0;
    }
    // The read is clamped to the size taken at open: with Size 100, Position 90 and size 50, it
    // asks for 10 bytes.
    const std::uint64_t wanted =
        std::min(static_cast<std::uint64_t>(size), file.Size - file.Position);
    auto* to = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < wanted)
    {
        const ssize_t got =
            ::pread(file.Fd, to + done, wanted - done, static_cast<off_t>(file.Position + done));
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        // An error or the file's end stops the loop, and the bytes already read are still counted.
        if (got <= 0)
        {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    file.Position += done;
    return static_cast<tmsize_t>(done);
}

// The file is opened read-only, so every write is refused.
tmsize_t FileWrite(thandle_t, void*, tmsize_t) { return -1; }

// A seek past the end is accepted as it stands; FileRead then returns 0 there.
toff_t FileSeek(thandle_t handle, toff_t offset, int whence)
{
    tFile& file = FileOf(handle);
    // SEEK_SET and any other whence count from 0.
    const std::uint64_t base =
        whence == SEEK_CUR ? file.Position : (whence == SEEK_END ? file.Size : 0);
    // toff_t is unsigned: a step back arrives wrapped, and wraps back here.
    file.Position = base + offset;
    // For example, Position 100 with SEEK_CUR and offset -10 arrives as 2^64 - 10, and the sum
    // wraps to 90.
    return file.Position;
}

// The TIFF is always released before the descriptor is closed, in the constructor's catch and in
// the destructor.
int FileClose(thandle_t) { return 0; }  // the reader closes its descriptor

// The size is the one fstat gave at open, not the file's size now.
toff_t FileSize(thandle_t handle) { return FileOf(handle).Size; }

// Never mapped: a file cut short while mapped would end the process with
// SIGBUS instead of an error.
int FileMap(thandle_t, void**, toff_t*) { return 0; }

// Nothing is ever mapped, so there is nothing to release.
void FileUnmap(thandle_t, void*, toff_t) {}

// Where a file that a read found cut short ends now (else where it
// stopped reading).
std::string EndOf(int fd, std::uint64_t stopped)
{
    // The size now comes from fstat; when fstat fails, the reported end falls back to where the
    // read stopped.
    struct stat status
    {
    };
    // With stopped 5000 and a file now 4000 bytes long, this reports byte 4000; a file that is no
    // shorter reports 5000.
    const std::uint64_t end =
        ::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < stopped
            ? static_cast<std::uint64_t>(status.st_size)
            : stopped;
    return "the file ends at byte " + std::to_string(end);
}

// Reads the file from offset into the pieces, all of them, resuming after a
// short read; a file that ends first (cut short since it was opened) fails.
void ReadAll(int fd, std::vector<iovec>& parts, std::uint64_t offset, const std::string& what)
{
    // parts is consumed in place: each finished piece is skipped, and the piece a read stopped
    // inside is moved on, so callers clear it afterwards.
    iovec* part = parts.data();
    std::size_t left = parts.size();
    while (left > 0)
    {
        // left never exceeds kMaxParts, because ReadStored caps how many parts one call gathers,
        // so the cast to int holds.
        const ssize_t got = ::preadv(fd, part, static_cast<int>(left), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            throw CPictureError("cannot read " + what + ": " + std::strerror(errno));
        }
        // A return of 0 before every part is full means the file ended early.
        if (got == 0)
        {
            throw CPictureError("cannot read " + what + ": " + EndOf(fd, offset));
        }
        offset += static_cast<std::uint64_t>(got);
        // For example, with parts of 300, 4096 and 300 bytes and 500 bytes read, the first part is
        // done and the second is moved on by 200, leaving 3896.
        auto rest = static_cast<std::size_t>(got);
        while (left > 0 && rest >= part->iov_len)
        {
            rest -= part->iov_len;
            ++part;
            --left;
        }
        if (left > 0)
        {
            part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + rest;
            part->iov_len -= rest;
        }
    }
}

// end is exclusive and is printed as the last byte or row: Range(10, 20) gives "10..19".
std::string Range(std::uint64_t first, std::uint64_t end)
{
    return std::to_string(first) + ".." + std::to_string(end - 1);
}

}  // namespace

// The part of one tile or strip a read needs: its rows [Top, Bottom) and
// columns [Left, Right) within it, and where those go in the rectangle.
struct CTiffBlockReader::tPiece
{
    // The tile or strip number, counted row by row across the picture.
    std::uint32_t Index = 0;
    std::uint32_t OriginY = 0;  // the tile's first row and column in the picture
    std::uint32_t OriginX = 0;
    // Top, Bottom, Left and Right count from the tile's own origin, not from the picture's.
    std::uint32_t Top = 0;
    std::uint32_t Bottom = 0;
    std::uint32_t Left = 0;
    std::uint32_t Right = 0;
    // It spans the full tile width even for a tile that sticks out past the picture's right edge.
    std::uint64_t RowBytes = 0;   // a row of the tile as stored
    // For example, RGB tiles 256 wide have RowBytes 768; with Bottom 10 and Right 100 this is 9 *
    // 768 + 300 = 7212.
    std::uint64_t NeedEnd = 0;    // bytes of the decoded tile the read needs
    std::uint64_t OutRow0 = 0;    // the rectangle's row of the piece's first row
    std::uint64_t OutColumn = 0;  // and its column of the piece's first column
};

CTiffBlockReader::CTiffBlockReader(const std::string& path) : m_Path(path)
{
    // Without O_NONBLOCK a FIFO would block the open itself.
    m_File.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // open fails here only for the path itself; a FIFO or device is refused just below.
    if (m_File.Fd < 0)
    {
        throw CPictureError("cannot open '" + path + "': " + std::strerror(errno));
    }
    try
    {
        struct stat status
        {
        };
        // Only regular files are taken, so no pipe, socket or device can stall a read.
        if (::fstat(m_File.Fd, &status) != 0 || !S_ISREG(status.st_mode))
        {
            throw CPictureError("cannot read '" + path + "': not a regular file");
        }
        // Every bounds check below, and FileRead's clamp, use this size from open.
        m_File.Size = static_cast<std::uint64_t>(status.st_size);
        // The options carry m_File.Error, which the failure messages below read, and the cap on
        // any one libtiff allocation; mode "m" keeps libtiff from mapping the file.
        const tTiffOptions options = CollectingTiffOptions(&m_File.Error, kMaxLibtiffAllocation);
        // "c": strips as the file stores them, never chopped into others.
        m_Tiff.reset(TIFFClientOpenExt(path.c_str(), "rmc", &m_File, FileRead, FileWrite, FileSeek,
                                       FileClose, FileSize, FileMap, FileUnmap, options.get()));
        // With no collected message, a generic reason stands in.
        if (!m_Tiff)
        {
            throw CPictureError(
                "cannot read '" + path +
                "': " + OneLine(m_File.Error.empty() ? "not a readable TIFF file" : m_File.Error));
        }
        // ReadLayout runs inside the try so that its failures also close the descriptor; a
        // constructor that throws gets no destructor call.
        ReadLayout();
    }
    catch (...)
    {
        // The TIFF is released first, then the descriptor it reads through.
        m_Tiff.reset();
        ::close(m_File.Fd);
        throw;
    }
}

// Same order as the constructor's cleanup: the TIFF goes before the descriptor.
CTiffBlockReader::~CTiffBlockReader()
{
    m_Tiff.reset();
    ::close(m_File.Fd);
}

// Takes only unsigned 8-bit, interleaved RGB with 3 or 4 samples; it sets the tile geometry,
// checks libtiff's tile or strip count against the picture's size, caps the count and a compressed
// tile's decoded bytes, and copies every offset and byte count.
void CTiffBlockReader::ReadLayout()
{
    TIFF* tiff = m_Tiff.get();
    const auto refuse = [this](const std::string& what)
    {
        return CPictureError("cannot read '" + m_Path + "' by blocks: " + what +
                             "; the block reader takes 8-bit RGB or RGBA, interleaved");
    };
    // These start from TIFF's defaults for tags that a file may leave out.
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &m_Layout.Width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &m_Layout.Height) != 1 || m_Layout.Width == 0 ||
        m_Layout.Height == 0)
    {
        throw CPictureError("cannot read '" + m_Path + "': no image size");
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // Photometric has no default, so the tag must be present and must say RGB.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        photometric != PHOTOMETRIC_RGB || (samples != 3 && samples != 4))
    {
        throw refuse("photometric " + std::to_string(photometric) + " with " +
                     std::to_string(samples) + " samples per pixel");
    }
    if (bits != 8 || format != SAMPLEFORMAT_UINT)
    {
        throw refuse(std::to_string(bits) + "-bit samples of format " + std::to_string(format));
    }
    if (planar != PLANARCONFIG_CONTIG)
    {
        throw refuse("samples stored in separate planes");
    }
    m_Layout.Samples = samples;
    m_Layout.Compressed = compression != COMPRESSION_NONE;
    // A compression libtiff lacks is refused up front, with its number in the message, not on the
    // first tile.
    if (m_Layout.Compressed && TIFFIsCODECConfigured(compression) != 1)
    {
        throw CPictureError("cannot read '" + m_Path + "': compression " +
                            std::to_string(compression) + " is not one libtiff decodes here");
    }

    m_Layout.Tiled = TIFFIsTiled(tiff) != 0;
    std::uint64_t count = 0;
    if (m_Layout.Tiled)
    {
        if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &m_Layout.TileWidth) != 1 ||
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &m_Layout.TileHeight) != 1 ||
            m_Layout.TileWidth == 0 || m_Layout.TileHeight == 0)
        {
            throw CPictureError("cannot read '" + m_Path + "': bad tile size");
        }
        // A ceiling division, valid because Width is at least 1: width 1000 with 256-wide tiles
        // gives 999 / 256 + 1 = 4 tiles across.
        m_TilesAcross = (m_Layout.Width - 1) / m_Layout.TileWidth + 1;
        count = std::uint64_t{m_TilesAcross} * ((m_Layout.Height - 1) / m_Layout.TileHeight + 1);
        // A count above kMaxTiles skips this comparison and is refused below with its own message.
        if (count <= kMaxTiles && TIFFNumberOfTiles(tiff) != count)
        {
            throw CPictureError("cannot read '" + m_Path + "': it lists " +
                                std::to_string(TIFFNumberOfTiles(tiff)) +
                                " tiles, its size needs " + std::to_string(count));
        }
    }
    else
    {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        m_Layout.TileWidth = m_Layout.Width;
        // A zero value becomes one row, and a missing or huge value makes one strip as tall as the
        // picture.
        m_Layout.TileHeight = std::clamp(rowsPerStrip, std::uint32_t{1}, m_Layout.Height);
        // For example, 1000 rows in 64-row strips give 999 / 64 + 1 = 16 strips.
        count = (m_Layout.Height - 1) / m_Layout.TileHeight + 1;
        if (TIFFNumberOfStrips(tiff) != count)
        {
            throw CPictureError("cannot read '" + m_Path + "': it lists " +
                                std::to_string(TIFFNumberOfStrips(tiff)) +
                                " strips, its size needs " + std::to_string(count));
        }
    }
    if (count > kMaxTiles)
    {
        throw CPictureError("cannot read '" + m_Path + "' by blocks: " + std::to_string(count) +
                            (m_Layout.Tiled ? " tiles" : " strips") + ", at most " +
                            std::to_string(kMaxTiles));
    }
    // The bytes of one whole decoded tile, or of a strip the full picture width.
    m_TileBytes = std::uint64_t{m_Layout.TileWidth} * m_Layout.TileHeight * samples;
    // Only compressed tiles are capped: stored ones are read a piece at a time and are never held
    // whole.
    if (m_Layout.Compressed && m_TileBytes > kMaxDecodedTileBytes)
    {
        throw CPictureError("cannot read '" + m_Path + "' by blocks: compressed " +
                            (m_Layout.Tiled ? "tiles" : "strips") + " of " +
                            std::to_string(m_TileBytes) + " bytes, at most " +
                            std::to_string(kMaxDecodedTileBytes));
    }
    // The offsets and byte counts are copied once here, so stored pieces are later read with pread
    // alone, without libtiff.
    m_Offsets.resize(count);
    m_ByteCounts.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        m_Offsets[i] = TIFFGetStrileOffset(tiff, i);
        m_ByteCounts[i] = TIFFGetStrileByteCount(tiff, i);
    }
}

// Rows are clipped at the picture's edge: with 1000 rows and 64-row strips, strip 15 reads "rows
// 960..999".
std::string CTiffBlockReader::Name(const tPiece& piece) const
{
    const std::uint32_t rows = std::min(m_Layout.TileHeight, m_Layout.Height - piece.OriginY);
    std::string name = (m_Layout.Tiled ? "tile " : "strip ") + std::to_string(piece.Index) +
                       " (rows " + Range(piece.OriginY, std::uint64_t{piece.OriginY} + rows);
    if (m_Layout.Tiled)
    {
        const std::uint32_t columns = std::min(m_Layout.TileWidth, m_Layout.Width - piece.OriginX);
        name += ", columns " + Range(piece.OriginX, std::uint64_t{piece.OriginX} + columns);
    }
    return name + ") of '" + m_Path + "'";
}

// The sums are taken in 64 bits so that top + rows cannot wrap; an empty rectangle inside the
// picture passes.
void CTiffBlockReader::CheckRectangle(std::uint32_t top, std::uint32_t left, std::uint32_t rows,
                                      std::uint32_t columns) const
{
    const std::uint64_t bottom = std::uint64_t{top} + rows;
    const std::uint64_t right = std::uint64_t{left} + columns;
    if (bottom > m_Layout.Height || right > m_Layout.Width)
    {
        throw CPictureError("cannot read rows " + Range(top, bottom) + ", columns " +
                            Range(left, right) + " of '" + m_Path + "': the picture is " +
                            std::to_string(m_Layout.Width) + " x " +
                            std::to_string(m_Layout.Height));
    }
}

// Visits the tiles overlapping the rectangle row by row, left to right; for strips, tx stays 0
// because right never passes Width.
template <typename tEach>
void CTiffBlockReader::ForEachPiece(std::uint32_t top, std::uint32_t left, std::uint32_t rows,
                                    std::uint32_t columns, tEach&& each) const
{
    CheckRectangle(top, left, rows, columns);
    const std::uint64_t bottom = std::uint64_t{top} + rows;
    const std::uint64_t right = std::uint64_t{left} + columns;
    // The bounds check comes before this return, so an empty rectangle outside the picture still
    // fails.
    if (rows == 0 || columns == 0)
    {
        return;
    }
    const std::uint32_t tileHeight = m_Layout.TileHeight;
    const std::uint32_t tileWidth = m_Layout.TileWidth;
    // For example, top 100 and 50 rows with 64-row tiles visit ty 1 (tile rows 36..63, output row
    // 0) and ty 2 (tile rows 0..21, output row 28).
    for (std::uint64_t ty = top / tileHeight; ty * tileHeight < bottom; ++ty)
    {
        for (std::uint64_t tx = left / tileWidth; tx * tileWidth < right; ++tx)
        {
            tPiece piece;
            piece.Index = static_cast<std::uint32_t>(ty * m_TilesAcross + tx);
            piece.OriginY = static_cast<std::uint32_t>(ty * tileHeight);
            piece.OriginX = static_cast<std::uint32_t>(tx * tileWidth);
            piece.Top = std::max(top, piece.OriginY) - piece.OriginY;
            piece.Bottom = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(bottom, std::uint64_t{piece.OriginY} + tileHeight) -
                piece.OriginY);
            piece.Left = std::max(left, piece.OriginX) - piece.OriginX;
            piece.Right = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(right, std::uint64_t{piece.OriginX} + tileWidth) -
                piece.OriginX);
            piece.RowBytes = std::uint64_t{tileWidth} * m_Layout.Samples;
            piece.NeedEnd =
                (piece.Bottom - 1) * piece.RowBytes + std::uint64_t{piece.Right} * m_Layout.Samples;
            piece.OutRow0 = piece.OriginY + piece.Top - top;
            piece.OutColumn = piece.OriginX + piece.Left - left;
            each(piece);
        }
    }
}

// out holds the rectangle packed row after row with no padding, columns * Samples bytes a row.
void CTiffBlockReader::Read(std::uint32_t top, std::uint32_t left, std::uint32_t rows,
                            std::uint32_t columns, std::span<std::uint8_t> out)
{
    CheckRectangle(top, left, rows, columns);
    if (out.size() != std::uint64_t{rows} * columns * m_Layout.Samples)
    {
        throw CPictureError("a buffer of " + std::to_string(out.size()) + " bytes for " +
                            std::to_string(rows) + " x " + std::to_string(columns) + " pixels");
    }
    const std::size_t outRowBytes = std::size_t{columns} * m_Layout.Samples;
    // part.Top and part.Left are coordinates in the rectangle (the piece's OutRow0 and OutColumn),
    // and part.Stride steps between the tile's rows.
    const auto copy = [&](const tTilePixels& part)
    {
        for (std::uint32_t row = 0; row < part.Rows; ++row)
        {
            std::memcpy(out.data() + (std::size_t{part.Top} + row) * outRowBytes +
                            std::size_t{part.Left} * m_Layout.Samples,
                        part.Pixels + row * part.Stride,
                        std::size_t{part.Columns} * m_Layout.Samples);
        }
    };
    ForEachPiece(top, left, rows, columns,
                 [&](const tPiece& piece)
                 {
                     if (m_Layout.Compressed)
                     {
                         VisitDecoded(piece, copy);
                     }
                     else
                     {
                         // Stored pixels skip the copy: preadv puts each row straight at its place
                         // in out.
                         ReadStored(piece, out.data(), columns);
                     }
                 });
}

// The pixels handed to visit sit in a per-thread buffer that the next piece on the same thread
// reuses, so they last only through the call.
void CTiffBlockReader::Visit(std::uint32_t top, std::uint32_t left, std::uint32_t rows,
                             std::uint32_t columns,
                             const std::function<void(const tTilePixels&)>& visit)
{
    ForEachPiece(top, left, rows, columns,
                 [&](const tPiece& piece)
                 {
                     if (m_Layout.Compressed)
                     {
                         VisitDecoded(piece, visit);
                     }
                     else
                     {
                         VisitStored(piece, visit);
                     }
                 });
}

// Checks that the needed bytes fit in both the declared byte count and the file; the file check
// compares against Size - offset only after offset <= Size, so no sum can wrap.
void CTiffBlockReader::CheckStored(const tPiece& piece) const
{
    const std::uint64_t offset = m_Offsets[piece.Index];
    const std::uint64_t first = piece.Top * piece.RowBytes + piece.Left * m_Layout.Samples;
    if (piece.NeedEnd > m_ByteCounts[piece.Index])
    {
        throw CPictureError("cannot read " + Name(piece) + ": it holds " +
                            std::to_string(m_ByteCounts[piece.Index]) + " bytes, its pixels need " +
                            std::to_string(piece.NeedEnd));
    }
    if (offset > m_File.Size || piece.NeedEnd > m_File.Size - offset)
    {
        throw CPictureError("cannot read " + Name(piece) + ": its bytes " +
                            Range(offset + first, offset + piece.NeedEnd) +
                            " lie beyond the file's end (" + std::to_string(m_File.Size) +
                            " bytes)");
    }
}

// Fills exactly size bytes or throws; a file cut short reports where it ends now.
void CTiffBlockReader::ReadAt(std::uint8_t* to, std::size_t size, std::uint64_t offset,
                              const tPiece& piece) const
{
    while (size > 0)
    {
        const ssize_t got = ::pread(m_File.Fd, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            // Cut short since it was opened, or a failing disk.
            throw CPictureError(
                "cannot read " + Name(piece) + ": " +
                (got < 0 ? std::string(std::strerror(errno)) : EndOf(m_File.Fd, offset)));
        }
        to += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

// Reads up to rowsAtOnce rows per pread into scratch, gaps between the rows included, and passes
// them on with the stored row spacing as stride.
void CTiffBlockReader::VisitStored(const tPiece& piece,
                                   const std::function<void(const tTilePixels&)>& visit) const
{
    CheckStored(piece);
    const std::uint64_t offset = m_Offsets[piece.Index];
    const std::size_t width = std::size_t{piece.Right - piece.Left} * m_Layout.Samples;
    const std::uint64_t gap = piece.RowBytes - width;
    // For example, a stored strip 4000 RGB pixels wide has RowBytes 12000; 100 columns leave a gap
    // of 11700, within kMaxGap, so 1048576 / 12000 = 87 rows come per read.
    const std::uint64_t rowsAtOnce =
        gap > kMaxGap ? 1 : std::max<std::uint64_t>(1, kScratchBytes / piece.RowBytes);
    // The buffer only ever grows, so after the first pieces it stops allocating.
    thread_local std::vector<std::uint8_t> scratch;
    for (std::uint32_t row = piece.Top; row < piece.Bottom;)
    {
        const auto rows =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsAtOnce, piece.Bottom - row));
        // The span ends at the last row's needed bytes, not at that row's end: 86 * 12000 + 300 in
        // the example above.
        const std::size_t span = (rows - 1) * piece.RowBytes + width;
        scratch.resize(std::max(scratch.size(), span));
        ReadAt(scratch.data(), span, offset + row * piece.RowBytes + piece.Left * m_Layout.Samples,
               piece);
        visit({scratch.data(), static_cast<std::size_t>(piece.RowBytes), rows,
               piece.Right - piece.Left,
               static_cast<std::uint32_t>(piece.OutRow0 + row - piece.Top),
               static_cast<std::uint32_t>(piece.OutColumn)});
        row += rows;
    }
}

// Gathers the rows of a stored piece into one preadv call, or a few, each row landing at its place
// in out and each gap read into sink and dropped.
void CTiffBlockReader::ReadStored(const tPiece& piece, std::uint8_t* out,
                                  std::uint32_t columns) const
{
    CheckStored(piece);
    const std::uint64_t offset = m_Offsets[piece.Index];
    const std::uint64_t first = piece.Top * piece.RowBytes + piece.Left * m_Layout.Samples;
    const std::size_t outRowBytes = std::size_t{columns} * m_Layout.Samples;
    const std::size_t width = std::size_t{piece.Right - piece.Left} * m_Layout.Samples;
    const std::size_t gap = piece.RowBytes - width;
    // One sink serves every gap, since its bytes are never read; it stays empty when each row gets
    // its own call.
    std::vector<std::uint8_t> sink(gap <= kMaxGap ? gap : 0);
    std::vector<iovec> parts;
    parts.reserve(std::min<std::size_t>(kMaxParts, 2 * (piece.Bottom - piece.Top)));
    // The file offset at which the call being gathered begins.
    std::uint64_t start = offset + first;
    for (std::uint32_t row = piece.Top; row < piece.Bottom; ++row)
    {
        const std::uint64_t rowStart =
            offset + row * piece.RowBytes + piece.Left * m_Layout.Samples;
        // The next row joins the call, after the gap read into the sink, or
        // the call is made and the row starts the next one.
        const std::size_t joined = parts.size() + (gap == 0 ? 1 : 2);
        // A wide gap or a full call sends what is gathered, and this row opens the next call
        // without a gap before it.
        if (!parts.empty() && (gap > kMaxGap || joined > kMaxParts))
        {
            ReadAll(m_File.Fd, parts, start, Name(piece));
            parts.clear();
            start = rowStart;
        }
        else if (!parts.empty() && gap != 0)
        {
            parts.push_back({sink.data(), gap});
        }
        std::uint8_t* to = out + (piece.OutRow0 + (row - piece.Top)) * outRowBytes +
                           piece.OutColumn * m_Layout.Samples;
        parts.push_back({to, width});
    }
    // The call still open holds at least the last row, since every pass adds one.
    ReadAll(m_File.Fd, parts, start, Name(piece));
}

// Checks the block's byte range against the file, decodes the whole tile or strip into a
// per-thread buffer, and hands on just the needed rows and columns.
void CTiffBlockReader::VisitDecoded(const tPiece& piece,
                                    const std::function<void(const tTilePixels&)>& visit)
{
    const std::uint64_t offset = m_Offsets[piece.Index];
    const std::uint64_t size = m_ByteCounts[piece.Index];
    if (offset > m_File.Size || size > m_File.Size - offset)
    {
        throw CPictureError("cannot read " + Name(piece) + ": its bytes " +
                            Range(offset, offset + std::max<std::uint64_t>(size, 1)) +
                            " lie beyond the file's end (" + std::to_string(m_File.Size) +
                            " bytes)");
    }
    // One decoded tile per thread, kept for the next.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(std::max<std::size_t>(scratch.size(), m_TileBytes));
    tmsize_t got = 0;
    {
        // The lock covers the shared TIFF handle and m_File.Error; visit runs after it is
        // released, on this thread's own buffer.
        const std::lock_guard<std::mutex> lock(m_DecodeMutex);
        // Cleared so that any message read below comes from this decode alone.
        m_File.Error.clear();
        TIFF* tiff = m_Tiff.get();
        // Passing the buffer's size caps libtiff's output at one decoded tile.
        const auto tileBytes = static_cast<tmsize_t>(m_TileBytes);
        got = m_Layout.Tiled ? TIFFReadEncodedTile(tiff, piece.Index, scratch.data(), tileBytes)
                             : TIFFReadEncodedStrip(tiff, piece.Index, scratch.data(), tileBytes);
        if (got < 0)
        {
            throw CPictureError("cannot decode " + Name(piece) + ": " +
                                OneLine(m_File.Error.empty() ? "libtiff failed" : m_File.Error));
        }
    }
    // A decode that stops early fails here only when it misses bytes this piece needs.
    if (static_cast<std::uint64_t>(got) < piece.NeedEnd)
    {
        throw CPictureError("cannot decode " + Name(piece) + ": it gives " + std::to_string(got) +
                            " bytes, its pixels need " + std::to_string(piece.NeedEnd));
    }
    visit({scratch.data() + piece.Top * piece.RowBytes + piece.Left * m_Layout.Samples,
           static_cast<std::size_t>(piece.RowBytes), piece.Bottom - piece.Top,
           piece.Right - piece.Left, static_cast<std::uint32_t>(piece.OutRow0),
           static_cast<std::uint32_t>(piece.OutColumn)});
}

}  // namespace Zivir::Picture
