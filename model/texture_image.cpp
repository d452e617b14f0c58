// Texture image records: see texture_image.h.
#include "model/texture_image.h"

TextureImage::~TextureImage() {
    pixels.release();
    fileName = String();
}
