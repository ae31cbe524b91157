// Colour quality control: the distance of two pixels to a taught class, and
// white in Lab.
#include <ZivirEvavaveredIvedor/ColorDistance.h>
#include <ZivirEvavaveredIvedor/ColorSpaces.h>

#include <cmath>
#include <cstdio>

int main()
{
    CZivirEvavaveredIvedor classifier;
    int id = 0;
    const IMG_ATTR rgb = static_cast<IMG_ATTR>(1);
    const unsigned char taught[8] = {10, 20, 30, 0, 30, 40, 50, 0};  // mean 20, 30, 40
    const tColorInterfaceImage sample{taught, 2, 1, 8, rgb, nullptr, 0};
    // A run threshold of 20 on each channel around the taught mean.
    float box[3] = {20.0f, 20.0f, 20.0f};
    CColorDistance distance;
    const char* message = nullptr;
    if (!classifier.Create(rgb, 0x07, 8, 0) || !classifier.GetNewColorID(id) ||
        !classifier.StartTeach() || !classifier.Teach(&sample, id) || !classifier.EndTeach() ||
        !classifier.SetRunThreshold(id, box) || !distance.Compile(classifier, &message))
    {
        // message can stay null when a classifier step fails rather than Compile, so the
        // classifier's own error text is used then.
        std::fprintf(stderr, "qc host: %s\n", message ? message : classifier.GetLastErrorString());
        return 1;
    }
    // The mean itself, then 3 and 4 away from it on channels 0 and 1.
    const unsigned char pixels[8] = {20, 30, 40, 0, 23, 34, 40, 0};
    const tColorInterfaceImage image{pixels, 2, 1, 8, rgb, nullptr, 0};
    // Prefilled with -1 so an entry Measure does not write shows up.
    float dist[2] = {-1.0f, -1.0f}, margin[2] = {-1.0f, -1.0f};
    unsigned char nearest[2] = {};
    // Each map is given its element count, 2 for the two pixels.
    const tDistanceMaps maps{dist, 2, margin, 2, nearest, 2};
    if (!distance.Measure(&image, &maps, 1, &message))
    {
        std::fprintf(stderr, "qc host: %s\n", message);
        return 1;
    }
    double lab[3] = {};
    Zivir::LabOfRgb(255, 255, 255, lab);
    // The second pixel is 3 and 4 away from the mean, so its distance is sqrt(9 + 16) = 5 and its
    // margin must be 0.2. White's L* must be 100 within 0.01.
    if (dist[0] != 0.0f || std::fabs(dist[1] - 5.0f) > 1e-5f || margin[0] != 0.0f ||
        std::fabs(margin[1] - 0.2f) > 1e-6f || nearest[0] != id || nearest[1] != id ||
        std::fabs(lab[0] - 100.0) > 0.01)
    {
        std::fprintf(stderr, "qc host: distances %g %g, margins %g %g, classes %d %d, L* %g\n",
                     dist[0], dist[1], margin[0], margin[1], nearest[0], nearest[1], lab[0]);
        return 1;
    }
    std::printf("qc host: distance %g, margin %g\n", dist[1], margin[1]);
    return 0;
}
