// Reply lines and the count rule, fed from memory.
#include "reply.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "caselabel.h"

namespace {

// Pairs how a reply ended with the bytes it left in the buffer; the defaulted == lets EXPECT_EQ
// compare whole lists of replies at once.
struct got {
    recgen::replyend end;
    std::string text;
    bool operator==(const got &) const = default;
};

// Prints the end value and then the text in quotes, so a failing comparison shows both halves of
// each reply.
void PrintTo(const got &g, std::ostream *os) { *os << g.end << " \"" << g.text << '"'; }

// Returns every reply that in yields, up to and including the first end of
// input; with aftercr, read as from a terminal.
std::vector<got> replies(const std::string &in, bool *aftercr = nullptr)
{
    // Staging the input in a temporary file makes getreply read it through a real FILE, as it
    // would read standard input; if staging fails, the test records a failure and returns no
    // replies.
    FILE *f = tmpfile();
    if (f == nullptr || fwrite(in.data(), 1, in.size(), f) != in.size()) {
        ADD_FAILURE() << "cannot stage the input";
        return {};
    }
    // Writing left the position at the end, so without the rewind the first read would meet end of
    // input at once.
    rewind(f);
    std::vector<got> all;
    // The extra byte holds the terminating NUL after a reply of the full replymax bytes, as
    // LineReply checks with buf[len].
    char buf[recgen::replymax + 1];
    for (;;) {
        size_t len = 0;
        // The same aftercr pointer goes to every call, so what one call learns about a carriage
        // return carries into the next; nullptr keeps the piped rule.
        recgen::replyend e = recgen::getreply(f, buf, &len, aftercr);
        all.push_back({e, std::string(buf, len)});
        // Reading stops at the first replyeof. The cap stops a reader that never reports the end
        // after six entries, and that list matches none of the wanted lists, which hold at most
        // four.
        if (e == recgen::replyeof || all.size() > 5) break;
    }
    (void)fclose(f);
    return all;
}

// name is also the test's name, through the lambda at the end of the instantiation.
struct readcase {
    const char *name;
    std::string in;
    std::vector<got> want;
};

void PrintTo(const readcase &c, std::ostream *os) { *os << c.name; }

class Replies : public testing::TestWithParam<readcase> {};

// Called without aftercr, so these cases follow the piped rule, where carriage returns are dropped
// wherever they stand.
TEST_P(Replies, Read) { EXPECT_EQ(replies(GetParam().in), GetParam().want); }

using recgen::replyeof;
using recgen::replylong;
using recgen::replyok;

// A line of n characters.
std::string xs(size_t n) { return std::string(n, 'x'); }

// Over512RestConsumed shows the cut: 514 characters give replylong with the first 512, and the
// next call still reads "5", so the rest of the long line has been used up.
INSTANTIATE_TEST_SUITE_P(
    Lines, Replies,
    testing::Values(
        readcase{"Empty", "", {{replyeof, ""}}},
        readcase{"TwoLines", "a.txt\n25\n", {{replyok, "a.txt"}, {replyok, "25"}, {replyeof, ""}}},
        readcase{"BlankLine", "\n", {{replyok, ""}, {replyeof, ""}}},
        readcase{"BlanksKept", "  a b \t\n", {{replyok, "  a b \t"}, {replyeof, ""}}},
        readcase{"CrLf", "a.txt\r\n7\r\n", {{replyok, "a.txt"}, {replyok, "7"}, {replyeof, ""}}},
        readcase{"CrAnywhere", "\ra\r\rb\r\n", {{replyok, "ab"}, {replyeof, ""}}},
        readcase{"LoneCrThenEnd", "\r", {{replyok, ""}, {replyeof, ""}}},
        readcase{"NoFinalLineFeed", "out", {{replyok, "out"}, {replyeof, ""}}},
        readcase{"Nul", std::string("a\0b\n", 4), {{replyok, std::string("a\0b", 3)}, {replyeof, ""}}},
        readcase{"Exactly512", xs(512) + "\n5\n", {{replyok, xs(512)}, {replyok, "5"}, {replyeof, ""}}},
        readcase{"CrDoesNotCount", xs(512) + "\r\n", {{replyok, xs(512)}, {replyeof, ""}}},
        readcase{
            "Over512RestConsumed", xs(514) + "\n5\n", {{replylong, xs(512)}, {replyok, "5"}, {replyeof, ""}}},
        readcase{"Over512AtEnd", xs(513), {{replylong, xs(512)}, {replyeof, ""}}},
        // The cut falls between characters: half a UTF-8 character is not kept.
        readcase{"CutBetweenCharacters", xs(511) + "\xc3\xa9\n", {{replylong, xs(511)}, {replyeof, ""}}},
        readcase{"CutAfterAWholeCharacter",
                 xs(510) + "\xc3\xa9x\n",
                 {{replylong, xs(510) + "\xc3\xa9"}, {replyeof, ""}}},
        readcase{"CutInsideAnEmoji", xs(510) + "\xf0\x9f\x98\x80\n", {{replylong, xs(510)}, {replyeof, ""}}}),
    [](const testing::TestParamInfo<readcase> &i) { return std::string(i.param.name); });

class TermReplies : public testing::TestWithParam<readcase> {};

// At a terminal Enter may arrive as a carriage return: it ends the reply,
// and a line feed right after it, even one that comes with the next reply,
// belongs to the same line end. Piped input keeps its rule (CRs dropped).
TEST_P(TermReplies, CarriageReturnEndsTheLine)
{
    // Starts false because no carriage return comes before the first reply.
    bool aftercr = false;
    EXPECT_EQ(replies(GetParam().in, &aftercr), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TermReplies,
    testing::Values(
        readcase{"TypedAhead", "ahead.txt\r3\r", {{replyok, "ahead.txt"}, {replyok, "3"}, {replyeof, ""}}},
        readcase{"PastedCrLf", "crlf.txt\r\n5\r\n", {{replyok, "crlf.txt"}, {replyok, "5"}, {replyeof, ""}}},
        readcase{"LineFeeds", "a.txt\n\n", {{replyok, "a.txt"}, {replyok, ""}, {replyeof, ""}}},
        readcase{"CrThenEmptyReply", "a.txt\r\r", {{replyok, "a.txt"}, {replyok, ""}, {replyeof, ""}}},
        readcase{
            "LfAfterLfCounts", "a\n\n5\n", {{replyok, "a"}, {replyok, ""}, {replyok, "5"}, {replyeof, ""}}}),
    [](const testing::TestParamInfo<readcase> &i) { return std::string(i.param.name); });

struct linecase {
    const char *label;
    std::string line;
    got want;
};

void PrintTo(const linecase &c, std::ostream *os) { *os << c.label; }

class LineReply : public testing::TestWithParam<linecase> {};

// A line editor hands over whole lines; the same rules apply to them.
TEST_P(LineReply, SameRulesAsRead)
{
    char buf[recgen::replymax + 1];
    // Set to a value no case expects, so the comparison only passes if linereply writes len.
    size_t len = 9999;
    recgen::replyend e = recgen::linereply(GetParam().line.c_str(), buf, &len);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((got{e, std::string(buf, len)}), GetParam().want);
    // A reply must be a C string too, whatever its length, up to replymax.
    EXPECT_EQ(buf[len], '\0');
}

// LineFeedEnds: "a.txt\n5" yields only "a.txt"; the "5" after the line feed is not handed back as
// a second reply.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineReply,
    testing::Values(linecase{"Empty", "", {replyok, ""}},
                    linecase{"BlanksKept", "  a b ", {replyok, "  a b "}},
                    linecase{"CrsDropped", "\ra\r\rb\r", {replyok, "ab"}},
                    linecase{"Exactly512", xs(512) + "\r", {replyok, xs(512)}},
                    linecase{"Over512", xs(513), {replylong, xs(512)}},
                    linecase{"CutBetweenCharacters", xs(511) + "\xc3\xa9", {replylong, xs(511)}},
                    // a line feed put in the line still ends it
                    linecase{"LineFeedEnds", "a.txt\n5", {replyok, "a.txt"}}),
    bylabel());

struct countcase {
    const char *label;
    const char *reply;
    int32_t want;
};

void PrintTo(const countcase &c, std::ostream *os) { *os << c.label; }

class Count : public testing::TestWithParam<countcase> {};

// Streaming the reply into the failure message shows which input gave the wrong count.
TEST_P(Count, Parse) { EXPECT_EQ(recgen::parsecount(GetParam().reply), GetParam().want) << GetParam().reply; }

// The digits after blanks and one optional sign are read up to the first non-digit ("1e3" gives
// 1), and the value wraps modulo 2^32 into a signed 32-bit count: "4294967297" is 2^32 + 1 and
// gives 1, "2147483648" gives -2147483648, and "-4294967295" gives 1.
INSTANTIATE_TEST_SUITE_P(Rule, Count,
                         testing::Values(countcase{"Plain", "1000", 1000}, countcase{"Zero", "0", 0},
                                         countcase{"Negative", "-3", -3}, countcase{"Letters", "abc", 0},
                                         countcase{"BlanksDigitsLetters", "  12ab", 12},
                                         countcase{"Plus", "+5", 5}, countcase{"BlankAfterSign", "- 5", 0},
                                         countcase{"TwoSigns", "+-5", 0}, countcase{"Exponent", "1e3", 1},
                                         countcase{"EveryWhiteSpace", " \t\v\f\r\n42", 42},
                                         countcase{"LeadingZeros", "007", 7},
                                         countcase{"Largest", "2147483647", 2147483647},
                                         countcase{"WrapsToNegative", "2147483648", -2147483647 - 1},
                                         countcase{"WrapsPast2To32", "4294967297", 1},
                                         countcase{"NegativeWraps", "-4294967295", 1},
                                         countcase{"TwentyDigits", "99999999999999999999", 1661992959}),
                         bylabel());

}  // namespace
