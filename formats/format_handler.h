// The interface of every importer and exporter: a format key, a numbered
// message table and one operation that reads a file or writes a scene.
#pragma once

#include <cstdint>

class MessageSink;
struct ProgressRecord;
class SceneNode;

class FormatHandler {
public:
    virtual ~FormatHandler() = default;

    // Lower-case format key ("obj", "png"); empty for the registry's own entry.
    virtual const char* name() const = 0;
    virtual std::uint16_t messageCount() const = 0;
    // No range check here: callers keep the number below messageCount().
    virtual const char* messageText(std::uint16_t number) const = 0;

    // Importers: the root of what was read (owned by the caller) or null. The
    // mesh kind is meshKindForKey(1, kindFlag, doubleFlag): 5 single, 7 double
    // precision, any other key reads nothing.
    virtual SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                                  MessageSink* sink);
    // Exporters: writes the scene below start; true on success.
    virtual bool exportScene(SceneNode* start, const char32_t* path, MessageSink* sink);

    // Set by the registry just before each run; null for nested runs.
    ProgressRecord* progress = nullptr;
    // Set by the texture image readers. A material library hands a texture
    // only to such a handler, so that a texture named like a model or a
    // library is never read as one (a model naming its own library would
    // otherwise recurse without end).
    bool decodesImages = false;
};
