// Rectangles of a large RGB(A) TIFF read straight into a caller's buffer,
// for pictures far larger than memory (a whole-slide scan, a mosaic): the
// file is opened once, and each read touches only the tiles or strips the
// rectangle overlaps.
//
// Uncompressed tiles and strips go from the file into the buffer with one
// vectored read each, rows landing where they belong (a read into a
// scratch tile and a copy costs half as much again); compressed ones are
// decoded by libtiff one at a time into a scratch tile and copied. Visit
// hands each tile to a consumer from a scratch buffer instead. Every
// offset and byte count the file gives is checked against the file's size
// before it is read, so a damaged or hostile file fails with a one-line
// CPictureError naming the tile, never with a read past its end.
#ifndef ZIVIR_PICTURE_TIFFBLOCKS_H
#define ZIVIR_PICTURE_TIFFBLOCKS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "TiffHandlers.h"

namespace Zivir::Picture
{

// What the block reader reads: 8-bit unsigned RGB, with or without a fourth
// (extra) sample, interleaved, in tiles or strips.
struct tTiffBlockLayout
{
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Samples = 0;     // 3, or 4 with an extra sample (alpha)
    std::uint32_t TileWidth = 0;   // a strip is as wide as the picture
    std::uint32_t TileHeight = 0;  // rows per strip for strips
    bool Tiled = false;
    bool Compressed = false;
};

class CTiffBlockReader
{
public:
    // Opens the first image of the TIFF at path and reads its layout, tile
    // offsets and byte counts. Throws CPictureError for anything but a
    // regular file holding a layout above, with more than kMaxTiles tiles
    // or strips, or compressed tiles of more than kMaxDecodedTileBytes.
    explicit CTiffBlockReader(const std::string& path);
    ~CTiffBlockReader();
    CTiffBlockReader(const CTiffBlockReader&) = delete;
    CTiffBlockReader& operator=(const CTiffBlockReader&) = delete;

    static constexpr std::uint64_t kMaxTiles = std::uint64_t{1} << 22;
    static constexpr std::uint64_t kMaxDecodedTileBytes = std::uint64_t{1} << 28;

    const tTiffBlockLayout& Layout() const { return m_Layout; }

    // Reads rows [top, top + rows) and columns [left, left + columns) into
    // out, rows * columns * Samples bytes, row after row without padding.
    // Several threads may read at once (compressed tiles are decoded one at
    // a time). Throws CPictureError for a rectangle outside the picture, an
    // out of another size, and a tile the file cannot supply.
    void Read(std::uint32_t top, std::uint32_t left, std::uint32_t rows, std::uint32_t columns,
              std::span<std::uint8_t> out);

    // One tile's (or strip's) part of a rectangle, in memory of the reading
    // thread that stays valid until the visit returns.
    struct tTilePixels
    {
        const std::uint8_t* Pixels = nullptr;  // the part's first pixel
        std::size_t Stride = 0;                // bytes from one row to the next
        std::uint32_t Rows = 0;
        std::uint32_t Columns = 0;
        std::uint32_t Top = 0;  // where the part lies in the rectangle
        std::uint32_t Left = 0;
    };

    // Calls visit for every part of the rectangle, tile by tile (a strip a
    // few hundred KiB at a time), each read or decoded into a scratch buffer
    // small enough to stay in the cache while visit works on it: a consumer
    // of the pixels (a classifier) reads them from the cache, and the
    // rectangle never goes through memory whole. Same checks and errors as
    // Read; an exception from visit ends the walk.
    void Visit(std::uint32_t top, std::uint32_t left, std::uint32_t rows, std::uint32_t columns,
               const std::function<void(const tTilePixels&)>& visit);

    // The open file as libtiff's client procedures see it.
    struct tFile
    {
        int Fd = -1;
        std::uint64_t Size = 0;
        std::uint64_t Position = 0;
        std::string Error;  // libtiff's first message since it was cleared
    };

private:
    struct tPiece;

    void ReadLayout();
    void CheckRectangle(std::uint32_t top, std::uint32_t left, std::uint32_t rows,
                        std::uint32_t columns) const;
    template <typename tEach>
    void ForEachPiece(std::uint32_t top, std::uint32_t left, std::uint32_t rows,
                      std::uint32_t columns, tEach&& each) const;
    void CheckStored(const tPiece& piece) const;
    void ReadAt(std::uint8_t* to, std::size_t size, std::uint64_t offset,
                const tPiece& piece) const;
    void ReadStored(const tPiece& piece, std::uint8_t* out, std::uint32_t columns) const;
    void VisitStored(const tPiece& piece,
                     const std::function<void(const tTilePixels&)>& visit) const;
    void VisitDecoded(const tPiece& piece, const std::function<void(const tTilePixels&)>& visit);
    std::string Name(const tPiece& piece) const;

    std::string m_Path;
    tFile m_File;
    tTiffHandle m_Tiff;
    tTiffBlockLayout m_Layout;
    std::uint32_t m_TilesAcross = 1;
    std::uint64_t m_TileBytes = 0;  // one decoded tile or strip
    std::vector<std::uint64_t> m_Offsets;
    std::vector<std::uint64_t> m_ByteCounts;
    std::mutex m_DecodeMutex;  // libtiff's handle
};

}  // namespace Zivir::Picture

#endif
