// Fuzz target: what the caller types. The line editor, the door's line
// input in its three forms, the yes/no prompt in plain, colour and RIP form,
// and the answer reader's commands on a small answer file, each on an
// arbitrary key stream.
//
// Input: a mode byte (the low two bits choose the editor, the line input,
// the prompt or the reader; the other bits choose an ANSI caller, the ANSI
// variable, RIP, lower case and the line end), a size byte (the low seven
// bits the buffer size, the high bit a local UTF-8 screen), a line byte (0
// a pipe, 1 a socket, 2 a pseudo-terminal, the rest of 3 as well; telnet
// commands are taken out on the last two), a length, then for the prompt
// its two texts, each ended by a NUL; the rest are keys: bytes as any
// client sends them, line ends, sequences, telnet commands and UTF-8
// characters among them. After the keys come the ones that always finish
// the question being asked, so the program never waits past the input.
//
// The telnet decoder also gets the bytes after the header on their own, in
// both of its ways, once as one burst and once a byte at a time with the
// line idle in between (a character-mode typist's keys).
#include "fuzz/support.h"

#include "door/telnet.h"
#include "nuxainfo/nuxainfo.h"
#include "platform/cp437.h"
#include "tools/bbsdir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

std::string bbs, answers;

// Enter ends an entry whatever sequence or character it breaks into, and
// answers a prompt; Enter moves the reader on and Q ends it (the line end
// sent with a yes/no key goes with it, so there is one to spare). On a
// socket or a terminal the ending starts with what ends any telnet command
// left open: from every state, IAC SE twice is back to plain bytes.
constexpr std::string_view entry_end = "\r\r";
constexpr std::string_view prompt_end = "\r";
constexpr std::string_view reader_end = "\r\r\rQ";
constexpr std::string_view telnet_end = "\xff\xf0\xff\xf0";

fuzz_line line_kind = fuzz_line::pipe;

std::string ending(std::string_view end) {
    return line_kind != fuzz_line::pipe ? std::string(telnet_end) + std::string(end)
                                        : std::string(end);
}

// What any way of decoding must keep to: the typed bytes come out in the
// order they went in, nothing is made up, and on a terminal a command
// swallows at most a subnegotiation's length from its 255 on.
void check_telnet(std::string_view bytes, telnet_decoder::line kind, bool idle_each) {
    telnet_decoder d(kind);
    std::string out;
    auto take = [&] {
        for (unsigned char b; d.take(b);) out += static_cast<char>(b);
    };
    for (char c : bytes) {
        d.feed(static_cast<unsigned char>(c));
        take();
        if (idle_each) {
            d.idle();
            take();
        }
    }
    d.idle();
    take();
    bool terminal = kind == telnet_decoder::line::terminal;
    fuzz_check(!terminal || !d.holding(), "an idle terminal line holds nothing back");
    size_t at = 0;
    for (char c : out) {
        at = bytes.find(c, at);
        fuzz_check(at != std::string_view::npos, "the typed bytes come out in order");
        ++at;
    }
    if (terminal) {
        size_t commands = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\xff'));
        fuzz_check(bytes.size() - out.size() <= commands * telnet_decoder::sub_limit,
                   "a command swallows no more than its length");
        // A byte at a time, no subnegotiation comes whole: only the short
        // commands (at most IAC, a command and an option) are swallowed.
        fuzz_check(!idle_each || bytes.size() - out.size() <= commands * 3,
                   "keys that come alone lose no subnegotiation");
    }
}

// The reader redraws a whole screen for each command, so its key streams
// are kept short enough for the fuzzer to stay quick.
constexpr size_t reader_keys = 400;

std::vector<nuxarec> answer_records() {
    std::vector<nuxarec> recs = {bbs_answer(1, "THE SYSOP", "Sam Sysop"),
                                 bbs_answer(2, "JOHN SMITH", "John Smith"),
                                 bbs_answer(3, "MARY-JANE", "Mary Jane")};
    recs[0].sysop = 'Y';
    settext(recs[0].bbsname, "Fuzz Board");
    settext(recs[0].bbsphone, "555-010-0001");
    recs[1].number = 0; // a deleted record between live ones
    recs[2].sl = 90;    // above the user's level: the reader shows a note
    return recs;
}

void setup() {
    bbs_setup b;
    b.root = fuzz_scratch() + "/bbs";
    b.date = "03/15/94";
    b.users = {{"THE SYSOP", "Sam Sysop", "555-010-0001", 255, 255, false},
               {"JOHN SMITH", "John Smith", "555-010-0002", 50, 50, false},
               {"MARY-JANE", "Mary Jane", "", 20, 20, false}};
    bbs_write(b);
    bbs = b.root;
    answers = bbs_dir(b, b.datadir) + "/NUXADATA.DAT";
    fuzz_chdir(bbs);
}

void check_text(std::span<const char> buf, int limit, bool lower_ok) {
    size_t n = strnlen(buf.data(), buf.size());
    fuzz_check(n < buf.size(), "the entry is terminated inside its buffer");
    fuzz_check(static_cast<int>(n) <= (limit < 0 ? 0 : limit), "the entry keeps to its length");
    for (size_t i = 0; i < n; ++i) {
        fuzz_check(static_cast<unsigned char>(buf[i]) >= 32, "the entry holds no control keys");
        fuzz_check(buf[i] != '\x7f', "the entry holds no Backspace");
        fuzz_check(lower_ok || !(buf[i] >= 'a' && buf[i] <= 'z'), "the entry is upper-cased");
    }
}

void run_editor(unsigned mode, size_t bufsize, int maxlen, std::string_view keys) {
    // A buffer of exactly this size, so that a write past it is caught.
    std::vector<char> buf(bufsize, 'x');
    bool lc = mode & 0x20, crend = mode & 0x40;
    fuzz_keys k(keys, ending(entry_end), line_kind);
    fuzz_check(input1(buf, maxlen, lc, crend), "the entry ends on its Enter");
    check_text(buf, std::min(maxlen, static_cast<int>(bufsize) - 1), lc);
}

void run_input(const caller& who, size_t bufsize, int len, std::string_view keys) {
    std::vector<char> buf(bufsize, 'x');
    fuzz_keys k(keys, ending(entry_end), line_kind);
    fuzz_check(input(who, buf, len), "the entry ends on its Enter");
    // The console's editor keeps what was typed as typed.
    bool console = who.ansi() && !ansi_ok();
    check_text(buf, std::min(len, static_cast<int>(bufsize) - 1), console);
}

void run_prompt(const caller& who, fuzz_input& in) {
    std::string s(in.text()), s1(in.text());
    fuzz_keys k(in.rest(), ending(prompt_end), line_kind);
    int r = yn(who, s, s1);
    fuzz_check(r == 0 || r == 1, "the prompt answers yes or no");
}

void run_reader(const bbs_paths& host, const caller& who, std::string_view keys) {
    const std::vector<nuxarec> before = answer_records();
    bbs_write_answers(answers, before);
    fuzz_keys k(keys.substr(0, reader_keys), ending(reader_end), line_kind);
    readinfo(host, who);
    // The reader edits records in place: the file keeps its length and
    // every record its caller; a number only ever becomes 0.
    std::vector<nuxarec> after = bbs_read_answers(answers);
    fuzz_check(fuzz_read_file(answers).size() == before.size() * nuxa_size,
               "the reader keeps the file's length");
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        fuzz_check(std::memcmp(before[i].alias, after[i].alias, sizeof before[i].alias) == 0 &&
                       std::memcmp(before[i].name, after[i].name, sizeof before[i].name) == 0,
                   "the reader never moves a record");
        fuzz_check(after[i].number == before[i].number || after[i].number == 0,
                   "a record's number stays or becomes 0");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (bbs.empty()) setup();
    fuzz_input in(data, size);
    unsigned mode = in.byte();
    unsigned sizes = in.byte();
    size_t bufsize = (sizes & 0x7f) % 96 + 1;
    unsigned line = in.byte() % 3;
    line_kind = line == 1 ? fuzz_line::socket : line == 2 ? fuzz_line::pty : fuzz_line::pipe;
    int len = static_cast<std::int8_t>(in.byte());
    {
        fuzz_input copy = in;
        std::string_view bytes = copy.rest();
        for (auto kind : {telnet_decoder::line::socket, telnet_decoder::line::terminal}) {
            check_telnet(bytes, kind, false);
            check_telnet(bytes, kind, true);
        }
    }

    fuzz_reset_globals();
    fuzz_capture();
    bbs_paths host;
    settext(host.cfg.datadir, "DATA\\");
    settext(host.cfg.gfilesdir, "GFILES\\");
    host.cfg.userreclen = static_cast<std::int16_t>(sizeof(userrec));
    host.cpath = ".";
    caller who;
    if (mode & 0x04) who.lines[13] = "1"; // the drop file's ANSI flag
    if (mode & 0x08) setenv("ANSI", "ENABLED", 1);
    if (mode & 0x10) who.rip = 1;
    screen_utf8(sizes & 0x80);

    switch (mode & 3) {
    case 0:
        run_editor(mode, bufsize, len, in.rest());
        break;
    case 1:
        run_input(who, bufsize, len, in.rest());
        break;
    case 2:
        run_prompt(who, in);
        break;
    default:
        run_reader(host, who, in.rest());
        break;
    }
    return 0;
}
