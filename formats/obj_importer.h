// The OBJ importer: the format handler "obj" with its 21 messages and its
// two option bytes. The reading itself is ObjReader (obj_reader.h).
#pragma once

#include <cstdint>

#include "formats/obj_import_options.h"
#include "formats/static_handler.h"

class ObjImporter final : public StaticHandlerWithOptions<ObjImporter, ObjImportOptions> {
public:
    static constexpr const char* key = "obj";
    static constexpr std::uint16_t messageTotal = objMessageCount;
    static const char* const messages[messageTotal];

    constexpr ObjImporter() : StaticHandlerWithOptions(ObjImportOptions{0, 1}) {}

    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;
};
