// Dispatch by extension, message codes and their lookups, nested logs.
#include "formats/format_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/message_log.h"
#include "formats/obj_importer.h"
#include "runtime/progress_record.h"

namespace {

// Fakes whose recorded calls show which handler a dispatch reached. jpg and jpeg are separate
// handlers, so a path ending in .JPEG has to reach the second and leave the first untouched.
struct Handlers {
    FakeHandler obj{"obj"}, mtl{"mtl"}, ply{"ply"}, stl{"stl"};
    FakeHandler jpg{"jpg"}, jpeg{"jpeg"};
};

// Each case runs one import and then looks at two traces, the calls recorded by the fakes and the
// messages in the log. The return value cannot tell a match from a miss, because it is null in
// both.
TEST(FormatRegistryTest, DispatchesByLowerCasedExtension) {
    Handlers h;
    // Declared after the handlers, so it is destroyed before the fakes it was given pointers to.
    ImporterList list{&RegistryEntry::importEntry, &h.obj, &h.mtl, &h.ply, &h.stl, &h.jpg, &h.jpeg};
    struct Case {
        const char32_t* path;
        const char* forcedKey;
        FakeHandler* expected;  // null: message 1 with the whole path
    } cases[] = {
        {U"Model.OBJ", nullptr, &h.obj},
        {U"/a/scan.Ply", nullptr, &h.ply},
        {U"wood.JPEG", nullptr, &h.jpeg},
        {U"lib.txt", "mtl", &h.mtl},
        {U"lib.txt", "MTL", &h.mtl},  // a forced key is lower-cased too
        {U"archive.tar.gz", nullptr, nullptr},
        {U"/data/version1.2/model", nullptr, nullptr},  // key "2/model"
        {U"model.", nullptr, nullptr},
        {U"model", nullptr, nullptr},
        {U"model.\u00D3BJ", nullptr, nullptr},  // only ASCII letters are lowered
        {U"model.o\xD800", nullptr, nullptr},   // a key that cannot be made
        {U"model.obj", "", nullptr},            // an empty key selects nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // The fakes outlive a case, so calls left from the previous one would break the count of
        // exactly one and the check that the others stayed idle.
        for (FakeHandler* f : {&h.obj, &h.mtl, &h.ply, &h.stl, &h.jpg, &h.jpeg})
            f->calls.clear();
        MessageLog log;
        EXPECT_EQ(FormatRegistry::importFile(log, c.forcedKey, c.path, 1, 0), nullptr);
        if (c.expected) {
            ASSERT_EQ(c.expected->calls.size(), 1u);
            EXPECT_EQ(c.expected->calls[0], std::u32string(c.path));
            EXPECT_TRUE(log.isEmpty());
        } else {
            ASSERT_EQ(log.count(), 1u);
            // Code 1 is message 1 of the handler at index 0, the registry entry itself. The
            // handler index sits above the low 16 bits, so the registry's own codes are plain
            // small numbers.
            EXPECT_EQ(log.first()->code, 1u);
            EXPECT_EQ(wideArgument(log.first()), std::u32string(c.path));
            EXPECT_STREQ(FormatRegistry::messageText(log.first()->code), "Unsupported extension: %1");
        }
        // Runs for the unmatched cases too: there expected is null, so all six fakes must have
        // stayed idle.
        for (FakeHandler* f : {&h.obj, &h.mtl, &h.ply, &h.stl, &h.jpg, &h.jpeg}) {
            if (f != c.expected) {
                EXPECT_TRUE(f->calls.empty()) << f->key;
            }
        }
    }
}

// The progress record is not an argument of the import. It travels in the log, and the fake must
// see that same pointer.
TEST(FormatRegistryTest, RunPassesFlagsProgressAndStampsTheHandlerIndex) {
    FakeHandler obj{"obj"}, ply{"ply", 0};
    ImporterList list{&RegistryEntry::importEntry, &obj, &ply};
    ProgressRecord progress;
    MessageLog log;
    log.progress = &progress;
    FormatRegistry::importFile(log, nullptr, U"scan.ply", 1, 1);
    EXPECT_EQ(ply.lastKind, 1);
    EXPECT_EQ(ply.lastDouble, 1);
    EXPECT_EQ(ply.lastProgress, log.progress);
    ASSERT_EQ(log.count(), 1u);
    // ply is third in the list, so its index is 2, and its message 0 becomes (2 << 16) | 0 =
    // 0x20000. Reordering the list would change the code.
    EXPECT_EQ(log.first()->code, 0x20000u);
    EXPECT_STREQ(FormatRegistry::importerName(log.first()->code), "ply");
}

TEST(FormatRegistryTest, LogIsEmptiedByADispatchButNotWhenThePathHasNoExtension) {
    FakeHandler obj{"obj", 0};
    ImporterList list{&RegistryEntry::importEntry, &obj};
    MessageLog log;
    FormatRegistry::importFile(log, nullptr, U"first.obj", 1, 0);
    ASSERT_EQ(log.count(), 1u);
    FormatRegistry::importFile(log, nullptr, U"model.", 1, 0);
    FormatRegistry::importFile(log, nullptr, U"model", 1, 0);
    // The first 0x10000 is still there: the two paths without a usable extension each append
    // message 1 to what the log already holds.
    EXPECT_EQ(messagesOf(log), (std::vector<LoggedMessage>{{0x10000, 0}, {1, 0}, {1, 0}}));
    FormatRegistry::importFile(log, nullptr, U"x.gz", 1, 0);
    // An extension that no handler takes still counts as a dispatch: the three earlier messages
    // are gone before message 1 is added.
    EXPECT_EQ(messagesOf(log), (std::vector<LoggedMessage>{{1, 0}}));
}

TEST(FormatRegistryTest, MessageLookupsResolveCodesOrFallBack) {
    FakeHandler mtl{"mtl"};
    // A code is resolved by position in this list: 0 is the registry entry, 1 the real OBJ
    // importer, 2 the fake. Index 3 is past the end.
    ImporterList list{&RegistryEntry::importEntry, ObjImporter::instance(), &mtl};
    EXPECT_STREQ(FormatRegistry::messageText(1), "Unsupported extension: %1");
    EXPECT_STREQ(FormatRegistry::importerName(1), "");
    EXPECT_STREQ(FormatRegistry::messageText(0), "Internal error");
    EXPECT_STREQ(FormatRegistry::messageText(0x1000E), "invalid vertex coordinates");
    // 0x10015 is handler 1, message 21. With 21 messages the last valid number is 20 (0x10014), so
    // the text falls back, while the name lookup below still succeeds because it depends on the
    // handler index alone.
    EXPECT_STREQ(FormatRegistry::messageText(0x10015), "Internal error");  // OBJ has 21 messages
    EXPECT_STREQ(FormatRegistry::importerName(0x10015), "obj");
    EXPECT_STREQ(FormatRegistry::messageText(0x30000), "Internal error");  // no handler 3
    EXPECT_STREQ(FormatRegistry::importerName(0x30000), "Internal error");
    EXPECT_STREQ(FormatRegistry::messageText(0x20000), "fake message: %1");
}

TEST(FormatRegistryTest, ExportDispatchUsesTheExporterList) {
    FakeHandler obj{"obj"}, ply{"ply", 0};
    // Indices count from the start of the list, so exporters left from earlier would shift ply
    // away from index 2 and change the expected code.
    FormatRegistry::releaseExporters();
    FormatRegistry::addExporter(&RegistryEntry::exportEntry);
    FormatRegistry::addExporter(&obj);
    FormatRegistry::addExporter(&ply);
    MessageLog log;
    EXPECT_FALSE(FormatRegistry::exportFile(log, nullptr, nullptr, U"out.PLY"));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.first()->code, 0x20000u);
    EXPECT_STREQ(FormatRegistry::exporterName(log.first()->code), "ply");
    EXPECT_STREQ(FormatRegistry::exporterMessageText(log.first()->code), "fake message: %1");
    EXPECT_FALSE(FormatRegistry::exportFile(log, nullptr, nullptr, U"out.stl"));
    EXPECT_EQ(messagesOf(log), (std::vector<LoggedMessage>{{1, 0}}));
    EXPECT_STREQ(FormatRegistry::exporterName(0x40000), "Internal error");
    // The list holds pointers to handlers on this test's stack, so it has to be emptied before
    // they go out of scope.
    FormatRegistry::releaseExporters();
    EXPECT_EQ(FormatRegistry::exporters.count(), 0u);
}

TEST(FormatRegistryTest, InitForImportFillsAnEmptyList) {
    // The fill happens only for an empty list, so handlers left by another test would keep
    // initForImport from adding any.
    FormatRegistry::releaseImporters();
    MessageLog log;
    log.initForImport();
    ASSERT_GE(FormatRegistry::importers.count(), 2u);
    EXPECT_EQ(FormatRegistry::importers[0], &RegistryEntry::importEntry);
    EXPECT_EQ(FormatRegistry::importers[1], ObjImporter::instance());
    std::uint32_t n = FormatRegistry::importers.count();
    log.initForImport();
    EXPECT_EQ(FormatRegistry::importers.count(), n);  // filled only when empty
}

// Message codes carry these indices, so the order is part of the program.
TEST(FormatRegistryTest, ProgramRegistersTheModelHandlersInOrder) {
    FormatRegistry::releaseImporters();
    FormatRegistry::releaseExporters();
    FormatRegistry::registerImporters();
    FormatRegistry::registerExporters();
    std::vector<std::string> importers, exporters;
    for (FormatHandler* h : FormatRegistry::importers)
        importers.push_back(h->name());
    for (FormatHandler* h : FormatRegistry::exporters)
        exporters.push_back(h->name());
    // Importers have mtl at index 2 and exporters do not, so ply is 3 here and 2 below. The same
    // code can therefore name different handlers, and must be looked up on the side that reported
    // it.
    EXPECT_EQ(importers, (std::vector<std::string>{"", "obj", "mtl", "ply", "stl"}));
    EXPECT_EQ(exporters, (std::vector<std::string>{"", "obj", "ply", "stl"}));
    // Textures go only to image readers, which have their own library.
    for (FormatHandler* h : FormatRegistry::importers)
        EXPECT_FALSE(h->decodesImages) << h->name();
}

// The sink is built with index 3 and puts it into each code: message 11 is stored as (3 << 16) |
// 11 = 0x3000B. The records are then walked in the order they were reported.
TEST(MessageLogTest, SinkRecordsPayloadsAndCodes) {
    MessageLog log;
    MessageSink sink(&log, 3);
    EXPECT_TRUE(sink.isEmpty());
    sink.report(4, 12, 2);
    sink.reportInt(11, 0, 1073741823, 1073741824, 3);
    sink.reportString(5, 7, "name", 0);
    sink.reportWString(0, 0, U"/tmp/a b.obj", 0);
    EXPECT_FALSE(sink.isEmpty());
    EXPECT_EQ(messagesOf(log),
              (std::vector<LoggedMessage>{{0x30004, 12}, {0x3000B, 0}, {0x30005, 7}, {0x30000, 0}}));
    const MessageRecord* r = log.first();
    EXPECT_EQ(r->severity, 2);
    EXPECT_EQ(r->payload, nullptr);
    r = log.next(r);
    ASSERT_NE(r->payload, nullptr);
    // The kind decides which payload type the static_cast may use, 0 for the integer pair and 1
    // for the string, so it is asserted before the cast.
    ASSERT_EQ(r->payload->kind(), 0);
    EXPECT_EQ(static_cast<const IntPairPayload*>(r->payload)->first, 1073741823);
    EXPECT_EQ(static_cast<const IntPairPayload*>(r->payload)->second, 1073741824);
    r = log.next(r);
    ASSERT_EQ(r->payload->kind(), 1);
    EXPECT_STREQ(static_cast<const StringPayload*>(r->payload)->text.chars(), "name");
    EXPECT_EQ(wideArgument(log.next(r)), std::u32string(U"/tmp/a b.obj"));
    log.clear();
    EXPECT_TRUE(log.isEmpty());
}

// The inner scopes matter: a nested log hands its messages to its parent when it is destroyed at
// the closing brace, so the blocks fix the order checked at the end.
TEST(MessageLogTest, NestedLogsLandInTheParentInOrder) {
    MessageLog outer;
    MessageSink outerSink(&outer, 1);
    outerSink.report(14, 1, 0);
    {
        MessageLog nested;
        nested.initNested(&outerSink);
        EXPECT_EQ(nested.parent, &outer);
        EXPECT_EQ(nested.progress, nullptr);
        MessageSink nestedSink(&nested, 2);
        nestedSink.report(3, 5, 0);
        {
            MessageLog inner;  // a texture read for the library
            inner.initNested(&nestedSink);
            MessageSink innerSink(&inner, 8);
            innerSink.reportWString(0, 0, U"wood.png", 0);
        }
        nestedSink.report(4, 6, 0);
        EXPECT_EQ(outer.count(), 1u);  // nothing moves before the nested log is cleared
    }
    outerSink.report(15, 9, 0);
    // The innermost message lands between 0x20003 and 0x20004 because its log ended between those
    // two reports. Codes keep the index of the sink that made them, 2 and 8, and do not take on
    // the parent's 1.
    EXPECT_EQ(messagesOf(outer), (std::vector<LoggedMessage>{
                                     {0x1000E, 1}, {0x20003, 5}, {0x80000, 0}, {0x20004, 6}, {0x1000F, 9}}));
}

}  // namespace
