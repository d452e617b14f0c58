// What every importer and exporter of a model format has in common: one
// static object that exists from program start (constant-initialised, so
// nothing is constructed at run time), its format key and message table,
// the option record that the settings and the preference pages edit in
// place, and for writers the export entry that hands the option record,
// the save scope, the sink and the progress to the format's writeFile.
//
// A handler derives from one of these with itself as the first argument and
// provides `key` (and, for a reader, `messageTotal` and `messages`).
#pragma once

#include <cstdint>

#include "formats/format_handler.h"
#include "formats/save_scope.h"

template <class Handler>
class StaticHandler : public FormatHandler {
public:
    static Handler* instance() { return &object_; }

    const char* name() const override { return Handler::key; }
    std::uint16_t messageCount() const override { return Handler::messageTotal; }
    const char* messageText(std::uint16_t number) const override {
        return Handler::messages[number < Handler::messageTotal ? number : 0];
    }

protected:
    constexpr StaticHandler() = default;

private:
    static Handler object_;
};

template <class Handler>
constinit Handler StaticHandler<Handler>::object_{};

// A handler with one option record, which lives inside the static object.
template <class Handler, class Options>
class StaticHandlerWithOptions : public StaticHandler<Handler> {
public:
    static Options* options() { return &StaticHandler<Handler>::instance()->options_; }

protected:
    constexpr explicit StaticHandlerWithOptions(const Options& defaults) : options_(defaults) {}

    Options options_;
};

// A writer: Context is the format's export state, which starts with the
// option record, the save scope, the sink and the progress; the messages are
// those of writeExportFile (export_file.h).
template <class Handler, class Options, class Context>
class StaticExporter : public StaticHandlerWithOptions<Handler, Options> {
public:
    static constexpr std::uint16_t messageTotal = 2;
    static constexpr const char* messages[messageTotal] = {
        "cannot create output file: %1",
        "cannot write output file: %1",
    };

    bool exportScene(SceneNode* start, const char32_t* path, MessageSink* sink) override {
        Context context{&this->options_, SaveScope::current, sink, this->progress};
        return Handler::writeFile(context, start, path);
    }

protected:
    using StaticHandlerWithOptions<Handler, Options>::StaticHandlerWithOptions;
};
