// Yes/no prompts: composed prompts in plain and ANSI form, the RIP dialog
// scene, and the text helpers behind them.
#include "tests/support/harness.h"

#include "door/console.h"
#include "door/line.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct YesNoTest : ::testing::Test {
    void SetUp() override { reset_globals(); }
    caller who = test_caller(); // a plain caller unless a test says otherwise
};

const std::string law1 = "Are you associated with any law enforcement agency conducting";
const std::string law2 = "an investigation of this BBS";

TEST_F(YesNoTest, PlainPromptsAndAnswers) {
    struct row {
        std::string s, s1, key, out;
        int result;
    };
    const row rows[] = {
        {"Are you a Sysop of a BBS", "", "y", "Are you a Sysop of a BBS? Yes\r\n\r\n", 1},
        {"Are you sure?", "", "\r", "Are you sure? No\r\n\r\n", 0},
        {"Are you sure? Really", "", "n", "Are you sure? No\r\n\r\n", 0},
        {"Short", "question", "xzY", "Short question? Yes\r\n\r\n", 1},
        {"A statement.", "A question", "N", "A statement.\r\nA question? No\r\n\r\n", 0},
        {law1, law2, "n", law1 + "\r\n" + law2 + "? No\r\n\r\n", 0},
        {"  two  blanks   ", "", "y", "  two blanks? Yes\r\n\r\n", 1},
    };
    for (const row& r : rows) {
        keys k;
        captured c;
        k.type(r.key);
        EXPECT_EQ(yn(who, r.s, r.s1), r.result) << r.s;
        EXPECT_EQ(c.out(), r.out) << r.s;
    }
}

// A client in line mode sends the answer and its line end in one packet;
// the rest of the answer's word and that line end go with the answer and
// never reach the next question. Nothing else goes.
TEST_F(YesNoTest, LineEndSentWithTheAnswerGoesWithIt) {
    struct row {
        const char* name;
        std::string typed; // waiting before the prompt reads
        int result;
        std::string later; // typed after the answer was taken
        std::string next;  // the line the next entry then reads
    };
    const row rows[] = {
        {"y CR LF", "y\r\nabc\r", 1, "", "ABC"},
        {"n CR LF", "n\r\nabc\r", 0, "", "ABC"},
        {"y CR NUL", "y\r\0abc\r"s, 1, "", "ABC"},
        {"y LF", "y\nabc\r", 1, "", "ABC"},
        {"yes CR LF", "yes\r\nabc\r", 1, "", "ABC"},
        {"No CR LF", "No\r\nabc\r", 0, "", "ABC"},
        {"YeS CR NUL", "YeS\r\0abc\r"s, 1, "", "ABC"},
        {"yes without a line end", "yesabc\r", 1, "", "ABC"},
        {"a whole line typed", "yes please\r\nabc\r", 1, "", " PLEASE"},
        {"not the answer's word", "yo\r\nabc\r", 1, "", "O"},
        {"the word not all there yet", "ye", 1, "s\rabc\r", "ES"},
        {"a line end not right behind", "y!\r\nabc\r", 1, "", "!"},
        {"Enter is its own line end", "\rabc\r", 0, "", "ABC"},
        {"Enter's LF", "\r\nabc\r", 0, "", "ABC"},
        {"Enter typed later is a key", "y", 1, "\rabc\r", ""},
        {"LF of the answer typed later", "y\r", 1, "\nabc\r", "ABC"},
        {"sequences do not answer", "\x1bOy\x1b[N\x1b[1;5Yn\r\nabc\r", 0, "", "ABC"},
        {"a telnet command on a pipe is typed", "\xff\xfbn\r\nabc\r", 0, "", "ABC"},
    };
    for (const row& r : rows) {
        keys k;
        captured c;
        k.type(r.typed);
        EXPECT_EQ(yn(who, "Are you a Sysop of a BBS", ""), r.result) << r.name;
        k.type(r.later);
        char line[31];
        EXPECT_TRUE(input1(line, 30, 0, 0));
        EXPECT_EQ(std::string(line), r.next) << r.name;
    }
}

// Keys typed ahead answer the questions still to come, each taking only
// what belongs to it, and the rest reaches the entry after them as typed.
TEST_F(YesNoTest, TypedAheadAnswersTheNextQuestions) {
    struct row {
        std::string typed;
        int first, second;
        std::string next;
    };
    const row rows[] = {
        {" y y one\r", 1, 1, " ONE"},    {"yyone\r", 1, 1, "ONE"},   {"y\ry\rone\r", 1, 1, "ONE"},
        {"yn\rone\r", 1, 0, "ONE"},      {"nonoone\r", 0, 0, "ONE"}, {"yesyesone\r", 1, 1, "ONE"},
        {"y\r\rone\r", 1, 0, "ONE"}, // the second Enter is an answer of its own
        {"y\r\n\r\none\r", 1, 0, "ONE"},
    };
    for (const row& r : rows) {
        keys k;
        captured c;
        k.type(r.typed);
        EXPECT_EQ(yn(who, "Are you a Sysop of a BBS", ""), r.first)
            << testing::PrintToString(r.typed);
        EXPECT_EQ(yn(who, law1, law2), r.second) << testing::PrintToString(r.typed);
        char line[31];
        EXPECT_TRUE(input1(line, 30, 0, 0));
        EXPECT_EQ(std::string(line), r.next) << testing::PrintToString(r.typed);
    }
}

TEST_F(YesNoTest, AnsiPromptIsYellowAnswerLightRed) {
    who = test_caller(true);
    env_var ansi("ANSI", "ENABLED");
    {
        keys k;
        captured c;
        k.type("y");
        EXPECT_EQ(yn(who, "Are you a Sysop of a BBS", ""), 1);
        EXPECT_EQ(c.out(), "\x1b[0;1;33mAre you a Sysop of a BBS? \x1b[0m"
                           "\x1b[0;1;31mYes\x1b[0m\r\n\r\n");
    }
    keys k;
    captured c;
    k.type("\r");
    EXPECT_EQ(yn(who, law1, law2), 0);
    EXPECT_EQ(c.out(), "\x1b[0;1;33m" + law1 + "\x1b[0m\r\n\x1b[0;1;33m" + law2 +
                           "\x1b[0m\x1b[0;1;33m? \x1b[0m\x1b[0;1;31mNo\x1b[0m\r\n\r\n");
}

// The four text lines of a RIP dialog, from the scene the caller receives.
std::vector<std::string> dialog_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const char* cmd : {"\x01|@5W3Y", "\x01|@5W49", "\x01|@5W4K", "\x01|@5W4V"}) {
        size_t at = out.find(cmd);
        // An empty list equals none of the expected rows, so a missing text command fails the
        // test.
        if (at == std::string::npos) return {};
        // Each command is seven characters long: the \x01, the bar and five more.
        at += 7;
        lines.push_back(out.substr(at, out.find('\r', at) - at));
    }
    return lines;
}

TEST_F(YesNoTest, RipDialogLayout) {
    who.rip = 1;
    struct row {
        std::string s, s1;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"Are you a Sysop of a BBS", "", {"Are you a Sysop of a", "BBS?", " ", " "}},
        {law1,
         law2,
         {"Are you associated with", "any law enforcement agency", "conducting an investigation",
          "of this BBS?"}},
        {"Is your BBS Number 555-123-4567", "", {"Is your BBS Number", "555-123-4567 ?", " ", " "}},
        {"", "", {"?", " ", " ", " "}},
        {"Is there a supercalifragilistic word here",
         "",
         {"Is there a", "supercalifragilistic word", "here?", " "}},
        {"Is this the whole question?", "", {"Is this the whole question?", " ", " ", " "}},
        {"aaaaa bbbbb ccccc ddddd eeeee fffff ggggg hhhhh iiiii jjjjj kkkkk lllll mmmmm nnnnn",
         "",
         {"aaaaa bbbbb ccccc ddddd", "eeeee fffff ggggg hhhhh", "iiiii jjjjj kkkkk lllll",
          "mmmmm nnnnn?"}},
    };
    for (const row& r : rows) {
        keys k;
        captured c;
        k.type("n");
        EXPECT_EQ(yn(who, r.s, r.s1), 0);
        EXPECT_EQ(dialog_lines(c.out()), r.lines) << r.s;
    }
}

TEST_F(YesNoTest, RipSceneBytes) {
    who.rip = 1;
    keys k;
    captured c;
    k.type("x\x1bY");
    EXPECT_EQ(yn(who, "Are you sure?", ""), 1);
    const std::string scene =
        "\x01|1\x1b"
        "0000$BLIP$\r"
        "\x01|1\x1b"
        "0000$SAVE$|1\x1b"
        "0000$STW$|1\x1b"
        "0000$SCB$|1\x1b"
        "0000$SMF$|1\x1b"
        "0000$COFF$\r"
        "\x01|1K|1B00000200LK050F000B010300000003000000|1U522JCN6V0000\r"
        "\x01|1B00000206JK000E0000000200000000000000|Y00000100\r"
        "\x01|1U5D2RCC340000<>Yes or No?<>|Y00000100|=00000001|c01|L5B35CD35|c0B\r"
        "\x01|L5B36CD36|c00\r"
        "\x01|@5W3YAre you sure?\r"
        "\x01|@5W49 \r"
        "\x01|@5W4K \r"
        "\x01|@5W4V \r"
        "\x01|1K|1B280P0201EA0400000B010300020403000000|Y00000100|1U6B5N280P2H00<>Yes<>Y\r"
        "\x01|1U985N280P2620<>No<>N|#|#|#\r"
        "!|1K|#|#|#\r\n"
        "\x01|1\x1b"
        "0000$RESTORE$|1\x1b"
        "0000$RTW$|1\x1b"
        "0000$RCB$|1\x1b"
        "0000$RMF$|1\x1b"
        "0000$CON$\r";
    EXPECT_EQ(c.out(), scene);
}

TEST_F(YesNoTest, RemspaceAndTrimstr) {
    // Inside the text a run of blanks shrinks to half, rounded up: five become three, four become
    // two. Leading blanks stay.
    const std::pair<std::string, std::string> cases[] = {
        {"one  two   three", "one two  three"},
        {"  x", "  x"},
        {"a    b", "a  b"},
        {"a     b", "a   b"},
        {"", ""},
        {"ab  ", "ab "},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(remspace(in), want) << "'" << in << "'";
    std::string blanks = "    ";
    trimstr(blanks);
    EXPECT_EQ(blanks, "");
    // Only the end is trimmed.
    std::string t = " a b  ";
    trimstr(t);
    EXPECT_EQ(t, " a b");
}

TEST_F(YesNoTest, RipCommandsNeedRip) {
    captured c;
    ripcut(who);
    rippaste(who);
    ripblip(who);
    ripbig(who);
    EXPECT_EQ(c.out(), "");
    who.rip = 1;
    ripbig(who);
    EXPECT_EQ(c.out(), "\x01|*|w0000270O12\r\n");
}

// A caller who hangs up (the line ends) in the middle of a question: every
// way of asking returns the hang-up, never an answer or an empty line, and
// asks again only to meet it again; nothing more reaches the caller's line
// or the console after it.
TEST_F(YesNoTest, HangUpEndsEveryAsk) {
    struct row {
        const char* name;
        std::string typed;           // before the line ends
        bool (*asks)(const caller&); // true when it returned the hang-up
    };
    const row rows[] = {
        {"yes/no", "xz", [](const caller& c) { return yn(c, "Are you sure?", "") == yn_hung_up; }},
        {"yes/no, again", "",
         [](const caller& c) { return yn(c, "Are you sure?", "") == yn_hung_up; }},
        {"line input", "abc",
         [](const caller&) {
             char buf[31];
             return !input1(buf, 30, 0, 1);
         }},
        {"field input", "ab\x1b[",
         [](const caller& c) {
             char buf[31];
             return !input(c, buf, 30);
         }},
        {"single key", "", [](const caller&) { return getkey() == line_gone; }},
    };
    for (const row& r : rows) {
        keys k;
        captured c;
        k.type(r.typed);
        EXPECT_TRUE(r.asks(who)) << r.name;
        std::string out = c.out(), console = c.console();
        EXPECT_TRUE(r.asks(who)) << r.name << ": asked again";
        prt(4, 0, 1, "after");
        cputs("after");
        line_flush();
        EXPECT_EQ(c.out(), out) << r.name;
        EXPECT_EQ(c.console(), console) << r.name;
    }
}

} // namespace
