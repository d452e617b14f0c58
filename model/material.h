// A material as the MTL reader fills it and the scene keeps it: colour records
// (absent until a statement sets them), three texture images held by
// reference, and the scalar properties of the library.
#pragma once

#include <cstdint>

#include "model/tagged_object.h"
#include "runtime/object_pool.h"

class TextureImage;

struct ColorRGBA {
    DECIMORA_POOLED(ColorRGBA)

    float r, g, b, a;
};

class Material final : public TaggedObject {
public:
    DECIMORA_POOLED(Material)

    Material() : TaggedObject(kTagMaterial) {}
    ~Material() override;

    // Stores the colour in slot, taking a record from the colour pool when the
    // slot is empty; false (slot unchanged) when the pool cannot grow.
    static bool setColor(ColorRGBA*& slot, float r, float g, float b, float a);
    // Holds a reference to image (may be null) in slot and lets go of the one it held.
    static void setTexture(TextureImage*& slot, TextureImage* image);

    ColorRGBA* ambient = nullptr;
    ColorRGBA* diffuse = nullptr;
    ColorRGBA* specular = nullptr;
    ColorRGBA* extraColor1 = nullptr;
    ColorRGBA* extraColor2 = nullptr;
    ColorRGBA* transmissionFilter = nullptr;
    TextureImage* ambientMap = nullptr;
    TextureImage* diffuseMap = nullptr;
    TextureImage* specularMap = nullptr;
    float opacity = 1.0f;
    float shininess = 0.0f;
    float opticalDensity = 1.0f;
    std::int32_t reserved = -1;
    // 1 on a material made for a name that no library defines.
    std::uint8_t placeholder = 0;
};
