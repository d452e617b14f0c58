// The PLY importer: the format handler "ply" with its 24 messages. The
// reading itself is PlyReader (ply_reader.h).
#pragma once

#include <cstdint>

#include "formats/format_handler.h"

class PlyImporter final : public FormatHandler {
public:
    static constexpr std::uint16_t messageTotal = 24;

    constexpr PlyImporter() = default;

    static PlyImporter* instance();

    const char* name() const override { return "ply"; }
    std::uint16_t messageCount() const override { return messageTotal; }
    const char* messageText(std::uint16_t number) const override;
    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;
};
