// CColorModel: a learned colour model (k nearest neighbours with a vote
// threshold and a distance gate), taught from example pixels and compiled
// into a CColorTable, so that frames are classified at the table's speed.
//
// Teaching: 8-bit RGB(A) pixels (alpha ignored) are converted into the
// model's colour space (ColorSpaces.h: RGB, CIELab, HSV or chromaticity, as
// the rounded bytes of ConvertPixel) and kept as distinct (colour, class)
// pairs, each with the number of pixels that taught it. Class 1..255 teaches
// that class; class 0 teaches counter-examples ("no class"), which vote for
// 0.
//
// The model's class of an 8-bit RGB colour p: let q be p in the model's
// space, d(q, t) the Euclidean distance in the space's units
// (ColorSpaceUnits: Lab distances are Delta E*ab) to a taught colour t, and
// K = min(k, taught pixels). Order the taught pixels by the distance of
// their colour, equal distances by ascending class, and take the first K (a
// colour taught by N pixels is N pixels there, so a large uniform area
// counts as much as it was taught). The winner is the class with the most
// of their votes, a tie going to the lower class. The
// result is the winner, or 0 when the winner is 0 (counter-examples), holds
// fewer than `votes` of the votes, or when the nearest taught colour is
// farther than `gate` (squares of distances compared in double precision,
// summed channel 0 first). An empty model gives 0 everywhere.
//
// Compiling: a table of bit resolution b reads the top b bits of R, G and B
// (channels 0..2); its entry holds the model's class at the middle colour of
// the raw values it covers (the kept bits followed by 1 and zeros: 0b10 for
// b = 6; the raw value itself for b = 8). Compile finds every entry exactly
// so: coarse-to-fine over cubes of entries, a cube whose colours provably
// all get one class (from the bounding box of their converted values:
// every taught colour that can be among any of their K nearest has that
// class, and the gate passes or fails for all) is filled at once; only the
// remaining small cubes ask the model entry by entry, among the taught
// colours that can still matter there. The table's images carry
// ColorSpaceAttr(enColorSpace::eRgb). Before that, a pass over a sample of
// the cubes estimates the work; a model whose estimate is over
// kMaxCompileWork is refused, and a compile whose work passes twice that is
// stopped (a crafted file cannot hold a host for minutes).
//
// Files: Save writes the taught colours, parameters, space and class names
// in the package's versioned, checksummed file frame (ClassifierFile.h,
// magic "ZIVIRKNN", version 2; 8 bytes per taught colour: the colour and its
// pixel count); Load refuses a damaged, truncated, oversized or newer file
// with a one-line message and leaves the model as it was. Version 1 files
// (colours without counts) load with one pixel per colour, the vote they
// were saved with.
//
// Threads: the model is a plain value; const calls may run at once from any
// number of threads; Compile runs on OpenMP threads of its own.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORMODEL_H
#define ZIVIREVAVAVEREDIVEDOR_COLORMODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

// @def ZIVIR_COLORMODEL_API
// Marks what the colour model library exports.
#if defined(_WIN32)
#if defined(ZIVIR_BUILDING_COLORMODEL)
#define ZIVIR_COLORMODEL_API __declspec(dllexport)
#else
#define ZIVIR_COLORMODEL_API __declspec(dllimport)
#endif
#else
#define ZIVIR_COLORMODEL_API __attribute__((visibility("default")))
#endif

namespace Zivir
{

// A learned colour model (see the file's description).
//
// Errors: the operations that can fail return false and, when given a
// message pointer, set it to a constant one-line text ("" on success);
// they change nothing when they fail. Save, GetClassName and Classify
// allocate and may throw std::bad_alloc; nothing else throws.
//
// Threads: a model is a plain value. Its const operations may run from any
// number of threads at once; the others must not overlap any call on the
// same model. Compile writes the table it is given, which must not be in
// use meanwhile, and runs on OpenMP threads of its own.
class ZIVIR_COLORMODEL_API CColorModel
{
public:
    // Largest k.
    static constexpr int kMaxNeighbours = 64;
    // Most distinct (colour, class) pairs a model holds.
    static constexpr std::size_t kMaxColors = std::size_t{1} << 20;
    // Longest class name, in bytes (as in classifier files).
    static constexpr std::size_t kMaxNameLength = 64;
    // Largest file Load reads.
    static constexpr std::size_t kMaxFileBytes = 64 + 8 * kMaxColors + 256 * (2 + kMaxNameLength);
    // Most work a compile may take, in distance evaluations (a taught colour
    // measured against a table entry or a cube of entries): about 15 s on two
    // cores of a current machine, where 50,000 colours of ordinary shading
    // take about 4e8. Compile refuses a model whose estimate is higher
    // (tCompileProgress::EstimatedWork tells it) and stops at twice it.
    static constexpr double kMaxCompileWork = 3e9;
    // The magic of model files (the package's file frame, ClassifierFile.h).
    static constexpr char kFileMagic[8] = {'Z', 'I', 'V', 'I', 'R', 'K', 'N', 'N'};

    // An empty model in the given space (hueShift as for ConvertPixel, kept
    // mod 256 for HSV, 0 for the other spaces), with k = 5, votes = 3 and no
    // gate. An unknown space gives a CIELab model.
    explicit CColorModel(enColorSpace space = enColorSpace::eLab, int hueShift = 0);

    // The model's colour space.
    enColorSpace GetSpace() const noexcept { return m_Space; }
    // The model's hue shift, 0..255 (0 outside HSV).
    int GetHueShift() const noexcept { return m_HueShift; }

    // The neighbour rule: k in 1..kMaxNeighbours, votes in 1..k, gate > 0 in
    // the space's units or infinity for none. False with *message ("Neighbour
    // count must be 1..64", "Vote threshold must be 1..k", "Distance gate
    // must be above 0 (or infinite for none)") on bad values; the model is
    // then unchanged.
    bool SetNeighbours(int k, int votes, double gate, const char** message = nullptr);
    // The neighbour count k.
    int GetNeighbours() const noexcept { return m_K; }
    // The votes the winner needs.
    int GetVotes() const noexcept { return m_Votes; }
    // The distance gate (infinity for none).
    double GetGate() const noexcept { return m_Gate; }

    // Teaches count pixels (8-bit RGB(A), channel c in byte c) as classId
    // (0: counter-examples). All or nothing: false with *message on "Class
    // ID must be 0..255", "No pixels to teach" (null pixels with a nonzero
    // count), "Model would hold more than 2^20 distinct taught colours" or
    // "Out of memory for the taught colours".
    bool TeachPixels(const std::uint32_t* pixels, std::size_t count, int classId,
                     const char** message = nullptr);
    // Teaches the pixels of an image (its mask, when given, selects them;
    // a rectangle is a view of the image) as classId; the image's colour
    // space value is not looked at. All or nothing: the image failures of
    // the classifier's Classify ("No color pixels", "Bad image size", "Bad
    // stride"), then those of TeachPixels.
    bool TeachImage(const tColorInterfaceImage* image, int classId, const char** message = nullptr);
    // Teaches every pixel whose label is not 0 as the class its label names.
    // The label map must be at least as large as the image; the image's mask,
    // when given, also selects. All or nothing: the image failures of
    // TeachImage, "Label map too small for image" (also for a null map),
    // then those of TeachPixels.
    bool TeachLabels(const tColorInterfaceImage* image, const tMembershipMapImage* labels,
                     const char** message = nullptr);
    // Forgets every taught colour and name (space and rule stay).
    void Clear() noexcept;

    // Distinct (colour, class) pairs taught.
    std::size_t GetColorCount() const noexcept { return m_Colors.size(); }
    // The pixels that taught pair i (at least 1; counts stop at 2^32 - 1,
    // far beyond the 64 votes the rule reads).
    std::uint32_t GetColorPixels(std::size_t i) const noexcept { return m_Counts[i]; }
    // The pixels taught in all, counter-examples included.
    std::uint64_t GetPixelCount() const noexcept;
    // Pair i in ascending order: the colour's three bytes in the model's
    // space (bits 0..23) and its class (bits 24..31).
    std::uint32_t GetColor(std::size_t i) const noexcept { return m_Colors[i]; }
    // The highest class taught (0 for none).
    int GetHighestClass() const noexcept;

    // A class's name ("" when not named). Names are valid class names
    // (CheckClassName: 1..64 bytes of UTF-8 without control characters); an
    // empty name removes one. False with *message otherwise ("Class ID must
    // be 0..255", "Class name must be 1..64 bytes of UTF-8 without control
    // characters", "Out of memory for the class name").
    bool SetClassName(int classId, const std::string& name, const char** message = nullptr);
    // The name of classId ("" when not named or out of range).
    std::string GetClassName(int classId) const;

    // The model's class of one 8-bit RGB(A) colour, by its definition above.
    int Classify(std::uint32_t rgba) const;

    // What Compile tells its host on the way.
    struct tCompileProgress
    {
        // Called from the thread that called Compile, with the share of the
        // work done (0..1), at most about ten times a second; null for none.
        // It must not call into the model.
        void (*Report)(double done, void* context) = nullptr;
        // Handed to Report.
        void* Context = nullptr;
        // Set by Compile: the estimate of its work in distance evaluations,
        // from a sample of the table's cubes (also when the model is refused
        // for it; the work done when it was stopped at twice the budget); 0
        // when refused before.
        double EstimatedWork = 0.0;
    };

    // Compiles the model into table at bitResolution 1..8 (see above) with
    // up to `threads` OpenMP threads (0: the host's worker-thread
    // setting, VEK_WORKER_THREADS, the same on every thread; no more than
    // the compile has pieces of work for). On failure the table keeps what
    // it held and *message receives a constant text: "Bit resolution must be
    // 1..8", "Bad thread count" (negative), "Model has
    // no taught colours to compile", "Model too costly to compile (over the
    // compile budget)", "Out of memory for compiling the model" or a failure
    // of CColorTable::CompileFromIds. Never throws.
    bool Compile(CColorTable& table, int bitResolution = 8, int threads = 0,
                 const char** message = nullptr) const;
    // Compile with progress: progress (may be null) receives the estimate of
    // the work and, through its Report, the share done.
    bool Compile(CColorTable& table, int bitResolution, int threads, const char** message,
                 tCompileProgress* progress) const;

    // The model as file bytes.
    std::vector<unsigned char> Save() const;
    // Reads file bytes (at most kMaxFileBytes). False with *message on a
    // damaged or unknown file (not a model file, too large, checksum or
    // length wrong, newer version, unknown space or kind, bad names, colours
    // out of order) or when memory runs out; the model is then unchanged.
    // Never throws.
    bool Load(const unsigned char* data, std::size_t size, const char** message = nullptr);
    // Whether bytes start like a model file (before any check of the rest).
    static bool IsModelFile(const unsigned char* data, std::size_t size) noexcept;

private:
    enColorSpace m_Space;
    int m_HueShift;
    int m_K = 5;
    int m_Votes = 3;
    double m_Gate;
    std::vector<std::uint32_t> m_Colors;  // ascending, distinct
    std::vector<std::uint32_t> m_Counts;  // pixels per colour, >= 1
    std::vector<std::string> m_Names;     // by class, may be shorter than 256
};

}  // namespace Zivir

#endif
