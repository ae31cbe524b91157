// The classify loop of a host in brief: teach two colours from rectangles of
// a frame, accept each within +-20 levels per channel, classify frames.
#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main()
{
    constexpr int kWidth = 64, kHeight = 48, kStride = kWidth * 4;
    std::vector<std::uint8_t> frame(kHeight * kStride), map(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i)  // left half red, right half blue
    {
        const bool left = i % kWidth < kWidth / 2;
        const std::uint8_t pixel[4] = {std::uint8_t(left ? 200 : 30), 40,
                                       std::uint8_t(left ? 30 : 190), 255};
        for (int c = 0; c < 4; ++c)
            frame[i * 4 + c] = pixel[c];
    }
    CZivirEvavaveredIvedor classifier;
    const IMG_ATTR rgb = static_cast<IMG_ATTR>(1);
    int red = 0, blue = 0;
    // A 16 x 16 rectangle of the frame, taught as one class.
    auto teach = [&](int x, int y, int id)
    {
        const tColorInterfaceImage rect{
            frame.data() + y * kStride + x * 4, 16, 16, kStride, rgb, nullptr, 0};
        return classifier.Teach(&rect, id);
    };
    float thresholds[3] = {20.0f, 20.0f, 20.0f};  // red, green, blue
    if (!classifier.Create(rgb, 0x07, 8, 0) || !classifier.StartTeach() ||
        !classifier.GetNewColorID(red) || !teach(8, 16, red) || !classifier.GetNewColorID(blue) ||
        !teach(40, 16, blue) || !classifier.EndTeach() ||
        !classifier.SetRunThreshold(red, thresholds) ||
        !classifier.SetRunThreshold(blue, thresholds))
    {
        std::fprintf(stderr, "teaching failed: %s\n", classifier.GetLastErrorString());
        return 1;
    }
    const tColorInterfaceImage image{frame.data(), kWidth, kHeight, kStride, rgb, nullptr, 0};
    const tMembershipMapImage mapImage{map.data(), kWidth, kHeight, kWidth};
    int overall = 0;
    for (int f = 0; f < 3; ++f)  // a host's frame loop: one call per frame
    {
        if (!classifier.Classify(&image, &mapImage, &overall))
        {
            std::fprintf(stderr, "classify failed: %s\n", classifier.GetLastErrorString());
            return 1;
        }
    }
    std::printf("pixel (0,0): class %d, pixel (63,47): class %d, overall class %d\n", map[0],
                map[kWidth * kHeight - 1], overall);
    return map[0] == red && map[kWidth * kHeight - 1] == blue ? 0 : 1;
}
