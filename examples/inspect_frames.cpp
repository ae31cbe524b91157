// A camera host from teaching to production, on the classifier and its
// companions (build with find_package(ZivirEvavaveredIvedor COMPONENTS
// ColorTable ClassifierFile) or pkg-config's ZivirColorTable and
// ZivirClassifierFile), run as inspect_frames [FILE.zclf [PICTURE.ppm]]:
//   1. teach one class per rectangle of a picture (a binary PPM, "P6", whose
//      centre is one class; without one, a picture made here of three
//      coloured parts on a grey belt, one class each and one for the belt),
//   2. accept each class within max(3 x its std dev, 8) levels per channel,
//   3. compile the classifier into a colour table,
//   4. classify frames on two threads at once, each with its own map and
//      pixel counts (one table serves both: Classify is const),
//   5. save the classifier file with the class names (FILE.zclf, by default
//      inspect_frames.zclf).
#include <ZivirEvavaveredIvedor/ClassifierFile.h>
#include <ZivirEvavaveredIvedor/ColorTable.h>
#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const IMG_ATTR kRgb = static_cast<IMG_ATTR>(1);  // the host's value for RGB

// Four bytes a pixel, channel 0 red, as the classifier reads them.
struct tPicture
{
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
};

// A class to teach: its name, display colour and the rectangle it is taught from.
struct tTeachRect
{
    std::string Name;
    std::array<std::uint8_t, 3> Color;
    int X, Y, W, H;
};

// Reads a binary PPM with 8-bit samples (no comments), up to 8192 pixels a
// side; false when the file is anything else.
bool ReadPpm(const char* path, tPicture& picture)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> picture.Width >> picture.Height >> maxValue;
    in.get();  // the one whitespace before the samples
    if (!in || magic != "P6" || maxValue != 255 || picture.Width < 1 || picture.Height < 1 ||
        picture.Width > 8192 || picture.Height > 8192)
        return false;
    const std::size_t count = std::size_t(picture.Width) * std::size_t(picture.Height);
    std::vector<char> rgb(count * 3);
    if (!in.read(rgb.data(), std::streamsize(rgb.size())))
        return false;
    picture.Pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i)
    {
        for (int c = 0; c < 3; ++c)
            picture.Pixels[i * 4 + c] = static_cast<std::uint8_t>(rgb[i * 3 + c]);
        picture.Pixels[i * 4 + 3] = 255;
    }
    return true;
}

// Three parts (red, green, blue) on a grey belt, with a little noise.
tPicture MakeBelt()
{
    tPicture picture{320, 240, std::vector<std::uint8_t>(320 * 240 * 4)};
    const std::uint8_t parts[3][3] = {{200, 40, 30}, {40, 170, 60}, {30, 60, 190}};
    std::uint32_t seed = 12345;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x)
        {
            const int part = y >= 80 && y < 160 && x >= 20 ? (x - 20) / 100 : -1;
            const bool inPart = part >= 0 && part < 3 && (x - 20) % 100 < 80;
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 29) - 4;  // -4..3
            for (int c = 0; c < 3; ++c)
            {
                const int value = (inPart ? parts[part][c] : 120) + noise;
                picture.Pixels[(std::size_t(y) * 320 + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
            picture.Pixels[(std::size_t(y) * 320 + x) * 4 + 3] = 255;
        }
    return picture;
}

}  // namespace

int main(int argc, char** argv)
{
    tPicture picture;
    std::vector<tTeachRect> rects;
    if (argc > 2)
    {
        if (!ReadPpm(argv[2], picture))
        {
            std::fprintf(stderr, "inspect_frames: %s is no 8-bit binary PPM\n", argv[2]);
            return 1;
        }
        // Without rectangles of its own, the picture's centre is one class.
        rects.push_back({"centre",
                         {{255, 255, 0}},
                         picture.Width / 4,
                         picture.Height / 4,
                         picture.Width / 2,
                         picture.Height / 2});
    }
    else
    {
        picture = MakeBelt();
        rects = {{"belt", {{128, 128, 128}}, 0, 0, 320, 60},
                 {"red part", {{220, 30, 30}}, 40, 100, 40, 40},
                 {"green part", {{30, 200, 30}}, 140, 100, 40, 40},
                 {"blue part", {{30, 30, 220}}, 240, 100, 40, 40}};
    }
    const int stride = picture.Width * 4;

    // 1. Teach each class from its rectangle of the picture.
    CZivirEvavaveredIvedor classifier;
    Zivir::tClassifierInfo info;
    if (!classifier.Create(kRgb, 0x07, 8, 0) || !classifier.StartTeach())
    {
        std::fprintf(stderr, "inspect_frames: %s\n", classifier.GetLastErrorString());
        return 1;
    }
    for (const tTeachRect& rect : rects)
    {
        int id = 0;
        const tColorInterfaceImage area{picture.Pixels.data() + rect.Y * stride + rect.X * 4,
                                        rect.W,
                                        rect.H,
                                        stride,
                                        kRgb,
                                        nullptr,
                                        0};
        if (!classifier.GetNewColorID(id) || !classifier.Teach(&area, id))
        {
            std::fprintf(stderr, "inspect_frames: %s\n", classifier.GetLastErrorString());
            return 1;
        }
        info.Classes.push_back({id, rect.Name, rect.Color});
    }
    if (!classifier.EndTeach())
    {
        std::fprintf(stderr, "inspect_frames: %s\n", classifier.GetLastErrorString());
        return 1;
    }

    // 2. Each class's box: max(3 x std dev, 8) per channel.
    for (const Zivir::tClassInfo& cls : info.Classes)
    {
        float variance[4];
        float box[3];
        classifier.GetLearnedColorVariance(cls.ID, variance);
        for (int c = 0; c < 3; ++c)
            box[c] = std::max(3.0f * std::sqrt(variance[c]), 8.0f);
        classifier.SetRunThreshold(cls.ID, box);
    }

    // 3. One table for every frame to come.
    CColorTable table;
    const char* message = nullptr;
    if (!table.Compile(classifier, &message))
    {
        std::fprintf(stderr, "inspect_frames: %s\n", message);
        return 1;
    }

    // 4. Two threads, each classifying its own frames (here the picture, as
    //    a camera would deliver it again and again) into its own map and counts.
    constexpr int kFramesPerThread = 8;
    struct tWorker
    {
        std::vector<std::uint8_t> Map;
        std::array<std::uint64_t, 256> Counts{};
        const char* Error = nullptr;
    };
    std::array<tWorker, 2> workers;
    auto work = [&](tWorker& worker)
    {
        worker.Map.resize(std::size_t(picture.Width) * std::size_t(picture.Height));
        const tColorInterfaceImage frame{
            picture.Pixels.data(), picture.Width, picture.Height, stride, kRgb, nullptr, 0};
        const tMembershipMapImage map{worker.Map.data(), picture.Width, picture.Height,
                                      picture.Width};
        for (int f = 0; f < kFramesPerThread; ++f)
        {
            std::uint32_t counts[256];
            // One thread per call: the two workers already share the cores.
            if (!table.Classify(&frame, &map, 1, counts, &worker.Error))
                return;
            for (int id = 0; id < 256; ++id)
                worker.Counts[id] += counts[id];
        }
        worker.Error = nullptr;
    };
    std::thread second(work, std::ref(workers[1]));
    work(workers[0]);
    second.join();
    for (const tWorker& worker : workers)
        if (worker.Error != nullptr)
        {
            std::fprintf(stderr, "inspect_frames: %s\n", worker.Error);
            return 1;
        }
    std::printf("%d frames of %d x %d on two threads\n", 2 * kFramesPerThread, picture.Width,
                picture.Height);
    std::printf("  unclassified: %llu pixels\n",
                static_cast<unsigned long long>(workers[0].Counts[0] + workers[1].Counts[0]));
    for (const Zivir::tClassInfo& cls : info.Classes)
        std::printf(
            "  %-12s %llu pixels\n", cls.Name.c_str(),
            static_cast<unsigned long long>(workers[0].Counts[cls.ID] + workers[1].Counts[cls.ID]));

    // 5. The classifier file: the saved classifier with its class names and colours.
    const char* path = argc > 1 ? argv[1] : "inspect_frames.zclf";
    std::vector<std::uint8_t> file;
    std::string error;
    if (!Zivir::SaveClassifierFile(classifier, info, &file, &error))
    {
        std::fprintf(stderr, "inspect_frames: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(path, std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())))
    {
        std::fprintf(stderr, "inspect_frames: cannot write %s\n", path);
        return 1;
    }
    std::printf("saved %s (%zu bytes)\n", path, file.size());

    // Every taught rectangle must come out as its own class.
    for (std::size_t i = 0; i < rects.size(); ++i)
    {
        const tTeachRect& rect = rects[i];
        const int centre = (rect.Y + rect.H / 2) * picture.Width + rect.X + rect.W / 2;
        if (workers[0].Map[std::size_t(centre)] != info.Classes[i].ID)
        {
            std::fprintf(stderr, "inspect_frames: the centre of %s is not its class\n",
                         rect.Name.c_str());
            return 1;
        }
    }
    return 0;
}
