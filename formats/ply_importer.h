// The PLY importer: the format handler "ply" with its 24 messages. The
// reading itself is PlyReader (ply_reader.h).
#pragma once

#include <cstdint>

#include "formats/static_handler.h"

class PlyImporter final : public StaticHandler<PlyImporter> {
public:
    static constexpr const char* key = "ply";
    static constexpr std::uint16_t messageTotal = 24;
    static const char* const messages[messageTotal];

    constexpr PlyImporter() = default;

    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;
};
