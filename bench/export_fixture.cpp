// Writes a BBS directory with a large answer file for timing nuxaexport and
// its floors: USERS users and RECORDS answers from a fixed seed, with every
// kind of text the export treats apart (DOS letters, quotes, commas, line
// breaks, control bytes, formulas) and the findings of --check that a
// listing shows alike before and after (every text ends inside its field).
// With "random", every text is random DOS bytes instead (all of 1 to 255,
// with quotes, commas, backslashes and line breaks more often than their
// share), to compare an export byte for byte with another.
#include "host/text.h"
#include "tools/bbsdir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A fixed sequence (xorshift64*), the same on every machine and compiler.
struct sequence {
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<std::uint32_t>((s * 0x2545F4914F6CDD1DULL) >> 32);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

const char* const texts[] = {
    "Engineer",
    "M\x84"
    "dchen f\x81r alles, Stra\xE1"
    "e 5",
    "caf\x82 au lait",
    "say \"hi\" to all",
    "a,b,c",
    "two\r\nlines",
    "=HYPERLINK(\"http://x.example/?\"&A1,\"click\")",
    "@SUM(1+1)",
    "+1 555 0100",
    "-minus",
    "\tTAB first",
    "\rCR first",
    "\x1b[2J\x07\x7f\x01\x1f",
    "",
    "back\\slash /slash",
    "\xC4\xC4\xC4 box \xB3 \xDB\xDB",
    "plain words of a longer line that fills most of the field for the table",
};

bool random_text = false;

void fill(char* field, size_t size, sequence& q) {
    std::memset(field, 0, size);
    if (random_text) {
        static const char often[] = "\"\",\\\r\n\t\x1b\x7f";
        size_t n = q.below(static_cast<std::uint32_t>(size));
        for (size_t i = 0; i < n; ++i) {
            std::uint32_t k = q.below(8);
            field[i] = k == 0  ? often[q.below(sizeof often - 1)]
                       : k < 4 ? static_cast<char>(' ' + q.below(95))
                               : static_cast<char>(1 + q.below(255));
        }
        return;
    }
    const char* t = texts[q.below(sizeof texts / sizeof texts[0])];
    std::strncpy(field, t, size - 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "random") == 0)) {
        std::fprintf(stderr, "usage: export_fixture DIR USERS RECORDS [random]\n");
        return 2;
    }
    random_text = argc == 5;
    bbs_setup b;
    b.root = argv[1];
    int users = std::atoi(argv[2]);
    long records = std::atol(argv[3]);
    for (int i = 1; i <= users; ++i)
        b.users.push_back({"USER " + std::to_string(i), "User " + std::to_string(i), "555-010-0002",
                           20, 20, i % 97 == 0});
    bbs_write(b);
    b.users.clear();

    std::string path = bbs_dir(b, b.datadir) + "/nuxadata.dat";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return 1;
    }
    sequence q;
    for (long k = 0; k < records; ++k) {
        int num = static_cast<int>(k % (users + 3)) + 1; // a few beyond the list
        nuxarec r = bbs_answer(num, "USER " + std::to_string(num),
                               k % 7 == 6 ? "Someone Else" : "User " + std::to_string(num));
        if (k % 10 == 9) r.number = 0;
        if (k % 1013 == 5) r.number = static_cast<std::int16_t>(-static_cast<int>(q.below(9)) - 1);
        fill(r.occupation, sizeof r.occupation, q);
        fill(r.nuxa1, sizeof r.nuxa1, q);
        fill(r.nuxa2, sizeof r.nuxa2, q);
        fill(r.nuxa3, sizeof r.nuxa3, q);
        r.sysop = "YNNN"[q.below(4)];
        if (r.sysop == 'Y') {
            fill(r.bbsname, sizeof r.bbsname, q);
            settext(r.bbsphone, "555-010-" + std::to_string(1000 + q.below(9000)));
        }
        r.law = q.below(50) == 0 ? 'Y' : 'N';
        if (k % 5003 == 11) r.sysop = '=';
        r.sl = static_cast<u8>(q.below(256));
        r.dsl = static_cast<u8>(q.below(256));
        std::fwrite(&r, sizeof r, 1, f);
    }
    std::fwrite("partial", 1, 7, f);
    if (std::fclose(f) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
