// A decoded texture picture as materials and image nodes share it: the file
// name written in the material library, the pixels in rows from the bottom up
// (blue, green, red, alpha bytes), and the texture name the view gives it.
#pragma once

#include <cstdint>

#include "model/tagged_object.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/string.h"

class TextureImage final : public TaggedObject {
public:
    DECIMORA_POOLED(TextureImage)

    TextureImage() : TaggedObject(kTagTextureImage) {}
    ~TextureImage() override;

    String fileName;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Array<std::uint8_t> pixels;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    // -1 until the view has uploaded the pixels.
    std::int32_t textureName = -1;
    std::uint8_t hasAlpha = 0;
};
