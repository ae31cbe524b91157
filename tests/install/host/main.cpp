// A host that constructs, creates, teaches and reads statistics through the
// interface, and classifies with a compiled colour table, linked against the
// installed package.
#include <ZivirEvavaveredIvedor/ColorTable.h>
#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include <cstdio>
#include <cstring>
#include <memory>

// Returns 1 with a message at the first step that fails or gives an unexpected value, and 0 when
// everything matches.
int main()
{
    std::unique_ptr<CColorClassifier> classifier(new CZivirEvavaveredIvedor());
    int id = 0;
    // Two 4-byte pixels, (10, 20, 30) and (30, 40, 50), each with a fourth byte of 0, in an image
    // 2 wide, 1 high and 8 bytes per row.
    const unsigned char pixels[8] = {10, 20, 30, 0, 30, 40, 50, 0};
    const tColorInterfaceImage image{pixels, 2, 1, 8, static_cast<IMG_ATTR>(1), nullptr, 0};
    float mean[4] = {};
    std::uint32_t count = 0;
    // The && chain stops at the first false call, so GetLastErrorString describes that call.
    const bool ok =
        classifier->Create(static_cast<IMG_ATTR>(1), 0x07, 8, 0) && classifier->GetNewColorID(id) &&
        classifier->StartTeach() && classifier->Teach(&image, id) && classifier->EndTeach() &&
        classifier->GetLearnedPixelCount(id, count) && classifier->GetLearnedColorMean(id, mean);
    if (!ok)
    {
        std::fprintf(stderr, "host: %s\n", classifier->GetLastErrorString());
        return 1;
    }
    // The means are (10 + 30) / 2 = 20, (20 + 40) / 2 = 30 and (30 + 50) / 2 = 40, and the fourth
    // entry must come back as -1.
    if (count != 2 || mean[0] != 20.0f || mean[1] != 30.0f || mean[2] != 40.0f || mean[3] != -1.0f)
    {
        std::fprintf(stderr, "host: unexpected statistics\n");
        return 1;
    }
    if (std::strcmp(classifier->GetClassifierName(), "Cuboid Thresold + Euclidian Distance") != 0)
    {
        std::fprintf(stderr, "host: unexpected classifier name\n");
        return 1;
    }
    // The taught colour's own pixels belong to it; the table says so too.
    float thresholds[3] = {10.0f, 10.0f, 10.0f};
    // The object was built as this concrete type, so the cast holds; it reaches SetRunThreshold
    // and passes the object to Compile.
    auto& object = static_cast<CZivirEvavaveredIvedor&>(*classifier);
    CColorTable table;
    const char* message = nullptr;
    unsigned char map[2] = {};
    // One map byte per pixel of the 2 × 1 image.
    const tMembershipMapImage mapImage{map, 2, 1, 2};
    if (!object.SetRunThreshold(id, thresholds) || !table.Compile(object, &message) ||
        !table.Classify(&image, &mapImage, 1, nullptr, &message) || map[0] != id || map[1] != id)
    {
        std::fprintf(stderr, "host: colour table: %s\n", message ? message : "wrong map");
        return 1;
    }
    std::printf("host: taught ID %d, %u pixels, mean %.1f %.1f %.1f\n", id, count, mean[0], mean[1],
                mean[2]);
    return 0;
}
