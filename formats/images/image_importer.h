// The texture image readers: nine format handlers of one class, one per file
// extension, that decode a picture with Qt's image reader into a
// TextureImage under an ImageNode.
#pragma once

#include <cstdint>

#include "formats/format_handler.h"

class ImageNode;

class ImageImporter final : public FormatHandler {
public:
    explicit ImageImporter(const char* key);

    // In the order of registration.
    static ImageImporter* instanceJpg();
    static ImageImporter* instanceJpeg();
    static ImageImporter* instanceBmp();
    static ImageImporter* instancePng();
    static ImageImporter* instancePbm();
    static ImageImporter* instancePpm();
    static ImageImporter* instanceTif();
    static ImageImporter* instanceTiff();
    static ImageImporter* instanceTga();

    const char* name() const override { return key_; }
    std::uint16_t messageCount() const override { return 1; }
    const char* messageText(std::uint16_t number) const override;
    // The flags are ignored.
    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;

    // Always a node (null only when memory ran out); its image has no pixels
    // and message 0 is reported when the picture cannot be decoded.
    ImageNode* loadImage(MessageSink* sink, const char32_t* path) const;

    // The most pixels a picture may have.
    static constexpr std::int64_t maxPixels = std::int64_t(1) << 27;

private:
    const char* key_;
};

// Appends the nine readers to the importer list after the model importers
// (which it registers first when the list is still empty), and caps what Qt
// may allocate for one picture.
void registerImageImporters();
