/*
 * Checks the byte string String and the 32-bit string WString: how their buffers are sized, shared
 * and split, and how text converts between the two. Copies of a String share one buffer until one
 * of them is changed, so many tests alter one owner and then read the other. The sizing tests tie
 * capacities to the block sizes of the allocator underneath. The conversion tests run tables of
 * valid and invalid input in both directions and compare by length, so that stray characters would
 * show.
 */
#include "runtime/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(String, EmptyStringsShareOneBufferThatIsNeverFreed) {
    String a, b;
    EXPECT_TRUE(a.sharesBufferWith(b));
    EXPECT_STREQ(a.chars(), "");
    // Copies and drops references to the shared empty buffer many times; if its last release freed
    // it, a and b would be left pointing at dead memory.
    for (int i = 0; i < 100; ++i) {
        String c;
        String d = c;
        d = String();
    }
    EXPECT_EQ(a.length(), 0);
    EXPECT_STREQ(a.chars(), "");
}

TEST(String, ReserveOnEmptyTakesASixteenByteBlock) {
    String s;
    ASSERT_TRUE(s.reserve(1));
    // The characters start 12 bytes into the block, so 16 - 12 leaves 4 bytes: 3 characters and
    // the terminating zero.
    EXPECT_EQ(s.capacity(), 3);
    EXPECT_EQ(ArrayAllocator::blockSize(s.chars() - 12), 16u);
    EXPECT_TRUE(s.reserve(0));
}

TEST(String, CopyOnWrite) {
    String a("Models");
    String b = a;
    EXPECT_TRUE(a.sharesBufferWith(b));
    // Counts the owners beyond the first, so two strings on one buffer give 1 and a sole owner
    // gives 0.
    EXPECT_EQ(a.extraReferences(), 1);
    ASSERT_TRUE(b.append('!'));
    EXPECT_FALSE(a.sharesBufferWith(b));
    EXPECT_EQ(a, "Models");
    EXPECT_EQ(b, "Models!");
    EXPECT_EQ(a.extraReferences(), 0);
    EXPECT_EQ(b.extraReferences(), 0);

    String c = a;
    c.truncate(3);
    EXPECT_EQ(c, "Mod");
    EXPECT_EQ(a, "Models");
    String d = a;
    // Asking for writable characters must split the buffer first, or the write through the pointer
    // would change a as well.
    d.data()[0] = 'm';
    EXPECT_EQ(d, "models");
    EXPECT_EQ(a, "Models");
}

TEST(String, GrowsByAppendingAcrossTiers) {
    String s;
    std::string reference;
    // One character at a time forces the buffer to grow again and again, so text lost or garbled
    // in any move shows up in the comparison with the std::string.
    for (int i = 0; i < 300000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(s.append(c));
        reference.push_back(c);
    }
    EXPECT_EQ(s.length(), 300000);
    EXPECT_EQ(std::string(s.chars()), reference);
    // Appending a string to itself reads the old characters before the buffer moves.
    String t("abc");
    // Doubles the text to "abcabc"; the next call then appends the two characters at index 1,
    // "bc", from the string's own buffer.
    t.append(t);
    t.append(t.chars() + 1, 2);
    EXPECT_EQ(t, "abcabcbc");
}

TEST(String, CompareAndEquality) {
    EXPECT_LT(String("abc").compare(String("abd")), 0);
    EXPECT_GT(String("b").compare(String("abc")), 0);
    EXPECT_LT(String("ab").compare(String("abc")), 0);
    EXPECT_EQ(String("x").compare(String("x")), 0);
    // 0xE9 is 233 and 'e' is 101; compared as signed char, 0xE9 would be -23 and sort first.
    EXPECT_GT(String("\xE9").compare(String("e")), 0);  // unsigned bytes
    EXPECT_TRUE(String() == "");
    EXPECT_TRUE(String(nullptr) == "");
    EXPECT_FALSE(String("ab") == "abc");
}

TEST(String, RefillKeepsItsOwnBufferAndLeavesSharedTextAlone) {
    String line("a first line of text");
    const int32_t capacity = line.capacity();
    line.clearKeepingBuffer();
    EXPECT_EQ(line.length(), 0);
    EXPECT_STREQ(line.chars(), "");
    EXPECT_EQ(line.capacity(), capacity);

    // tailSpace gives room past the length; setLength takes what of it belongs to the text.
    ASSERT_TRUE(line.append("ab", 2));
    char* tail = line.tailSpace(64);
    ASSERT_NE(tail, nullptr);
    EXPECT_GE(line.capacity() - line.length(), 64);
    std::memcpy(tail, "cdefgh", 6);
    EXPECT_EQ(line.length(), 2);
    // Takes 3 of the 6 copied bytes: "ab" becomes "abcde", and the zero has to land on the 'f'
    // already lying in the buffer.
    line.setLength(line.length() + 3);
    EXPECT_STREQ(line.chars(), "abcde");

    // A shared buffer is never written: the other owner keeps its text.
    const String kept = line;
    line.clearKeepingBuffer();
    EXPECT_STREQ(kept.chars(), "abcde");
    EXPECT_STREQ(line.chars(), "");
    // line must get a buffer of its own here, since the bytes are written through the raw pointer
    // before setLength is called.
    char* own = line.tailSpace(4);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(line.sharesBufferWith(kept));
    std::memcpy(own, "xy", 2);
    line.setLength(2);
    EXPECT_STREQ(line.chars(), "xy");
    EXPECT_STREQ(kept.chars(), "abcde");

    // Appending a piece of the string itself still goes through the careful path.
    ASSERT_TRUE(line.append(line.chars(), line.length()));
    EXPECT_STREQ(line.chars(), "xyxy");
}

TEST(WString, BufferLayout) {
    WString w;
    ASSERT_TRUE(w.reserve(1));
    EXPECT_EQ(w.capacity(), 4);  // (32 - 16) / 4: a 20-byte request takes a 32-byte element
    WString x(U"path");
    EXPECT_EQ(x.length(), 4);
    EXPECT_EQ(x.chars()[4], U'\0');
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(x.chars()) % 4, 0u);
}

TEST(WString, Utf8Encoding) {
    struct Case {
        std::u32string wide;
        bool ok;
        std::string utf8;
    };
    // The valid cases sit on the edges between encoded lengths: U+07FF is the last code of two
    // bytes, U+0800 the first of three, U+FFFF the last of three and U+10000 the first of four.
    const Case cases[] = {
        {U"", true, ""},
        {U"model.obj", true, "model.obj"},
        {U"\u00e9t\u00e9", true, "\xC3\xA9t\xC3\xA9"},
        {U"\u07FF\u0800", true, "\xDF\xBF\xE0\xA0\x80"},
        {U"\uFFFF", true, "\xEF\xBF\xBF"},
        {U"\U00010000\U0010FFFF", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {std::u32string(1, char32_t(0xD800)), false, ""},
        {std::u32string(1, char32_t(0xDFFF)), false, ""},
        {std::u32string(1, char32_t(0x110000)), false, ""},
        {std::u32string(1, char32_t(0xFFFFFFFF)), false, ""},
        {std::u32string(U"ab") + char32_t(0) + U"cd", true, "ab"},  // stops at the first 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        WString w(c.wide.data(), static_cast<std::int32_t>(c.wide.size()));
        // Starts with old text, so the check also proves that a failed conversion leaves an empty
        // result and not the previous content.
        String out("stale");
        EXPECT_EQ(w.toUtf8(out), c.ok);
        EXPECT_EQ(std::string(out.chars(), out.length()), c.utf8);
    }
}

TEST(WString, Utf8Decoding) {
    struct Case {
        std::string utf8;
        bool ok;
        std::u32string wide;
    };
    // The overlong cases both spell 0x2F in more bytes than it needs, and ED A0 80 spells 0xD800.
    // In the last case a valid 'a' comes before the bad byte, yet the result must be empty: no
    // partial text is handed out.
    const Case cases[] = {
        {"", true, U""},
        {"plain", true, U"plain"},
        {"\xC3\xA9", true, U"\u00e9"},
        {"\xF0\x9F\x98\x80", true, U"\U0001F600"},
        {"\xC3", false, U""},              // truncated
        {"\xC0\xAF", false, U""},          // overlong
        {"\xE0\x80\xAF", false, U""},      // overlong
        {"\xED\xA0\x80", false, U""},      // surrogate
        {"\xF4\x90\x80\x80", false, U""},  // above 0x10FFFF
        {"\x80", false, U""},              // stray continuation
        {"a\xFF", false, U""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        WString out;
        EXPECT_EQ(WString::fromUtf8(c.utf8.data(), static_cast<std::int32_t>(c.utf8.size()), out), c.ok);
        EXPECT_EQ(std::u32string(out.chars(), out.length()), c.wide);
    }
    // Round trip of every scalar value class.
    WString back;
    String narrow;
    const std::u32string all = U"a\u00ff\u0100\u7fff\ue000\U00012345";
    ASSERT_TRUE(WString(all.data(), std::int32_t(all.size())).toUtf8(narrow));
    // A length of -1 stands for text that runs to its terminating zero.
    ASSERT_TRUE(WString::fromUtf8(narrow.chars(), -1, back));
    EXPECT_EQ(std::u32string(back.chars(), back.length()), all);
}

TEST(WString, FromCodes) {
    const std::uint32_t codes[] = {0x41, 0xE9, 0x1F600};
    WString w = WString::fromCodes(codes, 3);
    EXPECT_EQ(std::u32string(w.chars(), w.length()), U"A\u00e9\U0001F600");
}

}  // namespace
