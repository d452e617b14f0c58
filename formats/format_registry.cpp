// Handler lists and dispatch: see format_registry.h.
#include "formats/format_registry.h"

#include <cstring>

#include "runtime/string.h"

namespace {

const char* const internalError = "Internal error";

const char* const registryMessages[] = {
    internalError,
    "Unsupported extension: %1",
};

constexpr std::uint32_t maxHandlers = 0xFFFF;  // the index is the high half of a MessageCode

bool appendHandler(Array<FormatHandler*>& list, FormatHandler* handler) {
    if (!handler || list.count() >= maxHandlers)
        return false;
    return list.append(handler);
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Handler names are lower case, so lowering the key byte by byte while
// comparing is the same as comparing a lowered copy. Only ASCII letters are
// lowered: the locale must not change which handler a file goes to.
bool keyMatches(const char* name, const char* key, std::uint32_t keyLength) {
    std::uint32_t i = 0;
    for (; i < keyLength; ++i) {
        if (name[i] == 0 || name[i] != asciiLower(key[i]))
            return false;
    }
    return name[i] == 0;
}

int findHandler(const Array<FormatHandler*>& list, const char* key, std::uint32_t keyLength) {
    // An empty key would select the registry's own entry, which reads and
    // writes nothing and says nothing: treat it as a key no handler has.
    if (keyLength == 0)
        return -1;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        if (keyMatches(list[i]->name(), key, keyLength))
            return int(i);
    }
    return -1;
}

// What the dispatch found for a path: no extension at all, or the handler
// index (-1 when the key names no handler or cannot be made).
struct Dispatch {
    bool noExtension = false;
    int index = -1;
};

Dispatch choose(const Array<FormatHandler*>& list, const char* forcedKey, const char32_t* path) {
    Dispatch d;
    if (forcedKey) {
        d.index = findHandler(list, forcedKey, std::uint32_t(std::strlen(forcedKey)));
        return d;
    }
    if (!path) {
        d.noExtension = true;
        return d;
    }
    std::uint32_t length = 0;
    while (path[length])
        ++length;
    std::uint32_t dot = length;
    // The last dot anywhere in the path, directory separators or not.
    for (std::uint32_t i = length; i > 0; --i) {
        if (path[i - 1] == U'.') {
            dot = i - 1;
            break;
        }
    }
    if (dot == length || dot + 1 == length) {
        d.noExtension = true;
        return d;
    }
    String key;
    if (!WString(path + dot + 1, std::int32_t(length - dot - 1)).toUtf8(key))
        return d;
    d.index = findHandler(list, key.chars(), std::uint32_t(key.length()));
    return d;
}

}  // namespace

RegistryEntry RegistryEntry::importEntry;
RegistryEntry RegistryEntry::exportEntry;

const char* RegistryEntry::messageText(std::uint16_t number) const {
    return registryMessages[number];
}

SceneNode* FormatHandler::importFile(const char32_t*, std::uint8_t, std::uint8_t, MessageSink*) {
    return nullptr;
}

bool FormatHandler::exportScene(SceneNode*, const char32_t*, MessageSink*) {
    return false;
}

Array<FormatHandler*> FormatRegistry::importers;
Array<FormatHandler*> FormatRegistry::exporters;

bool FormatRegistry::addImporter(FormatHandler* handler) {
    return appendHandler(importers, handler);
}

bool FormatRegistry::addExporter(FormatHandler* handler) {
    return appendHandler(exporters, handler);
}

void FormatRegistry::releaseImporters() {
    importers.release();
}

void FormatRegistry::releaseExporters() {
    exporters.release();
}

namespace {

// Shared dispatch of imports and exports: picks the handler for the key, empties the log once a key
// exists, reports "Unsupported extension" through the registry's own entry, and hands the chosen
// handler the log's progress record. Returns null when nothing matched.
FormatHandler* selectHandler(const Array<FormatHandler*>& list, MessageLog& log, MessageSink& sink,
                             const char* forcedKey, const char32_t* path) {
    Dispatch d = choose(list, forcedKey, path);
    if (!d.noExtension)
        log.discardRecords();
    if (d.noExtension || d.index < 0) {
        sink.reportWString(1, 0, path, 0);
        return nullptr;
    }
    FormatHandler* handler = list[std::uint32_t(d.index)];
    sink.handlerIndex = std::uint16_t(d.index);
    handler->progress = log.progress;
    return handler;
}

}  // namespace

SceneNode* FormatRegistry::importFile(MessageLog& log, const char* forcedKey, const char32_t* path,
                                      std::uint8_t kindFlag, std::uint8_t doubleFlag) {
    MessageSink sink(&log, 0);
    FormatHandler* handler = selectHandler(importers, log, sink, forcedKey, path);
    return handler ? handler->importFile(path, kindFlag, doubleFlag, &sink) : nullptr;
}

FormatHandler* FormatRegistry::importerFor(const char* forcedKey, const char32_t* path) {
    Dispatch d = choose(importers, forcedKey, path);
    return d.noExtension || d.index < 0 ? nullptr : importers[std::uint32_t(d.index)];
}

bool FormatRegistry::exportFile(MessageLog& log, SceneNode* start, const char* forcedKey,
                                const char32_t* path) {
    MessageSink sink(&log, 0);
    FormatHandler* handler = selectHandler(exporters, log, sink, forcedKey, path);
    return handler ? handler->exportScene(start, path, &sink) : false;
}

namespace {

const char* textIn(const Array<FormatHandler*>& list, MessageCode code) {
    std::uint32_t index = code >> 16;
    if (index >= list.count())
        return internalError;
    std::uint16_t number = std::uint16_t(code & 0xFFFF);
    if (number >= list[index]->messageCount())
        return internalError;
    return list[index]->messageText(number);
}

const char* nameIn(const Array<FormatHandler*>& list, MessageCode code) {
    std::uint32_t index = code >> 16;
    return index < list.count() ? list[index]->name() : internalError;
}

}  // namespace

const char* FormatRegistry::messageText(MessageCode code) {
    return textIn(importers, code);
}

const char* FormatRegistry::importerName(MessageCode code) {
    return nameIn(importers, code);
}

const char* FormatRegistry::exporterMessageText(MessageCode code) {
    return textIn(exporters, code);
}

const char* FormatRegistry::exporterName(MessageCode code) {
    return nameIn(exporters, code);
}
