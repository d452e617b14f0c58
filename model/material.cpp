// Materials: see material.h.
#include "model/material.h"

#include "model/texture_image.h"

namespace {

// Takes the pointer itself by reference, so the member is null afterwards; an empty slot passes
// through unharmed, since deleting null does nothing.
void freeColor(ColorRGBA*& slot) {
    delete slot;
    slot = nullptr;
}

}  // namespace

Material::~Material() {
    freeColor(ambient);
    freeColor(diffuse);
    freeColor(specular);
    freeColor(extraColor1);
    freeColor(extraColor2);
    freeColor(transmissionFilter);
    // Passing null through setTexture gives back the reference this material holds on the image;
    // the image is not deleted directly here.
    setTexture(ambientMap, nullptr);
    setTexture(diffuseMap, nullptr);
    setTexture(specularMap, nullptr);
    name = String();
}

bool Material::setColor(ColorRGBA*& slot, float r, float g, float b, float a) {
    // A filled slot is overwritten in place, so its record keeps its address.
    if (!slot) {
        slot = new ColorRGBA;
        if (!slot)
            return false;
    }
    *slot = ColorRGBA{r, g, b, a};
    return true;
}

void Material::setTexture(TextureImage*& slot, TextureImage* image) {
    if (slot == image)
        return;
    // The new image is acquired before the old one is released, so it stays held throughout the
    // exchange.
    if (image)
        image->acquire();
    TextureImage* old = slot;
    slot = image;
    if (old)
        old->release();
}
