#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ZivirShared/SplitMix64.h"

namespace colorclass
{

namespace
{

// Seeded noise, the same on every machine.
class CNoise
{
public:
    explicit CNoise(std::uint64_t seed) : m_Random(seed) {}

    std::uint64_t Next() { return m_Random.Next(); }

    // Near-Gaussian integer noise with standard deviation about 6.3: the sum
    // of four uniform draws from -5..5 (integer arithmetic only).
    int Sample()
    {
        int sum = 0;
        for (int i = 0; i < 4; ++i)
        {
            sum += static_cast<int>(Next() % 11) - 5;
        }
        return sum;
    }

private:
    Zivir::CSplitMix64 m_Random;
};

enum class enShape
{
    eDisc,
    eEllipse,
    eRoundedRect,
    eRotatedRect
};

struct tPart
{
    int ClassIndex;  // index into the class list, or -1 for a stain (no class)
    enShape Shape;
    double Cx, Cy;  // centre
    double A, B;    // half sizes (radius, semi-axes, half width/height)
};

// Colours in the picture, before lighting and noise.
struct tMaterial
{
    double R, G, B;
    double Dome;  // darkening towards the rim, for round parts
};

const tSceneClass kClasses[] = {
    {"belt", {96, 96, 96}},         {"red-cap", {255, 0, 0}},    {"green-board", {0, 200, 0}},
    {"yellow-part", {255, 220, 0}}, {"blue-part", {0, 64, 255}},
};
const tMaterial kMaterials[] = {
    {118, 122, 128, 0.0}, {196, 42, 38, 0.22}, {46, 128, 70, 0.0},
    {226, 190, 48, 0.15}, {44, 84, 176, 0.0},
};
const tMaterial kStain = {74, 40, 62, 0.0};

// The blue parts lie turned by the angle whose cosine is 0.8 and sine 0.6;
// exact constants keep the edges identical on every machine.
constexpr double kCos = 0.8;
constexpr double kSin = 0.6;

const tPart kParts[] = {
    {2, enShape::eRoundedRect, 130, 110, 85, 55}, {2, enShape::eRoundedRect, 505, 300, 80, 50},
    {1, enShape::eDisc, 300, 80, 36, 36},         {1, enShape::eDisc, 390, 140, 30, 30},
    {1, enShape::eDisc, 80, 310, 34, 34},         {1, enShape::eDisc, 575, 70, 32, 32},
    {3, enShape::eEllipse, 250, 290, 60, 32},     {3, enShape::eEllipse, 470, 180, 28, 44},
    {3, enShape::eEllipse, 360, 355, 40, 22},     {4, enShape::eRotatedRect, 190, 215, 62, 20},
    {4, enShape::eRotatedRect, 575, 165, 48, 16}, {-1, enShape::eDisc, 420, 250, 9, 9},
    {-1, enShape::eDisc, 430, 256, 7, 7},         {-1, enShape::eDisc, 40, 190, 8, 8},
    {-1, enShape::eDisc, 300, 175, 6, 6},         {-1, enShape::eDisc, 306, 181, 5, 5},
};

// Where (x, y) lies in the part: < 0 outside, 0 at the centre up to 1 at the
// rim (used for the dome shading of round parts).
double Inside(const tPart& part, double x, double y)
{
    const double dx = x - part.Cx;
    const double dy = y - part.Cy;
    switch (part.Shape)
    {
        case enShape::eDisc:
        case enShape::eEllipse:
        {
            const double r = (dx * dx) / (part.A * part.A) + (dy * dy) / (part.B * part.B);
            return r <= 1.0 ? r : -1.0;
        }
        case enShape::eRoundedRect:
        {
            constexpr double kCorner = 12.0;
            const double qx = std::max(std::abs(dx) - (part.A - kCorner), 0.0);
            const double qy = std::max(std::abs(dy) - (part.B - kCorner), 0.0);
            const bool inBox = std::abs(dx) <= part.A && std::abs(dy) <= part.B;
            return inBox && qx * qx + qy * qy <= kCorner * kCorner ? 0.0 : -1.0;
        }
        case enShape::eRotatedRect:
        {
            const double u = dx * kCos + dy * kSin;
            const double v = -dx * kSin + dy * kCos;
            return std::abs(u) <= part.A && std::abs(v) <= part.B ? 0.0 : -1.0;
        }
    }
    return -1.0;
}

std::uint8_t ToByte(double value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

// The light at a point of the belt plane: even lighting varies by about a
// third over the scene; with shadows, by a factor of three, and each part
// shades what lies below it, offset down and to the right.
double LightAt(enSceneLighting lighting, double px, double py, int topmost)
{
    if (lighting == enSceneLighting::eEven)
        return 0.82 + 0.30 * (0.7 * px / kSceneWidth + 0.3 * (1.0 - py / kSceneHeight));
    double light = 0.40 + 0.80 * (0.75 * px / kSceneWidth + 0.25 * (1.0 - py / kSceneHeight));
    constexpr double kShadowDx = 16.0;
    constexpr double kShadowDy = 12.0;
    const int count = static_cast<int>(std::size(kParts));
    for (int i = topmost + 1; i < count; ++i)
    {
        if (kParts[i].ClassIndex >= 0 && Inside(kParts[i], px - kShadowDx, py - kShadowDy) >= 0.0)
        {
            light *= 0.5;
            break;
        }
    }
    return light;
}

}  // namespace

tScene GenerateScene(enSceneLighting lighting)
{
    tScene scene;
    scene.Image = tRgbaImage(kSceneWidth, kSceneHeight);
    scene.Labels = tRgbaImage(kSceneWidth, kSceneHeight);
    scene.Classes.assign(std::begin(kClasses), std::end(kClasses));

    CNoise noise(20240601);
    for (std::int32_t y = 0; y < kSceneHeight; ++y)
    {
        for (std::int32_t x = 0; x < kSceneWidth; ++x)
        {
            const double px = x + 0.5;
            const double py = y + 0.5;
            // Later parts lie on top of earlier ones.
            int classIndex = 0;
            int topmost = -1;  // the part seen at the pixel, -1 for the belt
            const tMaterial* material = &kMaterials[0];
            double rim = 0.0;
            for (int i = 0; i < static_cast<int>(std::size(kParts)); ++i)
            {
                const tPart& part = kParts[i];
                const double where = Inside(part, px, py);
                if (where >= 0.0)
                {
                    classIndex = part.ClassIndex;
                    material = part.ClassIndex < 0 ? &kStain : &kMaterials[part.ClassIndex];
                    rim = where;
                    topmost = i;
                }
            }
            // Light falls off from the right towards the lower left.
            const double light = LightAt(lighting, px, py, topmost);
            const double shade = light * (1.0 - material->Dome * rim);
            std::uint8_t* pixel = scene.Image.At(x, y);
            pixel[0] = ToByte(material->R * shade + noise.Sample());
            pixel[1] = ToByte(material->G * shade + noise.Sample());
            pixel[2] = ToByte(material->B * shade + noise.Sample());
            pixel[3] = 255;

            std::uint8_t* label = scene.Labels.At(x, y);
            if (classIndex >= 0)
            {
                const auto& color = kClasses[classIndex].LabelColor;
                label[0] = color[0];
                label[1] = color[1];
                label[2] = color[2];
            }
            label[3] = 255;
        }
    }
    return scene;
}

}  // namespace colorclass
