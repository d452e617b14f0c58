// Message records, logs and sinks: see message_log.h.
#include "formats/message_log.h"

MessagePayload::~MessagePayload() = default;

MessageLog::MessageLog() {
    // An empty list is the sentinel linked to itself, so linking and walking need no null checks.
    head.next = &head;
    head.prev = &head;
}

MessageLog::~MessageLog() {
    clear();
}

// Discards instead of clearing: clear() would hand leftover records to the old parent.
void MessageLog::initTopLevel() {
    discardRecords();
    parent = nullptr;
    progress = nullptr;
}

void MessageLog::initNested(const MessageSink* sink) {
    discardRecords();
    progress = nullptr;
    // A null sink, or one without a log, leaves no parent, and clear() then simply frees the
    // records. A parent must outlive this log, whose destructor still writes to it.
    parent = sink ? sink->log : nullptr;
}

// Walks the whole list; isEmpty() answers the simpler question without that.
std::uint32_t MessageLog::count() const {
    std::uint32_t n = 0;
    for (const MessageRecord* r = head.next; r != &head; r = r->next)
        ++n;
    return n;
}

MessageRecord* MessageLog::appendRecord() {
    MessageRecord* record = new MessageRecord;
    if (!record)
        return nullptr;
    record->prev = head.prev;
    record->next = &head;
    // Must run before head.prev moves on, as it needs the old last record. In an empty list that
    // is the sentinel itself, so this sets head.next.
    head.prev->next = record;
    head.prev = record;
    return record;
}

void MessageLog::clear() {
    // The empty check matters: head.next would be this log's own sentinel, which would get linked
    // into the parent's list.
    if (parent && !isEmpty()) {
        // Splice the whole chain behind the parent's last record, keeping order.
        MessageRecord* firstRecord = head.next;
        MessageRecord* lastRecord = head.prev;
        MessageRecord& parentHead = parent->head;
        // With A, B in the parent and C, D here, B is linked to C and D to the parent's sentinel,
        // giving A, B, C, D.
        firstRecord->prev = parentHead.prev;
        parentHead.prev->next = firstRecord;
        lastRecord->next = &parentHead;
        parentHead.prev = lastRecord;
        // The parent owns the records now; unlinking them here keeps discardRecords() from freeing
        // them.
        head.next = &head;
        head.prev = &head;
    }
    discardRecords();
}

void MessageLog::discardRecords() {
    MessageRecord* r = head.next;
    while (r != &head) {
        // Read before the delete, which takes the link with it.
        MessageRecord* following = r->next;
        delete r->payload;
        delete r;
        r = following;
    }
    head.next = &head;
    head.prev = &head;
}

MessageRecord* MessageSink::appendRecord() {
    return log ? log->appendRecord() : nullptr;
}

bool MessageSink::isEmpty() const {
    return !log || log->isEmpty();
}

void MessageSink::append(std::uint16_t number, std::int32_t line, std::int32_t severity,
                         MessagePayload* payload) {
    MessageRecord* record = appendRecord();
    if (!record) {
        delete payload;
        return;
    }
    record->severity = severity;
    // Handler 2 and message 4 give 0x00020004.
    record->code = makeMessageCode(handlerIndex, number);
    record->line = line;
    record->payload = payload;
}

// A report whose payload cannot be had is still stored, without its argument:
// the message number and line are what matters most to the user.
void MessageSink::report(std::uint16_t number, std::int32_t line, std::int32_t severity) {
    append(number, line, severity, nullptr);
}

void MessageSink::reportInt(std::uint16_t number, std::int32_t line, std::int32_t first, std::int32_t second,
                            std::int32_t severity) {
    // Leaves before a payload is allocated that append() would only delete again.
    if (!log)
        return;
    append(number, line, severity, new IntPairPayload(first, second));
}

void MessageSink::reportCounts(std::uint16_t number, std::int32_t line, std::uint32_t first,
                               std::uint32_t second, std::int32_t severity) {
    if (!log)
        return;
    // The payload holds 64-bit values, so a count of 4294967295 stays positive instead of turning
    // into -1.
    append(number, line, severity, new IntPairPayload(first, second));
}

void MessageSink::reportString(std::uint16_t number, std::int32_t line, const char* text,
                               std::int32_t severity) {
    if (!log)
        return;
    // Null text still stores the record, only without a payload.
    append(number, line, severity, text ? new StringPayload(String(text)) : nullptr);
}

void MessageSink::reportWString(std::uint16_t number, std::int32_t line, const char32_t* text,
                                std::int32_t severity) {
    if (!log)
        return;
    append(number, line, severity, text ? new WStringPayload(WString(text)) : nullptr);
}
