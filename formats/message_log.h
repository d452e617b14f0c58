// Numbered messages of the format handlers: the records a handler reports
// through a MessageSink, and the caller-owned MessageLog that collects them.
// A nested log (a material library or texture read on behalf of a model)
// hands its records to its parent when it is cleared.
#pragma once

#include <cstdint>

#include "runtime/object_pool.h"
#include "runtime/string.h"

struct ProgressRecord;

// High 16 bits: the handler's index in the list it was run from; low 16 bits:
// the message number in that handler's table.
using MessageCode = std::uint32_t;

constexpr MessageCode makeMessageCode(std::uint16_t handlerIndex, std::uint16_t number) {
    return (MessageCode(handlerIndex) << 16) | number;
}

class MessagePayload {
public:
    virtual int kind() const = 0;
    virtual ~MessagePayload();
};

// Two numbers: signed values, or counts that may not fit a signed 32-bit
// value (a file's own unsigned count field, say).
class IntPairPayload final : public MessagePayload {
public:
    DECIMORA_POOLED(IntPairPayload)
    IntPairPayload(std::int64_t first, std::int64_t second) : first(first), second(second) {}
    int kind() const override { return 0; }
    std::int64_t first;
    std::int64_t second;
};

class StringPayload final : public MessagePayload {
public:
    DECIMORA_POOLED(StringPayload)
    explicit StringPayload(const String& text) : text(text) {}
    int kind() const override { return 1; }
    String text;
};

class WStringPayload final : public MessagePayload {
public:
    DECIMORA_POOLED(WStringPayload)
    explicit WStringPayload(const WString& text) : text(text) {}
    int kind() const override { return 2; }
    WString text;
};

struct MessageRecord {
    DECIMORA_POOLED(MessageRecord)
    std::int32_t severity = 0;
    MessageCode code = MessageCode(-1);
    std::int32_t line = 0;  // 0: the message refers to no line
    MessagePayload* payload = nullptr;
    MessageRecord* next = nullptr;
    MessageRecord* prev = nullptr;
};

class MessageSink;

class MessageLog {
public:
    MessageLog();
    ~MessageLog();  // clears, so a nested log's records reach its parent
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Empty, no parent, no progress; fills the handler list with the
    // program's model handlers when it is empty (standard_formats.cpp).
    void initForImport();
    void initForExport();
    // Empty log whose records go to the log of the given sink when cleared.
    void initNested(const MessageSink* sink);
    // Moves the records to the parent (when there is one), then frees the rest.
    void clear();
    // Frees every record, never handing any to the parent.
    void discardRecords();

    bool isEmpty() const { return head.next == &head; }
    std::uint32_t count() const;
    // Records in report order: first() then next(record) until null.
    const MessageRecord* first() const { return isEmpty() ? nullptr : head.next; }
    const MessageRecord* next(const MessageRecord* record) const {
        return record->next == &head ? nullptr : record->next;
    }

    // Links a fresh record (severity 0, code -1, line 0) at the end; null when
    // no record can be had.
    MessageRecord* appendRecord();

    MessageLog* parent = nullptr;
    ProgressRecord* progress = nullptr;

private:
    // Empty, no parent, no progress.
    void initTopLevel();

    MessageRecord head;  // sentinel of the circular list
};

// Handed to a handler for one run; stamps the handler's index into the codes.
class MessageSink {
public:
    MessageSink(MessageLog* log, std::uint16_t handlerIndex = 0) : handlerIndex(handlerIndex), log(log) {}
    virtual ~MessageSink() = default;

    virtual void report(std::uint16_t number, std::int32_t line, std::int32_t severity);
    virtual void reportInt(std::uint16_t number, std::int32_t line, std::int32_t first, std::int32_t second,
                           std::int32_t severity);
    // The same with unsigned values.
    virtual void reportCounts(std::uint16_t number, std::int32_t line, std::uint32_t first,
                              std::uint32_t second, std::int32_t severity);
    virtual void reportString(std::uint16_t number, std::int32_t line, const char* text,
                              std::int32_t severity);
    virtual void reportWString(std::uint16_t number, std::int32_t line, const char32_t* text,
                               std::int32_t severity);
    virtual bool isEmpty() const;
    virtual MessageRecord* appendRecord();

    std::uint16_t handlerIndex;
    MessageLog* log;

private:
    // Appends a record holding payload, which it then owns; without a record
    // the payload is deleted.
    void append(std::uint16_t number, std::int32_t line, std::int32_t severity, MessagePayload* payload);
};
