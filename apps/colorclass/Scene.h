// The built-in inspection scene: a deterministic synthetic picture of parts
// on a conveyor belt, with its label image (the ground truth).
#ifndef COLORCLASS_SCENE_H
#define COLORCLASS_SCENE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Pictures.h"

namespace colorclass
{

struct tSceneClass
{
    std::string Name;
    std::array<std::uint8_t, 3> LabelColor;  // its colour in the label image
};

struct tScene
{
    tRgbaImage Image;   // the picture: noise, lighting gradient, shaded parts
    tRgbaImage Labels;  // one flat colour per class; black where no class belongs (stains)
    std::vector<tSceneClass> Classes;
};

constexpr std::int32_t kSceneWidth = 640;
constexpr std::int32_t kSceneHeight = 400;

// How the built-in scene is lit.
enum class enSceneLighting
{
    eEven,     // a gentle gradient: every part keeps its colour
    eShadows,  // a strong gradient from bright to dim, and the parts casting shadows
};

// Same bytes on every run and every machine.
tScene GenerateScene(enSceneLighting lighting = enSceneLighting::eEven);

}  // namespace colorclass

#endif
