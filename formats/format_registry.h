// The ordered lists of importers and exporters, dispatch of a file to its
// handler by extension (or by a forced key), and the lookups that turn a
// MessageCode back into a handler name and a message text.
#pragma once

#include <cstdint>

#include "formats/format_handler.h"
#include "formats/message_log.h"
#include "runtime/array.h"

// The registry's own handler, at index 0 of each list. Its message 1 is the
// dispatch's "Unsupported extension: %1".
class RegistryEntry final : public FormatHandler {
public:
    const char* name() const override { return ""; }
    std::uint16_t messageCount() const override { return 2; }
    const char* messageText(std::uint16_t number) const override;

    static RegistryEntry importEntry;
    static RegistryEntry exportEntry;
};

class FormatRegistry {
public:
    // Positions in these lists are part of every MessageCode, so the order of
    // registration is fixed (see registerImporters).
    static Array<FormatHandler*> importers;
    static Array<FormatHandler*> exporters;

    // Append the program's model handlers in their fixed order. Defined with
    // them in standard_formats.cpp: the registry itself knows no handler.
    static void registerImporters();
    static void registerExporters();
    // Appends one handler; false when the list cannot grow (the handler is
    // then left out and later ones take lower indices).
    static bool addImporter(FormatHandler* handler);
    static bool addExporter(FormatHandler* handler);
    static void releaseImporters();
    static void releaseExporters();

    // forcedKey null: the key is the path's extension. Clears the log unless
    // the path has no extension at all.
    static SceneNode* importFile(MessageLog& log, const char* forcedKey, const char32_t* path,
                                 std::uint8_t kindFlag, std::uint8_t doubleFlag);
    static bool exportFile(MessageLog& log, SceneNode* start, const char* forcedKey, const char32_t* path);
    // The importer that importFile would run for this path, without running
    // it; null when none would (no extension, or a key no importer has).
    static FormatHandler* importerFor(const char* forcedKey, const char32_t* path);

    // "Internal error" for a code that names no handler or message.
    static const char* messageText(MessageCode code);
    static const char* importerName(MessageCode code);
    static const char* exporterMessageText(MessageCode code);
    static const char* exporterName(MessageCode code);
};
