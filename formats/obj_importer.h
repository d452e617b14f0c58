// The OBJ importer: the format handler "obj" with its 21 messages and its
// two option bytes. The reading itself is ObjReader (obj_reader.h).
#pragma once

#include <cstdint>

#include "formats/format_handler.h"
#include "formats/obj_import_options.h"

class ObjImporter final : public FormatHandler {
public:
    static constexpr std::uint16_t messageTotal = objMessageCount;

    constexpr ObjImporter() : importOptions{0, 1} {}

    static ObjImporter* instance();
    static ObjImportOptions* options();

    const char* name() const override { return "obj"; }
    std::uint16_t messageCount() const override { return messageTotal; }
    const char* messageText(std::uint16_t number) const override;
    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;

    ObjImportOptions importOptions;
};
