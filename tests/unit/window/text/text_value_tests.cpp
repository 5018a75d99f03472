/*
 * Checks the text operations byte for byte, with tables of cases that lean on empty texts, zero
 * bytes and the ends of the 32-bit range. Each table loop sets a SCOPED_TRACE, so a failure names
 * its row. Where an operation takes the error state, the loops build a fresh TestErrors for each
 * row, because a pending error would stop later calls from working and carry over into their
 * checks. Columns count from 1, and comparisons answer -1 for true and 0 for false.
 */
#include "unit/window/text/test_errors.h"
#include "window/text/fixed_text.h"
#include "window/text/text_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using textTests::TestErrors;

namespace {

// Texts with bytes that a C string cannot hold.
TextValue bytesOf(std::string bytes) {
    return TextValue(std::move(bytes));
}

// The closing Z occurs nowhere else in the text, so a read at column 16 that is off by one cannot
// pass by chance.
std::string sixteenBytes() {
    return "0123456789abcdeZ";
}

} // namespace

TEST(TextValue, LiteralHoldsExactlyItsBytes) {
    EXPECT_EQ(TextValue("ply").length(), 3);
    // The explicit size 3 is needed: built from the bare literal, the std::string would end at the
    // zero byte and hold only "a".
    const TextValue withZero = bytesOf(std::string("a\0b", 3));
    EXPECT_EQ(withZero.length(), 3);
    EXPECT_EQ(withZero.at(2), 0);
}

TEST(TextValue, CopyIsIndependent) {
    TextValue original("abc");
    TextValue copy = original;
    // Writes through the copy's own storage; if the two values shared their bytes, the original
    // would turn into "xbc".
    copy.bytes()[0] = 'x';
    EXPECT_EQ(original.bytes(), "abc");
}

TEST(Substring, ClampsColumnsAndCounts) {
    struct Case {
        std::string text;
        std::int32_t start;
        std::int32_t count;
        std::string expected;
    };
    // The result is the part of columns start to start + count - 1 that lies inside the text.
    // Start -1 with count 3 covers columns -1, 0 and 1, so only "a" remains of "abc"; start 0 with
    // count 1 covers nothing. A count of zero or less gives an empty text. In the rows with
    // INT32_MAX as both start and count, the end column does not fit in 32 bits, so the sum must
    // not be formed in that width.
    const Case cases[] = {
        {"", 0, 1, ""},
        {"abc", 3, 1, "c"},
        {"abc", 2, 10, "bc"},
        {"abc", 4, 1, ""},
        {"abc", -1, 3, "a"},
        {sixteenBytes(), 16, 1, "Z"},
        {sixteenBytes(), 17, 0, ""},
        {"abc", 1, 3, "abc"},
        {"abc", 1, 0, ""},
        {"abc", 2, -1, ""},
        {"abc", 0, 1, ""},
        {"abc", 0, 2, "a"},
        {"abc", -5, 3, ""},
        {"abc", 1, INT32_MAX, "abc"},
        {"abc", 3, INT32_MAX, "c"},
        {"abc", INT32_MAX, INT32_MAX, ""},
        {"abc", INT32_MIN, INT32_MAX, ""},
        {"abc", 2, INT32_MIN, ""},
        {"abc", INT32_MIN, INT32_MIN, ""},
        {std::string("\0\r\n", 3), 2, 2, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.start) + " for " +
                     std::to_string(c.count));
        EXPECT_EQ(substring(bytesOf(c.text), c.start, c.count).bytes(), c.expected);
    }
}

TEST(OverwriteSubstring, ReplacesBytesInPlaceKeepingTheLength) {
    struct Case {
        std::string target;
        std::int32_t start;
        std::int32_t count;
        std::string source;
        std::string expected;
    };
    // Source bytes keep their place relative to start, even where the column lies before the text.
    // With start -1 and "xyz", x and y fall on columns -1 and 0 and only z lands, giving "zbc";
    // with start -2 nothing lands. Writing stops at the smallest of the count, the source length
    // and the room left, so the target never grows: "xyz" at column 3 of "abc" stores just x.
    const Case cases[] = {
        {"ab\r", 3, 1, " ", "ab "},
        {"abc", 2, 5, "xyz", "axy"},
        {"abc", 0, 2, "xyz", "ybc"},
        {"abc", 1, 3, "xyz", "xyz"},
        {"abc", 1, 3, "x", "xbc"},
        {"abc", 1, 0, "xyz", "abc"},
        {"abc", 4, 1, "xyz", "abc"},
        {"abc", 3, 5, "xyz", "abx"},
        {"abc", -1, 3, "xyz", "zbc"},
        {"abc", -1, 4, "xyz", "zbc"},
        {"abc", -2, 5, "xyz", "abc"},
        {"abc", 0, 1, "xyz", "abc"},
        {"abc", 2, 1, "", "abc"},
        {"", 1, 1, "x", ""},
        {"abc", 2, INT32_MAX, "xyz", "axy"},
        {"abc", INT32_MIN, INT32_MAX, "xyz", "abc"},
        {"abc", INT32_MAX, INT32_MAX, "xyz", "abc"},
        {"abc", 1, INT32_MIN, "xyz", "abc"},
        {std::string("a\0c", 3), 2, 1, std::string("\0", 1), std::string("a\0c", 3)},
        {"abc", 2, 1, std::string("\0", 1), std::string("a\0c", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " at " + std::to_string(c.start) + " for " +
                     std::to_string(c.count) + " with " + c.source);
        TestErrors errors;
        TextValue target = bytesOf(c.target);
        overwriteSubstring(errors.state, target, c.start, c.count, bytesOf(c.source));
        EXPECT_EQ(target.bytes(), c.expected);
        // Columns and counts outside the text are clipped silently; none of these rows may raise
        // an error.
        EXPECT_EQ(errors.pending(), 0);
    }
}

TEST(OverwriteSubstring, SourceMayBeTheTargetItself) {
    TestErrors errors;
    TextValue text("abcdef");
    // Columns 2 to 6 receive the old "abcde". A plain forward byte loop would read bytes it had
    // already overwritten and give "aaaaaa".
    overwriteSubstring(errors.state, text, 2, 5, text);
    EXPECT_EQ(text.bytes(), "aabcde");
    TextValue other("abcdef");
    // The overlap runs the other way here: columns 1 to 4 receive the old "cdef". A loop from the
    // last byte to the first would give "efefef", so no single fixed copy direction satisfies both
    // checks.
    overwriteSubstring(errors.state, other, -1, 6, other);
    EXPECT_EQ(other.bytes(), "cdefef");
}

TEST(OverwriteSubstring, DoesNothingWhileAnErrorIsPending) {
    TestErrors errors;
    // Raised before the call on purpose. The same arguments without a pending error change the
    // text to "ab ", so an unchanged target shows that the call was skipped, and the first error
    // number must survive it.
    raiseError(errors.state, errorNumber::badFileNameOrNumber);
    TextValue target("ab\r");
    overwriteSubstring(errors.state, target, 3, 1, " ");
    EXPECT_EQ(target.bytes(), "ab\r");
    EXPECT_EQ(errors.pending(), errorNumber::badFileNameOrNumber);
}

TEST(Trim, OnlyByte32CountsAsASpace) {
    struct Case {
        std::string text;
        std::string leading;
        std::string trailing;
    };
    // Tabs, carriage returns and zero bytes stop the trimming just as letters do. In the row with
    // a zero byte between two spaces, each function removes one space and keeps the zero.
    const Case cases[] = {
        {"  a b ", "a b ", "  a b"},
        {"\ta ", "\ta ", "\ta"},
        {" \r", "\r", " \r"},
        {std::string(" \0 ", 3), std::string("\0 ", 2), std::string(" \0", 2)},
        {"   ", "", ""},
        {"", "", ""},
        {"abc", "abc", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        EXPECT_EQ(trimLeading(bytesOf(c.text)).bytes(), c.leading);
        EXPECT_EQ(trimTrailing(bytesOf(c.text)).bytes(), c.trailing);
    }
}

TEST(FirstByteValue, GivesTheFirstByteAsZeroTo255) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // The bytes 0xff and 0x80 catch sign extension: where char is signed, a direct conversion
    // would give -1 and -128 instead of 255 and 128. Bytes after the first are ignored, so "\r\n"
    // gives 13.
    const Case cases[] = {{"A", 65},     {"\n", 10},   {"\r\n", 13}, {std::string("\0x", 2), 0},
                          {"\xff", 255}, {"\x80", 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TestErrors errors;
        EXPECT_EQ(firstByteValue(errors.state, bytesOf(c.text)), c.value);
        EXPECT_EQ(errors.pending(), 0);
    }
}

TEST(FirstByteValue, EmptyTextRaisesIllegalFunctionCallAndGivesZero) {
    TestErrors errors;
    // Zero is also the proper result for a text that starts with a zero byte; only the pending
    // error tells the two apart.
    EXPECT_EQ(firstByteValue(errors.state, TextValue()), 0);
    EXPECT_EQ(errors.pending(), errorNumber::illegalFunctionCall);
    EXPECT_TRUE(errors.state.eventFlag.load());
}

TEST(OneByteText, MakesOneByteFrom0To255AndRaisesOutside) {
    struct Case {
        std::int32_t value;
        std::string text;
        std::int32_t error;
    };
    // Values outside the range must not wrap to their low byte: 256 would become a zero byte and
    // -1 would become 0xff. They give an empty text and an error instead.
    const Case cases[] = {
        {0, std::string("\0", 1), 0},
        {32, " ", 0},
        {65, "A", 0},
        {255, "\xff", 0},
        {-1, "", errorNumber::illegalFunctionCall},
        {256, "", errorNumber::illegalFunctionCall},
        {INT32_MIN, "", errorNumber::illegalFunctionCall},
        {INT32_MAX, "", errorNumber::illegalFunctionCall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TestErrors errors;
        EXPECT_EQ(oneByteText(errors.state, c.value).bytes(), c.text);
        EXPECT_EQ(errors.pending(), c.error);
    }
}

TEST(Concatenate, JoinsBytesAndLeavesOperandsUnchanged) {
    struct Case {
        std::string a;
        std::string b;
        std::string joined;
    };
    const Case cases[] = {
        {"ab", "cd", "abcd"},
        {"", "cd", "cd"},
        {"ab", "", "ab"},
        {"", "", ""},
        {std::string("\0", 1), std::string("\0", 1), std::string("\0\0", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + "+" + c.b);
        const TextValue a = bytesOf(c.a);
        const TextValue b = bytesOf(c.b);
        EXPECT_EQ(concatenate(a, b).bytes(), c.joined);
        EXPECT_EQ(a.bytes(), c.a);
        EXPECT_EQ(b.bytes(), c.b);
        // A temporary as first operand must give the same bytes as a named one. TextValue(a) is a
        // copy, so a itself stays usable.
        EXPECT_EQ(concatenate(TextValue(a), b).bytes(), c.joined);
    }
}

TEST(Concatenate, MovedFirstOperandKeepsItsStorage) {
    TextValue line("ab");
    // The reserve moves the bytes to the heap, past the small buffer that common std::string
    // implementations keep inside the object. Without it the address could stay the same whether
    // or not storage was reused, and the last check would prove nothing.
    line.bytes().reserve(64);
    const char* storage = line.bytes().data();
    line = concatenate(std::move(line), TextValue("c"));
    EXPECT_EQ(line.bytes(), "abc");
    EXPECT_EQ(line.bytes().data(), storage);
}

TEST(Concatenate, MovedTextMayBeJoinedWithItself) {
    TextValue text("ab");
    // Both arguments name the same object, so the join must not empty the first operand before it
    // has read the second; that would lose half of "abab".
    text = concatenate(std::move(text), text);
    EXPECT_EQ(text.bytes(), "abab");
}

TEST(Concatenate, GrowingALineByteByByteStaysLinear) {
    // Two million single-byte appends: quadratic copying would take minutes.
    constexpr std::int32_t byteCount = 2'000'000;
    const TextValue byte("x");
    TextValue line;
    std::size_t reallocations = 0;
    const char* storage = line.bytes().data();
    for (std::int32_t i = 0; i < byteCount; ++i) {
        line = concatenate(std::move(line), byte);
        // A changed address means the bytes moved to new storage. The limit of 64 leaves room for
        // any usual geometric growth: doubling from one byte passes 2,000,000 after 21 steps, and
        // growing by half takes about 36. Growth by a fixed amount would go far beyond it.
        if (line.bytes().data() != storage) {
            storage = line.bytes().data();
            ++reallocations;
        }
    }
    EXPECT_EQ(line.length(), byteCount);
    EXPECT_LT(reallocations, 64u);
}

TEST(TextEquals, ComparesLengthAndEveryByte) {
    struct Case {
        std::string a;
        std::string b;
        std::int32_t equal;
    };
    // Length counts, so a shorter text is not padded before comparing, and bytes after a zero
    // count too: "a\0b" and "a\0c" differ although a C string comparison would stop at the zero.
    const Case cases[] = {
        {"ply", "ply", -1},
        {"ply", "ply ", 0},
        {"ply", "PLY", 0},
        {"", "", -1},
        {"", " ", 0},
        {std::string("a\0", 2), "a", 0},
        {std::string("a\0b", 3), std::string("a\0b", 3), -1},
        {std::string("a\0b", 3), std::string("a\0c", 3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        EXPECT_EQ(textEquals(bytesOf(c.a), bytesOf(c.b)), c.equal);
        EXPECT_EQ(textDiffers(bytesOf(c.a), bytesOf(c.b)), c.equal == 0 ? -1 : 0);
    }
}

TEST(AssignText, TextTargetBecomesACopy) {
    TextValue target("long old text");
    const TextValue source = bytesOf(std::string("n\0w", 3));
    assignText(target, source);
    EXPECT_EQ(target.bytes(), source.bytes());
    // Assigning a text to itself must keep its bytes, so the target may not be cleared before the
    // source is read.
    assignText(target, target);
    EXPECT_EQ(target.bytes(), source.bytes());
}

TEST(AssignText, FixedTargetIsPaddedWithSpacesOrCut) {
    struct Case {
        std::int32_t length;
        std::string source;
        std::string stored;
    };
    const Case cases[] = {
        {4, "ab", "ab  "},
        {1, "xyz", "x"},
        {4, "", "    "},
        {4, "abcd", "abcd"},
        {4, "abcde", "abcd"},
        {1, "", " "},
        {4, std::string("\0\0", 2), std::string("\0\0  ", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + c.source);
        FixedText target(c.length);
        // Marks the first byte so that an empty source has something to overwrite; the rows with
        // "" fail if old content survives the assignment.
        target.data()[0] = 'q';
        assignText(target, bytesOf(c.source));
        EXPECT_EQ(target.length(), c.length);
        EXPECT_EQ(target.text().bytes(), c.stored);
    }
}

TEST(FixedText, StandsForAllItsBytes) {
    FixedText buffer(4);
    // A new buffer holds zero bytes, not spaces. The space padding appears only with an
    // assignment, and text() then returns all four bytes with the padding included.
    EXPECT_EQ(buffer.text().bytes(), std::string(4, '\0'));
    assignText(buffer, TextValue("a"));
    const TextValue copy = buffer.text();
    EXPECT_EQ(copy.length(), 4);
    EXPECT_EQ(copy.bytes(), "a   ");
}
