// Figures the tests do not time: how long a blocked open waits before it
// gives up, how soon a lock let go is taken by a waiting open, how fast a hang-up ends the program,
// and how long maintenance takes on a large answer file.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using clk = std::chrono::steady_clock;

double ms_since(clk::time_point t) {
    return std::chrono::duration<double, std::milli>(clk::now() - t).count();
}

// Runs f `runs` times and prints the median in milliseconds.
template <typename F>
void figure(const char* what, int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(f());
    std::sort(t.begin(), t.end());
    std::printf("%-58s %9.1f ms (median of %d)\n", what, t[t.size() / 2], runs);
}

double hangup_time(bool pipe_mode) {
    e2e_bbs b;
    b.write();
    launch s = b.run();
    s.pipe = pipe_mode;
    program p(s);
    p.expect("Your Occupation\r\n:");
    auto t = clk::now();
    p.hangup();
    p.wait();
    return ms_since(t);
}

} // namespace

int main() {
    scratch dir(true);
    bbs_write_file("HELD.DAT", "x");
    holder other("HELD.DAT", dos_denyall);
    figure("sh_open gives up on a file another process holds", 5, [] {
        auto t = clk::now();
        sh_open("HELD.DAT", 0x8104, 0x180, nullptr, usual_wait());
        return ms_since(t);
    });
    figure("fsh_open gives up on a file another process holds", 5, [] {
        auto t = clk::now();
        fsh_open("HELD.DAT", "r");
        return ms_since(t);
    });
    other.release();
    figure("a lock held 100 ms: sh_open has it after (100 ms is the hold)", 5, [] {
        holder h("HELD.DAT", dos_denyall, 100);
        auto t = clk::now();
        sh_close(sh_open("HELD.DAT", 0x8104, 0x180, nullptr, usual_wait()));
        return ms_since(t);
    });

    figure("caller hangs up (terminal closed) until the program ends", 5,
           [] { return hangup_time(false); });
    figure("caller's input ends (pipe closed) until the program ends", 5,
           [] { return hangup_time(true); });

    figure("start of the program until the first question", 5, [] {
        e2e_bbs b;
        b.write();
        auto t = clk::now();
        program p(b.run());
        p.expect("Your Occupation\r\n:");
        return ms_since(t);
    });

    for (int records : {1000, 10000}) {
        std::string label = "maintenance of " + std::to_string(records) + " records";
        figure(label.c_str(), 3, [records] {
            e2e_bbs b;
            b.write();
            std::vector<nuxarec> recs;
            for (int i = 0; i < records; ++i)
                recs.push_back(i % 3 ? bbs_answer(2, "JOHN SMITH", "John Smith")
                                     : bbs_answer(3, "MARY-JANE", "Someone Else"));
            bbs_write_answers(b.data("NUXADATA.DAT"), recs);
            auto t = clk::now();
            program p(b.run({"/M"}));
            p.wait(120000);
            return ms_since(t);
        });
    }
    return 0;
}
