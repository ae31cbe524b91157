// The objects of membership maps against a labelling written here as simply
// as it can be: a flood fill from each unlabelled pixel in raster order,
// and every feature recomputed from the pixels (edges counted one by one,
// holes flood-filled in the complement). Over a table of maps (noise of
// 1 to 255 classes, blobs, thin diagonals, spirals, nested rings, single
// rows and columns), both connectivities and several thread counts; then
// the selection, the label image, the bound on runs and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirShared/SplitMix64.h"
#include "support/ObjectChecks.h"

namespace
{

using Zivir::tObject;
using Zivir::tObjectList;
using Zivir::tObjectOptions;
// The one IMG_ATTR value every picture in these tests is described with, passed along with the
// 4-byte pixels.
constexpr IMG_ATTR kSpace = static_cast<IMG_ATTR>(1);

// A membership map and the picture under it, both row-major with the width as stride. An id of 0
// marks a pixel of no class, and the reference labelling never takes such pixels.
struct Frame
{
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Ids;
    // One 32-bit word a pixel. Channel c is byte c, counted from the low byte, when the reference
    // sums the mean colour.
    std::vector<std::uint32_t> Pixels;  // the picture, for the mean colour

    // No bounds check: callers keep 0 <= x < Width and 0 <= y < Height.
    unsigned char At(int x, int y) const { return Ids[static_cast<std::size_t>(y) * Width + x]; }
};

// --- The reference labelling --------------------------------------------

struct Reference
{
    tObjectList List;
    // Row-major, Width x Height. Pixels of objects the selection drops, or of no object, hold 0.
    std::vector<std::uint32_t> Labels;  // list position + 1, 0 elsewhere
};

// Only the 4 or 8 offsets are returned. The order of the offsets changes the order in which cells
// are visited, never which set a cell lands in.
std::vector<std::pair<int, int>> Neighbours(int connectivity)
{
    if (connectivity == 4)
        return {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    return {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
}

// Connected sets of cells where inside(x, y) holds in a w x h grid, flood
// filled from each unvisited cell in raster order; the set of each cell.
std::vector<int> FloodFill(int w, int h, int connectivity,
                           const std::function<bool(int, int)>& inside,
                           const std::function<bool(int, int, int, int)>& together, int& sets)
{
    // -1 marks a cell that is outside or not yet reached. Set numbers count up from 0 in the
    // raster order of each set's first cell.
    std::vector<int> set(static_cast<std::size_t>(w) * h, -1);
    sets = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // A cell that is inside and not yet reached seeds a new set, so set k is the k-th such
            // seed in raster order.
            if (!inside(x, y) || set[static_cast<std::size_t>(y) * w + x] >= 0)
                continue;
            // Cells are marked when pushed, not when popped, so each cell enters the stack at most
            // once.
            set[static_cast<std::size_t>(y) * w + x] = sets;
            stack.push_back({x, y});
            while (!stack.empty())
            {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                for (const auto& [dx, dy] : Neighbours(connectivity))
                {
                    const int nx = cx + dx;
                    const int ny = cy + dy;
                    // together is asked of the popped cell and its neighbour. For Label it demands
                    // equal ids, so touching pixels of two classes stay in separate sets.
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || !inside(nx, ny) ||
                        !together(cx, cy, nx, ny) ||
                        set[static_cast<std::size_t>(ny) * w + nx] >= 0)
                        continue;
                    set[static_cast<std::size_t>(ny) * w + nx] = sets;
                    stack.push_back({nx, ny});
                }
            }
            // After the loop, sets holds the number of sets and every cell that is not inside
            // stays -1.
            ++sets;
        }
    return set;
}

// The holes of one object: the sets of its box's other pixels, with a
// margin of one around it, under the complementary connectivity, less the
// one that holds the margin.
std::int64_t CountHoles(const std::vector<int>& object, int id, int frameWidth, const tObject& o,
                        int connectivity)
{
    // The box grows by one cell on each side. All background around the object then joins through
    // this margin into a single set, whatever its shape.
    const int w = o.Width + 2;
    const int h = o.Height + 2;
    const auto outside = [&](int x, int y)
    {
        const int fx = o.Left + x - 1;
        const int fy = o.Top + y - 1;
        // The margin test runs first and short-circuits, so frame coordinates of margin cells,
        // which may be -1 or equal the frame size, are never used as indices. Pixels of other
        // objects inside the box count as outside, so an object nested in a hole still leaves the
        // hole counted.
        return x == 0 || y == 0 || x == w - 1 || y == h - 1 ||
               object[static_cast<std::size_t>(fy) * frameWidth + fx] != id;
    };
    int sets = 0;
    FloodFill(
        w, h, connectivity == 8 ? 4 : 8, outside, [](int, int, int, int) { return true; }, sets);
    // One set is the one holding the margin. For the 3 x 3 ring with a pin hole, the 5 x 5 box
    // gives the margin set and the centre cell, so 2 - 1 = 1 hole.
    return sets - 1;
}

// Builds the list FindObjects should give: every feature comes from summing pixels, then
// selection, ordering and truncation run as the options say.
Reference Label(const Frame& f, const tObjectOptions& options)
{
    const int w = f.Width;
    const int h = f.Height;
    const auto labelled = [&](int x, int y)
    {
        const int id = f.At(x, y);
        // Classes is indexed by the id itself. Id 0 is never labelled, whatever the set holds at
        // index 0.
        return id != 0 && options.Classes[static_cast<std::size_t>(id)];
    };
    int count = 0;
    // With equal ids required for joining, an object is a connected set of pixels of one class
    // under the chosen connectivity.
    const std::vector<int> object = FloodFill(
        w, h, options.Connectivity, labelled,
        [&](int ax, int ay, int bx, int by) { return f.At(ax, ay) == f.At(bx, by); }, count);

    // Sums straight from the pixels, in raster order of first pixels.
    std::vector<tObject> all(static_cast<std::size_t>(count));
    // Sums of x and y per object, divided by the area later to give the centroid.
    std::vector<double> sx(all.size()), sy(all.size());
    // Per-channel sums of the four bytes of each pixel.
    std::vector<std::array<double, 4>> colour(all.size(), {0, 0, 0, 0});
    for (tObject& o : all)
    {
        o = tObject{};
        // Left and Top start at the largest int so the first pixel's min takes them. right and
        // bottom start at -1 for the max.
        o.Left = o.Top = INT32_MAX;
    }
    std::vector<int> right(all.size(), -1), bottom(all.size(), -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int k = object[static_cast<std::size_t>(y) * w + x];
            if (k < 0)
                continue;
            tObject& o = all[static_cast<std::size_t>(k)];
            // Every pixel of an object has the same id, so overwriting it here is harmless.
            o.ClassId = f.At(x, y);
            ++o.Area;
            sx[k] += x;
            sy[k] += y;
            o.Left = std::min(o.Left, x);
            o.Top = std::min(o.Top, y);
            right[k] = std::max(right[k], x);
            bottom[k] = std::max(bottom[k], y);
            // The perimeter counts pixel edges toward the outside of the frame or toward any other
            // pixel, under 4 neighbours whatever the connectivity. A lone pixel gives 4, and the 3
            // x 3 ring with a hole gives 12 outer edges plus 4 inner ones, 16.
            for (const auto& [dx, dy] : Neighbours(4))
            {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h ||
                    object[static_cast<std::size_t>(ny) * w + nx] != k)
                    ++o.Perimeter;
            }
            // The picture's row stride is taken as w here, matching the packed vector.
            const std::uint32_t p = f.Pixels[static_cast<std::size_t>(y) * w + x];
            for (int c = 0; c < 4; ++c)
                colour[k][c] += (p >> (8 * c)) & 0xFF;
        }
    for (std::size_t k = 0; k < all.size(); ++k)
    {
        tObject& o = all[k];
        // Width and height include both end pixels, so a single pixel is 1 x 1.
        o.Width = right[k] - o.Left + 1;
        o.Height = bottom[k] - o.Top + 1;
        o.CentroidX = sx[k] / static_cast<double>(o.Area);
        o.CentroidY = sy[k] / static_cast<double>(o.Area);
        // An object touches the border when its box reaches any frame edge.
        o.TouchesBorder = o.Left == 0 || o.Top == 0 || right[k] == w - 1 || bottom[k] == h - 1;
        for (int c = 0; c < 4; ++c)
            o.MeanColor[c] = colour[k][c] / static_cast<double>(o.Area);
        // Holes need the finished box, so they are counted after the first pass.
        o.Holes = CountHoles(object, static_cast<int>(k), w, o, options.Connectivity);
    }
    // Central moments take a second pass because they need the centroids. For the ring, columns 0
    // and 2 each hold 3 pixels at dx = ±1 and column 1 holds 2 at dx = 0, so Mu20 = 6.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int k = object[static_cast<std::size_t>(y) * w + x];
            if (k < 0)
                continue;
            tObject& o = all[static_cast<std::size_t>(k)];
            const double dx = x - o.CentroidX;
            const double dy = y - o.CentroidY;
            o.Mu20 += dx * dx;
            o.Mu11 += dx * dy;
            o.Mu02 += dy * dy;
        }

    Reference r;
    std::vector<int> order;
    for (int k = 0; k < count; ++k)
    {
        const tObject& o = all[static_cast<std::size_t>(k)];
        // FoundPerClass counts every object before selection, so the bounds and MaxObjects never
        // change it.
        ++r.List.FoundPerClass[static_cast<std::size_t>(o.ClassId)];
        // Both area bounds are inclusive. Objects touching the border are dropped only when
        // KeepBorderObjects is false.
        if (o.Area < options.MinArea || o.Area > options.MaxArea ||
            (o.TouchesBorder && !options.KeepBorderObjects))
            continue;
        ++r.List.SelectedPerClass[static_cast<std::size_t>(o.ClassId)];
        order.push_back(k);
    }
    // Only eByClass reorders. The stable sort keeps raster order inside each class.
    if (options.Order == Zivir::enObjectOrder::eByClass)
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return all[a].ClassId < all[b].ClassId; });
    // Truncation follows the ordering, so the kept objects are the first MaxObjects of that order.
    // Truncated is set only when something was cut, and with MaxObjects = 0 the whole selection is
    // cut.
    if (order.size() > options.MaxObjects)
    {
        order.resize(options.MaxObjects);
        r.List.Truncated = true;
    }
    // Position 0 stays for dropped objects, so their pixels read 0 in the label image, like
    // unlabelled pixels.
    std::vector<std::uint32_t> position(all.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        r.List.Objects.push_back(all[static_cast<std::size_t>(order[i])]);
        position[static_cast<std::size_t>(order[i])] = static_cast<std::uint32_t>(i + 1);
    }
    r.Labels.assign(static_cast<std::size_t>(w) * h, 0);
    for (std::size_t i = 0; i < object.size(); ++i)
        r.Labels[i] = object[i] < 0 ? 0 : position[static_cast<std::size_t>(object[i])];
    return r;
}

// --- Maps ---------------------------------------------------------------

Frame Blank(int w, int h, std::uint64_t seed)
{
    // Ids start at 0 everywhere. The picture is random but fixed by the seed, so the mean colours
    // can be checked.
    Frame f;
    f.Width = w;
    f.Height = h;
    f.Ids.assign(static_cast<std::size_t>(w) * h, 0);
    Zivir::CSplitMix64 random(seed);
    f.Pixels.resize(f.Ids.size());
    // Each pixel keeps the low 32 bits of one draw.
    for (std::uint32_t& p : f.Pixels)
        p = static_cast<std::uint32_t>(random.Next());
    return f;
}

Frame Noise(int w, int h, int classes, double zeros, std::uint64_t seed)
{
    Frame f = Blank(w, h, seed);
    // The ids use a stream derived from the seed, separate from the one that drew the pixels.
    Zivir::CSplitMix64 random(seed * 7 + 1);
    for (unsigned char& id : f.Ids)
        id = random.Chance(zeros) ? 0 : static_cast<unsigned char>(random.Between(1, classes));
    return f;
}

// Discs and squares of a few classes over each other, so that objects
// enclose others and have holes.
Frame Blobs(int w, int h, int classes, int shapes, std::uint64_t seed)
{
    Frame f = Blank(w, h, seed);
    Zivir::CSplitMix64 random(seed * 3 + 5);
    for (int s = 0; s < shapes; ++s)
    {
        const int cx = random.Below(w);
        const int cy = random.Below(h);
        // The radius is at least 1 and at most a quarter of the shorter side.
        const int r = random.Between(1, std::max(1, std::min(w, h) / 4));
        // The lower bound of 0 lets a later shape erase earlier ones back to unlabelled, which
        // cuts holes and gaps.
        const auto id = static_cast<unsigned char>(random.Between(0, classes));
        const bool disc = random.Chance(0.5);
        // Shapes are clipped to the frame, so those near an edge touch the border.
        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
                if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    f.Ids[static_cast<std::size_t>(y) * w + x] = id;
    }
    return f;
}

// Diagonal lines one pixel wide in both directions, of two classes: they
// touch only at corners, which 8-connectivity joins and 4 does not.
Frame Diagonals(int w, int h, int step)
{
    Frame f = Blank(w, h, 11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Class 1 lies where x + y is a multiple of step, and wins where both lines meet.
            if ((x + y) % step == 0)
                f.Ids[static_cast<std::size_t>(y) * w + x] = 1;
            else if ((x - y + 4 * step * h) % step == step / 2)
                f.Ids[static_cast<std::size_t>(y) * w + x] = 2;
        }
    return f;
}

// A square spiral of one class, its gap of another: one object each whose
// runs join only far down the frame.
Frame Spiral(int n)
{
    // The whole frame starts as class 2, and the path of class 1 is drawn over it.
    Frame f = Blank(n, n, 13);
    std::fill(f.Ids.begin(), f.Ids.end(), 2);
    int x = 0, y = 0, dx = 1, dy = 0;
    // Each bound moves by 2 after a turn, leaving a one-pixel gap of class 2 between turns. top
    // starts at 2 because row 0 is the first leg, so the first upward leg stops above row 1.
    int left = 0, top = 2, right = n - 1, bottom = n - 1;
    for (int i = 0; i < n * n; ++i)
    {
        f.Ids[static_cast<std::size_t>(y) * n + x] = 1;
        if (dx == 1 && x == right)
        {
            dx = 0, dy = 1, right -= 2;
        }
        else if (dy == 1 && y == bottom)
        {
            dx = -1, dy = 0, bottom -= 2;
        }
        else if (dx == -1 && x == left)
        {
            dx = 0, dy = -1, left += 2;
        }
        else if (dy == -1 && y == top)
        {
            dx = 1, dy = 0, top += 2;
        }
        // The walk ends once the bounds cross, before stepping past the innermost turn.
        if (right < left || bottom < top)
            break;
        x += dx;
        y += dy;
    }
    return f;
}

// Nested square rings of alternating classes, with single-pixel holes and
// rings that touch the inner one at a corner only.
Frame Rings(int n)
{
    Frame f = Blank(n, n, 17);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // A cell's ring is its distance to the nearest frame edge.
            const int ring = std::min(std::min(x, y), std::min(n - 1 - x, n - 1 - y));
            // Rings whose index leaves 2 modulo 3 are unlabelled. The others take class 1 or 2 by
            // parity: rings 0, 1, 2, 3, 4, 5 give 1, 2, none, 2, 1, none.
            f.Ids[static_cast<std::size_t>(y) * n + x] =
                static_cast<unsigned char>(ring % 3 == 2 ? 0 : 1 + ring % 2);
        }
    // Pin holes and corner-only contacts.
    f.Ids[static_cast<std::size_t>(n / 2) * n + n / 2] = 0;
    // Clearing a corner of ring 1 opens it, so the rings on either side meet only at corners
    // there.
    f.Ids[static_cast<std::size_t>(1) * n + 1] = 0;
    return f;
}

struct MapCase
{
    std::string Name;
    std::function<Frame()> Make;
};

// Seeds are fixed, so each Make rebuilds the same frame every time it is called.
std::vector<MapCase> MapCases()
{
    return {
        {"one pixel", [] { return Noise(1, 1, 1, 0.0, 1); }},
        {"empty", [] { return Noise(9, 7, 1, 1.0, 2); }},
        {"one class everywhere", [] { return Noise(23, 17, 1, 0.0, 3); }},
        {"row 1 x 300", [] { return Noise(300, 1, 3, 0.3, 4); }},
        {"column 300 x 1", [] { return Noise(1, 300, 3, 0.3, 5); }},
        {"noise of 2 classes", [] { return Noise(61, 47, 2, 0.2, 6); }},
        {"noise of 16 classes", [] { return Noise(40, 33, 16, 0.1, 7); }},
        {"noise of 255 classes", [] { return Noise(50, 40, 255, 0.0, 8); }},
        {"sparse noise", [] { return Noise(70, 50, 1, 0.6, 9); }},
        {"blobs", [] { return Blobs(90, 70, 3, 40, 10); }},
        {"many blobs", [] { return Blobs(130, 41, 6, 200, 11); }},
        {"diagonals", [] { return Diagonals(45, 38, 6); }},
        {"dense diagonals", [] { return Diagonals(33, 29, 2); }},
        {"spiral", [] { return Spiral(41); }},
        {"rings", [] { return Rings(31); }},
        // Large enough for two or three row bands, whose seams cut objects.
        {"banded blobs", [] { return Blobs(320, 240, 4, 120, 12); }},
        {"banded noise", [] { return Noise(300, 260, 3, 0.3, 13); }},
        {"banded spiral", [] { return Spiral(280); }},
    };
}

struct Found
{
    tObjectList List;
    std::vector<std::uint32_t> Labels;
};

// With picture false, no picture is passed and MeanColor is not compared against pixel data.
Found Find(const Frame& f, const tObjectOptions& options, int threads, bool picture = true)
{
    // The map struct takes a non-const pointer, while the frame is const here.
    tMembershipMapImage map{const_cast<unsigned char*>(f.Ids.data()), f.Width, f.Height, f.Width};
    // The row stride is 4 * Width bytes, one 32-bit word a pixel.
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(f.Pixels.data()),
                                     f.Width,
                                     f.Height,
                                     4 * f.Width,
                                     kSpace,
                                     nullptr,
                                     0};
    Found r;
    // A stride wider than the map: the label image's margin stays as it was.
    const int stride = f.Width + 3;
    // The buffer is pre-filled, so the margin columns can later show whether FindObjects wrote
    // past Width.
    std::vector<std::uint32_t> labels(static_cast<std::size_t>(stride) * f.Height, 0xDEADBEEF);
    const Zivir::tLabelImage labelImage{labels.data(), f.Width, f.Height, stride};
    const char* message = nullptr;
    // The message is streamed on failure. After success it must be an empty string, not null.
    EXPECT_TRUE(Zivir::FindObjects(&map, picture ? &image : nullptr, options, r.List, &labelImage,
                                   threads, &message))
        << message;
    EXPECT_STREQ(message, "");
    // Only the first Width entries of each row are kept for comparison; the margin must still hold
    // the fill value.
    for (int y = 0; y < f.Height; ++y)
    {
        for (int x = 0; x < f.Width; ++x)
            r.Labels.push_back(labels[static_cast<std::size_t>(y) * stride + x]);
        for (int x = f.Width; x < stride; ++x)
            EXPECT_EQ(labels[static_cast<std::size_t>(y) * stride + x], 0xDEADBEEFu);
    }
    return r;
}

// --- Tests --------------------------------------------------------------

TEST(ColorObjects, EveryMapAgreesWithFloodFillInBothConnectivitiesAndAnyThreads)
{
    // The reference is built once per map and connectivity and then compared with every thread
    // count.
    for (const MapCase& c : MapCases())
    {
        const Frame f = c.Make();
        for (const int connectivity : {8, 4})
        {
            tObjectOptions options;
            options.Connectivity = connectivity;
            const Reference expected = Label(f, options);
            for (const int threads : {1, 2, 3, 0})
            {
                const std::string what = c.Name + ", connectivity " + std::to_string(connectivity) +
                                         ", threads " + std::to_string(threads);
                const Found got = Find(f, options, threads);
                ZivirTest::ExpectSameObjects(expected.List, got.List, what);
                EXPECT_EQ(expected.Labels, got.Labels) << what;
            }
        }
    }
}

TEST(ColorObjects, SelectionOrderAndTruncationAgreeWithFloodFill)
{
    // Enough shapes of five classes to give many objects, nested objects and objects on the
    // border.
    const Frame f = Blobs(120, 90, 5, 90, 21);
    struct Selection
    {
        std::string Name;
        std::function<void(tObjectOptions&)> Set;
    };
    // Each selection starts from default options and changes only what it names.
    const std::vector<Selection> selections = {
        {"area 5..400", [](tObjectOptions& o) { o.MinArea = 5, o.MaxArea = 400; }},
        {"classes 2 and 4", [](tObjectOptions& o) { o.Classes.reset().set(2).set(4); }},
        {"border dropped", [](tObjectOptions& o) { o.KeepBorderObjects = false; }},
        {"raster order", [](tObjectOptions& o) { o.Order = Zivir::enObjectOrder::eRaster; }},
        {"first 7", [](tObjectOptions& o) { o.MaxObjects = 7; }},
        {"none listed", [](tObjectOptions& o) { o.MaxObjects = 0, o.MinArea = 50; }},
        {"4-connected, raster, area 2..", [](tObjectOptions& o)
         { o.Connectivity = 4, o.Order = Zivir::enObjectOrder::eRaster, o.MinArea = 2; }},
    };
    for (const Selection& s : selections)
    {
        tObjectOptions options;
        s.Set(options);
        const Reference expected = Label(f, options);
        const Found got = Find(f, options, 2);
        ZivirTest::ExpectSameObjects(expected.List, got.List, s.Name);
        EXPECT_EQ(expected.Labels, got.Labels) << s.Name;
    }
    // The selection leaves objects out of the list, never out of the counts
    // of what was found.
    tObjectOptions all;
    tObjectOptions few;
    few.MinArea = 30;
    few.MaxObjects = 2;
    const Found everything = Find(f, all, 1);
    const Found selected = Find(f, few, 1);
    EXPECT_EQ(everything.List.FoundPerClass, selected.List.FoundPerClass);
    // More than two objects reach area 30, so the list of two is cut.
    EXPECT_TRUE(selected.List.Truncated);
    EXPECT_EQ(selected.List.Objects.size(), 2u);
}

TEST(ColorObjects, FeaturesOfKnownShapes)
{
    // A 3 x 3 ring with a pin hole, a lone pixel, an L of 4-connected
    // pixels, and a diagonal pair that is one object only when 8-connected.
    const char* rows[] = {
        "111.2...",  //
        "1.1.....",  //
        "111..3..",  //
        "....33.4",  //
        "......4.",  //
    };
    // A random picture is present but not passed, so every MeanColor must read 0.
    Frame f = Blank(8, 5, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            f.Ids[static_cast<std::size_t>(y) * 8 + x] =
                rows[y][x] == '.' ? 0 : static_cast<unsigned char>(rows[y][x] - '0');
    tObjectOptions options;
    const Found eight = Find(f, options, 1, false);
    // Under 8-connectivity, in raster order of first pixels: the ring, the lone 2, the L of 3s and
    // the joined diagonal pair of 4s.
    ASSERT_EQ(eight.List.Objects.size(), 4u);
    const tObject& ring = eight.List.Objects[0];
    EXPECT_EQ(ring.Area, 8);
    EXPECT_EQ(ring.Perimeter, 16);
    EXPECT_EQ(ring.Holes, 1);
    EXPECT_DOUBLE_EQ(ring.CentroidX, 1.0);
    EXPECT_DOUBLE_EQ(ring.Mu20, 6.0);
    EXPECT_DOUBLE_EQ(ring.Mu11, 0.0);
    EXPECT_EQ(eight.List.Objects[1].Perimeter, 4);
    EXPECT_EQ(eight.List.Objects[2].Area, 3);
    EXPECT_EQ(eight.List.Objects[3].Area, 2);
    // The diagonal pair shares no edge, so it has 4 + 4 edges.
    EXPECT_EQ(eight.List.Objects[3].Perimeter, 8);
    // The centroid is (6.5, 3.5). Pixels (7, 3) and (6, 4) each give dx * dy = -0.25, so Mu11 =
    // -0.5.
    EXPECT_DOUBLE_EQ(eight.List.Objects[3].Mu11, -0.5);
    EXPECT_EQ(eight.List.Objects[0].MeanColor[0], 0.0);
    options.Connectivity = 4;
    const Found four = Find(f, options, 1, false);
    // 4-connectivity splits the diagonal pair in two, so class 4 counts 2 found objects and the
    // list holds 5.
    EXPECT_EQ(four.List.Objects.size(), 5u);
    EXPECT_EQ(four.List.FoundPerClass[4], 2u);
}

TEST(ColorObjects, RunsAreBoundedAndRefusedWithAClearError)
{
    // Every pixel a run of its own: 2^24 runs in a 4096 x 4096 map, over the
    // default bound; refused after a bounded part of the work.
    Frame f;
    f.Width = f.Height = 4096;
    f.Ids.resize(static_cast<std::size_t>(f.Width) * f.Height);
    for (std::size_t i = 0; i < f.Ids.size(); ++i)
        f.Ids[i] = static_cast<unsigned char>(1 + (i + i / 4096) % 2);
    tMembershipMapImage map{f.Ids.data(), f.Width, f.Height, f.Width};
    tObjectList list;
    // The list starts non-empty, so a refusal must be seen to clear it.
    list.Objects.resize(3);
    const char* message = nullptr;
    for (const int threads : {1, 2})
    {
        EXPECT_FALSE(
            Zivir::FindObjects(&map, nullptr, tObjectOptions{}, list, nullptr, threads, &message));
        EXPECT_STREQ(message, "Too many runs for the object list (tObjectOptions::MaxRuns)");
        // A refusal leaves no objects from this call or from before.
        EXPECT_TRUE(list.Objects.empty());
    }
    // A smaller bound on a small chequerboard of 100 runs; the bound itself
    // is enough.
    Frame small = Blank(10, 10, 3);
    for (std::size_t i = 0; i < small.Ids.size(); ++i)
        small.Ids[i] = static_cast<unsigned char>(1 + (i + i / 10) % 2);
    tMembershipMapImage smallMap{const_cast<unsigned char*>(small.Ids.data()), 10, 10, 10};
    tObjectOptions options;
    // The bound is inclusive: 100 runs are refused at 99 and accepted at 100.
    options.MaxRuns = 99;
    EXPECT_FALSE(Zivir::FindObjects(&smallMap, nullptr, options, list, nullptr, 1, &message));
    options.MaxRuns = 100;
    EXPECT_TRUE(Zivir::FindObjects(&smallMap, nullptr, options, list, nullptr, 1, &message))
        << message;
    // One class over the whole frame: one run a row, one object.
    std::fill(f.Ids.begin(), f.Ids.end(), 7);
    // The map still points at f.Ids, which the fill rewrote in place without reallocating.
    EXPECT_TRUE(Zivir::FindObjects(&map, nullptr, tObjectOptions{}, list, nullptr, 0, &message));
    ASSERT_EQ(list.Objects.size(), 1u);
    EXPECT_EQ(list.Objects[0].Area, 4096 * 4096);
    // Only the frame's outline counts: 4 sides of 4096 edges.
    EXPECT_EQ(list.Objects[0].Perimeter, 4 * 4096);
    // The centroid is the mean of x over 0..4095, 4095 / 2.
    EXPECT_DOUBLE_EQ(list.Objects[0].CentroidX, 2047.5);
}

TEST(ColorObjects, BadArgumentsFailInOrderWithTheirMessages)
{
    // A 4 x 3 map of class 1, and a picture and a label image that match it.
    std::vector<unsigned char> ids(12, 1);
    std::vector<std::uint32_t> pixels(12, 0);
    std::vector<std::uint32_t> labelData(12, 0);
    const tMembershipMapImage good{ids.data(), 4, 3, 4};
    // The stride is 16 bytes, four pixels of 4 bytes.
    const tColorInterfaceImage picture{
        reinterpret_cast<const unsigned char*>(pixels.data()), 4, 3, 16, kSpace, nullptr, 0};
    const Zivir::tLabelImage labels{labelData.data(), 4, 3, 4};
    struct Case
    {
        std::string Expected;
        tMembershipMapImage Map;
        tColorInterfaceImage Picture;
        Zivir::tLabelImage Labels;
        tObjectOptions Options;
        int Threads = 1;
        // NullMap passes no map at all, apart from a map whose data pointer is null.
        bool NullMap = false;
    };
    tObjectOptions fourOrEight;
    fourOrEight.Connectivity = 6;
    tObjectOptions noRuns;
    noRuns.MaxRuns = 0;
    tObjectOptions tooManyRuns;
    // One past the largest bound that options accept.
    tooManyRuns.MaxRuns = tObjectOptions::kLargestMaxRuns + 1;
    // Each case differs from the good arguments in one thing only, so the expected message names
    // the check that fires.
    const std::vector<Case> cases = {
        {"No membership map", good, picture, labels, {}, 1, true},
        {"No membership map", {nullptr, 4, 3, 4}, picture, labels, {}, 1, false},
        {"Bad membership map size", {ids.data(), 0, 3, 4}, picture, labels, {}, 1, false},
        {"Bad membership map size",
         {ids.data(), 65536, 65536, 65536},
         picture,
         labels,
         {},
         1,
         false},
        {"Bad membership map stride", {ids.data(), 4, 3, 3}, picture, labels, {}, 1, false},
        {"Bad picture", good, {nullptr, 4, 3, 16, kSpace, nullptr, 0}, labels, {}, 1, false},
        {"Bad picture",
         good,
         {picture.pPixels, 3, 3, 16, kSpace, nullptr, 0},
         labels,
         {},
         1,
         false},
        {"Bad picture",
         good,
         {picture.pPixels, 4, 3, 15, kSpace, nullptr, 0},
         labels,
         {},
         1,
         false},
        {"Bad label image", good, picture, {labelData.data(), 4, 2, 4}, {}, 1, false},
        {"Bad label image", good, picture, {labelData.data(), 4, 3, 3}, {}, 1, false},
        {"Bad object options: connectivity 4 or 8", good, picture, labels, fourOrEight, 1, false},
        {"Bad object options: MaxRuns 1..2^28", good, picture, labels, noRuns, 1, false},
        {"Bad object options: MaxRuns 1..2^28", good, picture, labels, tooManyRuns, 1, false},
        {"Bad thread count", good, picture, labels, {}, -1, false},
    };
    // Every failure must also clear the list and leave the label image as it was.
    for (const Case& c : cases)
    {
        tObjectList list;
        list.Objects.resize(1);
        const char* message = nullptr;
        EXPECT_FALSE(Zivir::FindObjects(c.NullMap ? nullptr : &c.Map, &c.Picture, c.Options, list,
                                        &c.Labels, c.Threads, &message));
        EXPECT_EQ(std::string(message), c.Expected);
        EXPECT_TRUE(list.Objects.empty()) << c.Expected;
        EXPECT_EQ(labelData, std::vector<std::uint32_t>(12, 0)) << c.Expected;
    }
}

}  // namespace
