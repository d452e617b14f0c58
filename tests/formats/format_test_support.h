// Helpers of the format tests: files written to a temporary directory, wide
// paths, a fake handler that records how it was called, and log inspection.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/format_handler.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "support/support.h"

// Each char becomes one char32_t with no UTF-8 decoding, so the result is right for ASCII paths
// and names.
inline std::u32string widen(const std::string& s) {
    return std::u32string(s.begin(), s.end());
}

// Binary mode keeps CR and LF bytes as given, which the line-end tests need. The folder must exist
// already; a file of the same name is replaced. The stream closes on return, so the bytes are on
// disk before the path is used.
inline std::string writeFile(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

// The whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A write hook for systemCalls: every write fails as on a full disk.
inline ssize_t failingWrite(int, const void*, size_t) {
    // The caller sees what a real failed write gives: -1 with the reason in errno.
    errno = ENOSPC;
    return -1;
}

struct LoggedMessage {
    MessageCode code;
    std::int32_t line;
    bool operator==(const LoggedMessage&) const = default;
};

inline std::vector<LoggedMessage> messagesOf(const MessageLog& log) {
    std::vector<LoggedMessage> out;
    for (const MessageRecord* r = log.first(); r; r = log.next(r))
        out.push_back({r->code, r->line});
    return out;
}

inline std::u32string wideArgument(const MessageRecord* r) {
    if (!r || !r->payload || r->payload->kind() != 2)
        return U"<none>";
    const WString& text = static_cast<const WStringPayload*>(r->payload)->text;
    return std::u32string(text.chars(), text.length());
}

class FakeHandler : public FormatHandler {
public:
    // With -1 the handler stays silent; 0 or more is the message number it reports, with the path,
    // on each call that has a sink.
    explicit FakeHandler(const char* key, std::int32_t reportNumber = -1)
        : key(key), reportNumber(reportNumber) {}
    const char* name() const override { return key; }
    std::uint16_t messageCount() const override { return 1; }
    const char* messageText(std::uint16_t) const override { return "fake message: %1"; }
    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override {
        calls.push_back(path);
        lastKind = kindFlag;
        lastDouble = doubleFlag;
        // Copied during the call, so a test can still see what was set then if the member changes
        // later.
        lastProgress = progress;
        if (reportNumber >= 0 && sink)
            sink->reportWString(std::uint16_t(reportNumber), 0, path, 0);
        return nullptr;
    }
    bool exportScene(SceneNode*, const char32_t* path, MessageSink* sink) override {
        calls.push_back(path);
        if (reportNumber >= 0 && sink)
            sink->reportWString(std::uint16_t(reportNumber), 0, path, 0);
        return false;
    }

    const char* key;
    std::int32_t reportNumber;
    std::vector<std::u32string> calls;
    std::uint8_t lastKind = 0xFF;
    std::uint8_t lastDouble = 0xFF;
    ProgressRecord* lastProgress = nullptr;
};

// Replaces the importer list for one test and restores the program's own
// registration afterwards.
struct ImporterList {
    // List order is registration order, and message codes depend on it. The handlers are not owned
    // and must outlive this object.
    explicit ImporterList(std::initializer_list<FormatHandler*> handlers) {
        FormatRegistry::releaseImporters();
        for (FormatHandler* h : handlers)
            FormatRegistry::addImporter(h);
    }
    ~ImporterList() {
        FormatRegistry::releaseImporters();
        FormatRegistry::registerImporters();
    }
};
