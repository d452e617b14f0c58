// A reader's or writer's message as the log shows it (declared with the
// pipeline's steps in model_pipeline.h). Apart from them so that what only
// formats messages does not bring the engine along.
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "runtime/string.h"

namespace {

// Text that cannot be converted becomes a single "?", so the rest of the message still shows.
std::string utf8(const WString& text) {
    String out;
    if (!text.toUtf8(out))
        return "?";
    return std::string(out.chars(), std::size_t(out.length()));
}

}  // namespace

std::string messageLine(const MessageRecord& record, bool exporting) {
    std::string first, second;
    // Without a payload both strings stay empty, and %1 and %2 drop out of the text.
    if (const MessagePayload* payload = record.payload) {
        // The numbers pair with each payload class's kind(), and the casts rely on that pairing. A
        // new payload class needs its own number and a case here, or its placeholders come out
        // empty.
        switch (payload->kind()) {
            case 0: {
                const auto* p = static_cast<const IntPairPayload*>(payload);
                first = std::to_string(p->first);
                second = std::to_string(p->second);
                break;
            }
            case 1: {
                const String& s = static_cast<const StringPayload*>(payload)->text;
                first.assign(s.chars(), std::size_t(s.length()));
                break;
            }
            case 2:
                first = utf8(static_cast<const WStringPayload*>(payload)->text);
                break;
        }
    }
    const char* name =
        exporting ? FormatRegistry::exporterName(record.code) : FormatRegistry::importerName(record.code);
    const char* text = exporting ? FormatRegistry::exporterMessageText(record.code)
                                 : FormatRegistry::messageText(record.code);
    std::string out = name ? name : "";
    out += " Importer error: ";
    if (record.line != 0)
        out += "line " + std::to_string(record.line) + ": ";
    // With the payload 3 and 7, "%1 of %2" becomes "3 of 7". Inserted text is not scanned again,
    // so a "%2" inside a file name stays as it is. A '%' at the very end is copied, since c[1] is
    // then the terminating NUL.
    for (const char* c = text ? text : ""; *c; ++c) {
        if (c[0] == '%' && (c[1] == '1' || c[1] == '2')) {
            out += c[1] == '1' ? first : second;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}
