// CColorTable: a trained classifier compiled into one lookup table, for
// classifying whole frames at close to the speed of reading them, on every
// core.
//
// Compile takes a snapshot of a classifier: for every value a pixel can hold
// once the classifier's bit mask is applied, the colour ID that the
// classifier's own rule gives it. Classify then writes a membership map that
// equals, byte for byte, the map of the classifier's Classify (image) for the
// same image and mask, at one table read per pixel.
//
// Table size: one byte per masked pixel value, that is 2^(b x n) bytes for
// bit resolution b and n channels in use (16 MiB for 8-bit RGB, 256 KiB for
// 6-bit RGB, 1 byte with no channel in use). Tables above 2^24 entries (four
// channels at more than 6 bits) are refused: the host then keeps using the
// classifier's own Classify (image). Tables of 2 MiB and more are placed on
// huge pages where the system allows it.
//
// The library is a companion of the classifier library: it owns heap memory
// and may start threads; the classifier itself does neither.
//
// C++17; no dependency beyond the standard library and the classifier's
// public headers.
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORTABLE_H
#define ZIVIREVAVAVEREDIVEDOR_COLORTABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTableExport.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

// A compiled colour table (see the file's description).
//
// Errors: every failure returns false and, when the call was given a
// message pointer, sets it to a constant text; success sets it to "".
// Nothing throws.
//
// Threads: Compile and CompileFromIds change the table and must not overlap
// any other call on it (nor may moving it). Every const operation may run
// from any number of threads at once with one table, and so may the static
// ones. A call splits its frame into row bands that run on the calling
// thread and on helper threads the library keeps; it returns when every band
// is done. Every failure is reported by the call that failed, never through
// state that another thread could change.
class ZIVIR_COLORTABLE_API CColorTable
{
public:
    // Largest table Compile builds, in entries (bytes).
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 24;

    // An empty table: Classify fails until Compile succeeds.
    CColorTable() noexcept;
    // Frees the table.
    ~CColorTable();
    // Takes other's table; other is left empty.
    CColorTable(CColorTable&& other) noexcept;
    // Frees this table and takes other's; other is left empty.
    CColorTable& operator=(CColorTable&& other) noexcept;
    CColorTable(const CColorTable&) = delete;
    CColorTable& operator=(const CColorTable&) = delete;

    // Compiles a snapshot of the classifier, which must be able to run
    // (CanRun). The classifier is not changed: the snapshot is taken from a
    // copy of it, so later changes to the classifier leave the table as it
    // is until the next Compile. On failure the table keeps what it held
    // and *message (when given) receives a constant text: "Classifier is not
    // ready to run", the code-path error (ZIVIR_COLORTABLE_CODE_PATH names no
    // code path: CCodePaths::GetSelected's message), "Color table would
    // exceed 2^24 entries: four channels need a bit resolution of 6 or less"
    // or "Out of memory for the color table"; on success *message receives
    // "". Never throws.
    bool Compile(const CZivirEvavaveredIvedor& classifier, const char** message = nullptr);

    // Compiles a table from a filled array of entry IDs, for rules other
    // than a classifier's (a learned colour model computes every entry
    // itself). The table reads the channels that useComponents selects (bit
    // c: channel c, byte c of a pixel), each at bitResolution bits (its top
    // bits). An entry is named by the kept values f0, f1, ... of those
    // channels in ascending channel order; its ID is
    // ids[f0 + (f1 << b) + (f2 << 2b) + ...] with b = bitResolution, and
    // count must be 2^(b x channels in use). Images to classify must carry
    // colorSpace. Fails, keeping what the table held, with "Bad bit
    // resolution" (not 1..8), "Bad component selection" (above 15), the
    // code-path error and the 2^24-entry refusal of Compile, "Entry IDs do not match the table's
    // size" (ids null or count wrong) or "Out of memory for the color
    // table". Never throws.
    bool CompileFromIds(IMG_ATTR colorSpace, std::uint8_t useComponents, int bitResolution,
                        const std::uint8_t* ids, std::size_t count, const char** message = nullptr);

    // How the pixels of an image lie in memory, for the Classify and Count
    // overloads that take one; the others read the classifier's own layout
    // (four bytes a pixel, channels 0 to 3 in bytes 0 to 3).
    enum enChannelOrder : std::uint8_t
    {
        eOrderRgb = 0,  // channel c in byte c
        eOrderBgr = 1   // channels 0 and 2 in bytes 2 and 0 (OpenCV's BGR, BGRA)
    };
    // The layout of an image's pixels in memory.
    struct tPixelLayout
    {
        // 4, or 3: pixels without a fourth byte, read as if it were 255
        // (opaque), as when a host widens them to four bytes first.
        int BytesPerPixel = 4;
        // Where the channels lie within a pixel.
        enChannelOrder Order = eOrderRgb;
    };

    // Writes the membership map of image: row y of the map starts at
    // map->pData + y x map->Stride and receives image->Width IDs (0 where
    // the image's mask leaves a pixel out); nothing else of the map is
    // written. The map must be at least as wide and as high as the image.
    // The map is the one the classifier gives the same pixels in its own
    // layout, whatever their layout (the bytes are read where they lie,
    // never copied whole).
    //
    // threads: 0 for the host's worker-thread setting (VEK_WORKER_THREADS,
    // or one per processor, leaving one to the host on machines with three
    // or more; read when the library is loaded, the same on every thread),
    // with no more bands than the frame's size pays for; otherwise the most
    // row bands to run at once. See GetBandCount.
    //
    // counts, when not null, receives 256 entries: the number of pixels that
    // got each ID, ID 0 including the pixels the mask leaves out. They are
    // taken from each row while it is still in the cache.
    //
    // Bad arguments fail before anything is written, with *message (when
    // given) set to a constant text, checked in this order: "Color table has
    // not been compiled", "No color pixels", "Bad image size" (under 1 x 1 or
    // over 2^31 - 1 pixels), "Bad pixel layout: 3 or 4 bytes a pixel", "Bad
    // pixel layout: unknown channel order", "Bad stride" (a row holds fewer
    // than Width pixels; a negative stride walks the rows upward), "Cannot
    // work with input image color space", "No output from classifier" (map
    // null), "No membership map pixels", "Membership map too small for
    // image" (narrower, lower, or a stride below its width), "Bad thread
    // count" (negative). Never throws.
    bool Classify(const tColorInterfaceImage* image, const tMembershipMapImage* map,
                  int threads = 0, std::uint32_t* counts = nullptr,
                  const char** message = nullptr) const;
    // The same for pixels in the given layout; image->Stride must hold
    // image->Width pixels of layout.BytesPerPixel bytes.
    bool Classify(const tColorInterfaceImage* image, const tPixelLayout& layout,
                  const tMembershipMapImage* map, int threads = 0, std::uint32_t* counts = nullptr,
                  const char** message = nullptr) const;

    // The counts of Classify (256 entries into counts, which must not be
    // null) without writing a map: for hosts that want the area of each
    // class and not where it lies. Same threads, checks and messages, with
    // "No counts" for a null counts in place of the map's.
    bool Count(const tColorInterfaceImage* image, int threads, std::uint32_t* counts,
               const char** message = nullptr) const;
    // The same for pixels in the given layout.
    bool Count(const tColorInterfaceImage* image, const tPixelLayout& layout, int threads,
               std::uint32_t* counts, const char** message = nullptr) const;

    // Classifies image and lists the objects of each class in the same pass
    // (objects, features, options and memory: ColorObjects.h): each row
    // band lists the runs of its rows as it writes them, while their IDs are
    // in the cache, and the bands are joined at their seams. The list (and
    // label image) is the one Zivir::FindObjects gives for the membership
    // map and the picture, whatever the thread count; the mean colour is
    // read from image's pixels in their layout (channel c as in the
    // classifier's layout).
    //
    // map: null to list the objects only, else it receives the membership
    // map as Classify writes it. labels: null, or it receives the label
    // image of the image's size. threads: as Classify.
    //
    // Fails, with objects emptied, on the checks of Classify in its order
    // (a null map is no fault), then "Bad label image", then the option
    // checks of Zivir::FindObjects, all before anything is written; then,
    // the map (when given) written, "Too many runs for the object list
    // (tObjectOptions::MaxRuns)" or "Out of memory for the object list".
    // On success *message (when given) receives "". Never throws.
    bool ClassifyObjects(const tColorInterfaceImage* image, const tMembershipMapImage* map,
                         const Zivir::tObjectOptions& options, Zivir::tObjectList& objects,
                         const Zivir::tLabelImage* labels = nullptr, int threads = 0,
                         const char** message = nullptr) const;
    // The same for pixels in the given layout.
    bool ClassifyObjects(const tColorInterfaceImage* image, const tPixelLayout& layout,
                         const tMembershipMapImage* map, const Zivir::tObjectOptions& options,
                         Zivir::tObjectList& objects, const Zivir::tLabelImage* labels = nullptr,
                         int threads = 0, const char** message = nullptr) const;

    // Whether a table has been compiled.
    bool IsCompiled() const noexcept;
    // Entries (bytes) of the compiled table; 0 when empty.
    std::size_t GetEntryCount() const noexcept;
    // The colour space images must carry: the compiled classifier's, or
    // CompileFromIds's (IMG_ATTR_NONE when empty).
    IMG_ATTR GetColorSpace() const noexcept;
    // The component selector the table reads (0 when empty).
    std::uint8_t GetUseComponents() const noexcept;
    // The bit resolution the table reads (0 when empty).
    int GetBitResolution() const noexcept;
    // The ID the table gives one pixel, channel c in bits 8c..8c+7 (0 when
    // empty).
    int Lookup(std::uint32_t pixel) const noexcept;

    // The row bands Classify runs at once for a frame of this size and a
    // thread request (as its threads argument). Never more than the frame
    // has rows. threads > 0: at most that many, and at most one per 65,536
    // pixels. threads = 0: at most the host's worker-thread setting, and
    // one band per kAutoBandPixels, below which waking another thread costs
    // more than it saves (so a small frame runs on the calling thread).
    static int GetBandCount(std::int32_t width, std::int32_t height, int threads) noexcept;
    // Pixels a band must have at least for threads = 0 to start a thread
    // for it.
    static constexpr std::int64_t kAutoBandPixels = std::int64_t{1} << 20;

    // Whether a classifier with this selector and bit resolution fits in a
    // table.
    static bool CanCompile(std::uint8_t useComponents, int bitResolution) noexcept;
    // The instruction set of the tables compiled now: "avx512vbmi",
    // "avx512", "avx2" or "sse2"; "portable" (plain C++) on processors other
    // than x86-64. The widest the processor has unless capped (the
    // environment variable ZIVIR_COLORTABLE_CODE_PATH, read once) or
    // selected (CCodePaths::Select); a table keeps the one it was compiled
    // with. "" when the variable names no path of this build: Compile then
    // fails and says why.
    static const char* GetCodePath() noexcept;

private:
    struct tCompiled;
    struct tRun;
    struct tChunks;
    struct tObjectChunks;
    void Run(const tRun& run, int threads) const;
    static void RunChunk(void* context, int chunk);
    static void RunObjectChunk(void* context, int chunk);
    std::unique_ptr<tCompiled> m_Compiled;
};

#endif
