// Keys typed at a terminal without line editing: what each leaves in the
// reply and what recgen echoes for it, so that the screen always shows the
// reply that is taken.
#include "keys.h"

#include <locale.h>
#include <wchar.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "caselabel.h"
#include "reply.h"

namespace {

struct keycase {
    const char *label;
    std::string keys;  // typed after a 24-column prompt
    std::string line;  // the reply taken
    std::string echo;  // all that the keys echoed
    recgen::keyend end;
    bool skiplf = false;  // the last reply ended with a carriage return
    size_t width = 0;     // the terminal's columns, where known
    bool utf8 = false;    // a UTF-8 terminal: characters take their Unicode widths
};

void PrintTo(const keycase &c, std::ostream *os) { *os << c.label; }

class Keys : public testing::TestWithParam<keycase> {};

// True where the C.UTF-8 locale that gives the widths can be loaded: an
// emulator running another byte order's binaries finds only this
// machine's locale files, which that C library cannot read.
bool widthsknown()
{
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (l == nullptr) return false;
    locale_t was = uselocale(l);
    bool wide = wcwidth(static_cast<wchar_t>(0x65E5)) == 2;
    (void)uselocale(was);
    freelocale(l);
    return wide;
}

TEST_P(Keys, TakenAsEchoed)
{
    const keycase &c = GetParam();
    if (c.utf8 && !widthsknown())
        GTEST_SKIP() << "no C.UTF-8 locale with character widths can be loaded here";
    recgen::typing t;
    t.col = 24;
    t.skiplf = c.skiplf;
    t.width = c.width;
    t.utf8 = c.utf8;
    std::string echo;
    recgen::keyend end = recgen::keymore;
    for (size_t k = 0; k < c.keys.size() && end == recgen::keymore; k++) {
        char e[recgen::echomax];
        size_t n = 0;
        end = recgen::takekey(&t, static_cast<unsigned char>(c.keys[k]), e, &n);
        echo.append(e, n);
    }
    EXPECT_EQ(std::string(t.line, t.len), c.line);
    EXPECT_EQ(echo, c.echo);
    EXPECT_EQ(end, c.end);
}

// What erasing n one-column characters echoes.
std::string bs(int n = 1)
{
    std::string e;
    while (n-- > 0) e += "\b \b";
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Keys,
    testing::Values(
        keycase{"EnterAsCarriageReturn", "p.txt\r5", "p.txt", "p.txt\n", recgen::keyline},
        keycase{"EnterAsLineFeed", "p.txt\n", "p.txt", "p.txt\n", recgen::keyline},
        keycase{"LineFeedAfterCarriageReturn", "\n5\r", "5", "5\n", recgen::keyline, true},
        keycase{"EmptyReply", "\n", "", "\n", recgen::keyline},
        keycase{"OnlyTheFirstLineFeedIsSkipped", "\n\n", "", "\n", recgen::keyline, true},
        keycase{"EraseTakesAWholeUtf8Character", "x\xc3\xa9\x7fy", "xy", "x\xc3\xa9" + bs() + "y",
                recgen::keymore},
        keycase{"EraseTakesAFourByteCharacter", "a\xf0\x9f\x98\x80\x7f", "a", "a\xf0\x9f\x98\x80" + bs(),
                recgen::keymore},
        // Bytes that are no UTF-8, as a Latin-1 terminal sends: a column each.
        keycase{"OtherBytesAreOneColumnEach", "\xe9\xe9\x7f", "\xe9", "\xe9\xe9" + bs(), recgen::keymore},
        keycase{"CtrlHErasesToo", "ab\bc", "ac", "ab" + bs() + "c", recgen::keymore},
        keycase{"EraseOnNothing", "\177\177a", "a", "a", recgen::keymore},
        keycase{"KillErasesTheReply", "abc\025d", "d", "abc" + bs(3) + "d", recgen::keymore},
        keycase{"WordEraseTakesBlanksThenAWord", "ab cd \x17", "ab ", "ab cd " + bs(3), recgen::keymore},
        // From column 25 a tab reaches column 32: seven blanks.
        keycase{"TabErasedByItsWidth", "a\tb\x7f\x7f", "a", "a" + std::string(7, ' ') + "b" + bs() + bs(7),
                recgen::keymore},
        keycase{"ArrowAndFunctionKeysAreDropped", "a\x1b[Db\x1bOAc\x1b[1;5Cd\x1b[15~e", "abcde", "abcde",
                recgen::keymore},
        keycase{"AltKeysAreDropped", "\033xa\033\303\251b\033O\342\202\254c", "abc", "abc", recgen::keymore},
        keycase{"OtherControlKeysAreDropped", std::string("a\001\000\007b", 5), "ab", "ab", recgen::keymore},
        keycase{"EndOfFileOnNothing", "\x04", "", "", recgen::keyeof},
        keycase{"EndOfFileAfterAKeyIsIgnored", "a\004b\r", "ab", "ab\n", recgen::keyline},
        keycase{"EndOfFileAfterErasingAll", "a\x7f\x04", "", "a" + bs(), recgen::keyeof},
        keycase{"EscThenEnterEndsTheReply", "ab\x1b\r", "ab", "ab\n", recgen::keyline},
        keycase{"EnterInsideAnEscapeSequenceEndsTheReply", "ab\x1b[1\n", "ab", "ab\n", recgen::keyline},
        // A UTF-8 terminal: wide characters take two columns, a combining
        // mark goes with the character it sits on.
        keycase{"EraseTakesBothColumnsOfACjkCharacter", "日本語\x7f\x7fX", "日X", "日本語" + bs(4) + "X",
                recgen::keymore, false, 80, true},
        keycase{"EraseTakesBothColumnsOfAnEmoji",
                "a😀\x7f"
                "b",
                "ab", "a😀" + bs(2) + "b", recgen::keymore, false, 80, true},
        keycase{"EraseTakesAMarkWithItsBase", "ae\xcc\x81\x7fX", "aX", "ae\xcc\x81" + bs() + "X",
                recgen::keymore, false, 80, true},
        keycase{"AMarkOnNothingRings",
                "\xcc\x81"
                "a",
                "a", "\aa", recgen::keymore, false, 80, true},
        keycase{"AMarkOnATabRings", "\t\xcc\x81", "\t", std::string(8, ' ') + "\a", recgen::keymore, false,
                80, true},
        keycase{"WordEraseByColumns", "ab 日本é\x17", "ab ", "ab 日本é" + bs(5), recgen::keymore, false, 80,
                true},
        keycase{"KillByColumns", "日\xe3\x82\x99本\x15", "", "日\xe3\x82\x99本" + bs(4), recgen::keymore,
                false, 80, true},
        // Terminals draw what a joiner joins in widths of their own: it is
        // not taken, and the characters stand apart, as each is drawn.
        keycase{"AJoinerRings", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
                "\xf0\x9f\x91\xa8\xf0\x9f\x91\xa9", "\xf0\x9f\x91\xa8\a\xf0\x9f\x91\xa9", recgen::keymore,
                false, 80, true},
        // Without a UTF-8 terminal each character is one column.
        keycase{"OneColumnEachElsewhere", "日\x7f", "", "日" + bs(), recgen::keymore},
        // A 26-column terminal, the reply starting in column 24: a wide
        // character that does not fit goes to the next row after a blank,
        // and an erase across the edge moves up and clears below.
        keycase{"AWideCharacterThatDoesNotFitWraps", "a日\x7f", "a", "a 日\r\x1b[1A\x1b[25C\x1b[J",
                recgen::keymore, false, 26, true},
        keycase{"EraseAtTheRightEdge",
                "ab\x7f"
                "c",
                "ac", "ab\r\x1b[25C\x1b[Jc", recgen::keymore, false, 26, true},
        keycase{"EraseBackOverTheEdge", "abc\x7f\x7f", "a", "abc" + bs() + "\r\x1b[1A\x1b[25C\x1b[J",
                recgen::keymore, false, 26, true},
        keycase{"KillAcrossRows", "abcdef\x15", "", "abcdef\r\x1b[1A\x1b[24C\x1b[J", recgen::keymore, false,
                26, true},
        keycase{"TabStopsAtTheEdge", "a\tb\x7f\x7f", "a", "a b" + bs() + "\r\x1b[1A\x1b[25C\x1b[J",
                recgen::keymore, false, 26, true},
        // A word erased back to the first column of a row: no move right
        // (ESC [ 0 C would move one); the cursor then stands at that row's
        // start, so the next erase goes up a row.
        keycase{"WordEraseToARowsFirstColumn", "a " + std::string(27, 'w') + "\x17\x7f", "a",
                "a " + std::string(27, 'w') + "\r\x1b[1A\x1b[J\r\x1b[1A\x1b[25C\x1b[J", recgen::keymore,
                false, 26},
        // Erased back to a row's start, then typed to its right edge: the
        // cursor is past the last column again, on the row just drawn.
        keycase{"TypedToTheEdgeAfterAnEraseToARowsStart", "abc\x7f" + std::string(26, 'x') + "\x7f",
                "ab" + std::string(25, 'x'), "abc" + bs() + std::string(26, 'x') + "\r\x1b[25C\x1b[J",
                recgen::keymore, false, 26},
        // Esc then Backspace (as Alt+Backspace sends): the erase still erases.
        keycase{"EscThenEraseErases", "ab\x1b\x7f", "a", "ab" + bs(), recgen::keymore},
        // Alt with a key of a Latin-1 terminal: its one byte goes, not the
        // keys after it, though it looks like the start of a longer one.
        keycase{"AltOfALatin1KeyDropsOnlyThatKey",
                "\x1b\xe9"
                "bc",
                "bc", "bc", recgen::keymore},
        // A character cut short by another key: its bytes are erased one by one.
        keycase{"CutShortBytesEraseOneByOne", "\xe2\x82x\x7f\x7f", "\xe2", "\xe2\x82x" + bs(2),
                recgen::keymore}),
    bylabel());

// One character more than a reply keeps is taken, so the reply is known as
// too long; beyond that, keys ring the bell and are not taken.
TEST(Keys, TooLongIsKnownAndTheRestRings)
{
    recgen::typing t;
    char e[recgen::echomax];
    size_t n = 0;
    auto key = [&](unsigned char c) {
        EXPECT_EQ(recgen::takekey(&t, c, e, &n), recgen::keymore);
        return std::string(e, n);
    };
    for (size_t k = 0; k < recgen::replymax; k++) ASSERT_EQ(key('x'), "x");
    // A character that does not fit whole rings, all of its bytes.
    EXPECT_EQ(key(0xc3), "");
    EXPECT_EQ(key(0xa9), "\a");
    EXPECT_EQ(key('x'), "x");
    EXPECT_EQ(key('y'), "\a");
    EXPECT_EQ(t.len, recgen::replymax + 1);
    char buf[recgen::replymax + 1];
    size_t len = 0;
    EXPECT_EQ(recgen::linereply(t.line, buf, &len), recgen::replylong);
}

// Types keys into *t and returns all that they echoed.
std::string typekeys(recgen::typing *t, const std::string &keys)
{
    std::string echo;
    for (char c : keys) {
        char e[recgen::echomax];
        size_t n = 0;
        (void)recgen::takekey(t, static_cast<unsigned char>(c), e, &n);
        echo.append(e, n);
    }
    return echo;
}

// The terminal's own keys: another erase key, and the kill, word-erase and
// end-of-file keys turned off (stty kill undef), which the terminal gives
// as 0; a NUL typed then (Ctrl-Space) is none of those keys.
TEST(Keys, TheTerminalsKeys)
{
    recgen::typing t;
    t.erase = 'Q';  // as stty erase Q would
    t.kill = 0;
    t.werase = 0;
    t.eof = 0;
    char e[recgen::echomax];
    size_t n = 0;
    EXPECT_EQ(recgen::takekey(&t, 0, e, &n), recgen::keymore);
    std::string echo = typekeys(&t, std::string("abQc\025\027\004\000d", 9));
    EXPECT_EQ(std::string(t.line, t.len), "acd");
    EXPECT_EQ(echo, "ab" + bs() + "cd");
}

// After fg or a status line the prompt is drawn anew on a clean row and the
// reply again after it: the same reply, once, and keys go on from its end.
TEST(Keys, DrawnAgainTypingGoesOn)
{
    recgen::typing t;
    t.col = 24;
    (void)typekeys(&t, "ab\tc");
    char e[recgen::echomax];
    size_t n = 0;
    recgen::drawagain(&t, e, &n);
    // From column 26 a tab reaches column 32: six blanks.
    EXPECT_EQ(std::string(e, n), "ab" + std::string(6, ' ') + "c");
    EXPECT_EQ(typekeys(&t, "\x7f"), bs());
    EXPECT_EQ(std::string(t.line, t.len), "ab\t");
}

struct resizecase {
    const char *label;
    size_t len;   // one-column characters typed after a 24-column prompt
    size_t from;  // the terminal's columns while they were typed
    size_t to;    // and after it changed size
    size_t up;    // rows the cursor climbs back to the prompt's row
};

void PrintTo(const resizecase &c, std::ostream *os) { *os << c.label; }

class Resized : public testing::TestWithParam<resizecase> {};

// The terminal may or may not join or split the rows of the reply when it
// changes size: the cursor climbs only the rows it stands below the
// prompt's either way, and clears from there.
TEST_P(Resized, NeverAboveThePromptsRow)
{
    const resizecase &c = GetParam();
    recgen::typing t;
    t.col = 24;
    t.width = c.from;
    (void)typekeys(&t, std::string(c.len, 'x'));
    char e[recgen::echomax];
    size_t n = 0;
    recgen::backtoprompt(&t, c.to, e, &n);
    EXPECT_EQ(std::string(e, n), c.up > 0 ? "\r\x1b[" + std::to_string(c.up) + "A\x1b[J" : "\r\x1b[J");
    EXPECT_EQ(t.width, c.to);
}

INSTANTIATE_TEST_SUITE_P(Rows, Resized,
                         testing::Values(resizecase{"WidenedOntoOneRow", 30, 40, 60, 0},
                                         resizecase{"NarrowedOntoTwoRows", 30, 60, 40, 0},
                                         resizecase{"WidenedFromThreeRowsToTwo", 70, 40, 60, 1},
                                         resizecase{"UpToTheRightEdge", 16, 40, 60, 0}),
                         bylabel());

}  // namespace
