// Many nodes at once against one BBS directory: every node runs the real
// program through an interview with a level raise, all raising at the same
// moment, while maintenance runs again and again and the sysop pages through
// the reader. Afterwards every answer must be in the answer file once, every
// log entry and short message present and whole, every raise in the user
// list, and no node may have shown "SHARING ERROR!".
//
//   stress_nodes [--nodes N] [--answers A] [--cpu C] [--mounts A B [--server S]]
//                [--fault CALL FILE]
//
// --mounts A B makes the BBS in a new directory under A and runs every
// other node, the reader and maintenance in that same directory as it is
// seen under B: A and B are two mounts of one exported directory on two NFS
// clients (two machines, or a second network namespace on one), so that the
// nodes meet through the file server's locks and caches. --server S reads
// the outcome in S, the exported directory on the server itself, since a
// mount may still answer from its cache.
//
// --answers A starts with A answers already in the file (3 by default), so
// that each maintenance run holds the file for longer. --cpu C pins the driver and every program it
// starts to CPU C, which slows every process as a heavily loaded machine would. Exit status 0 when
// every check held, 1 otherwise.
//
// Every loss the checks find is matched with what its node told (the caller,
// the local console, the log): a wait that runs out is told, a loss told to
// nobody is the fault to find. --fault CALL FILE runs every node under the
// fault shim (tests/support/faultshim.cpp) with that call failing for that
// file, to show that what it loses is told.
#include "tests/support/harness.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <map>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using clk = std::chrono::steady_clock;
constexpr int patient_ms = 300000; // only a hang ends a step this late

const std::string reader_prompt =
    "(N)ext - (P)revious - (R)etrieve - (D)elete - (Q)uit - 0-9: \x1b[0m";

std::string caller_name(int node) {
    return "CALLER " + std::to_string(node);
}
std::string caller_nam(int node) { // as the log names the caller
    return "Caller " + std::to_string(node) + " #" + std::to_string(node + 2);
}

struct node_run {
    std::unique_ptr<program> p;
    std::string failed; // the step that did not come, or ""
    int status = -2;
};

// One caller: occupation, then yes to the sysop question together with all
// the others, then the rest of the interview.
void drive(int n, node_run& r, std::latch& at_question) {
    program& p = *r.p;
    bool ready = p.expect("Your Occupation\r\n:", patient_ms);
    if (ready) p.send("job " + std::to_string(n) + "\r");
    ready = ready && p.expect("Sysop of a BBS? ", patient_ms);
    at_question.arrive_and_wait();
    if (!ready) {
        r.failed = "the sysop question";
        r.status = p.wait(1000);
        return;
    }
    p.send("y");
    const std::pair<const char*, const char*> steps[] = {
        {"name of your BBS\r\n:", "node bbs\r"},
        {"Is your BBS Number", "y"},
        {"this BBS? ", "n"},
        {"(3 lines)\r\n:", "\r"},
    };
    for (const auto& [prompt, keys] : steps) {
        if (!p.expect(prompt, patient_ms)) {
            r.failed = prompt;
            break;
        }
        p.send(keys);
    }
    r.status = p.wait(patient_ms);
}

// Maintenance over and over until told to stop, each run with no terminal.
struct maint_runs {
    int complete = 0, busy = 0, other = 0;
    bool sharing_error = false;
    std::map<std::string, int> stopped; // what the runs that did not complete said
};

void maintain(std::atomic<bool>& stop, maint_runs& m, const std::string& dir,
              const std::string& cwd) {
    for (int k = 0; !stop; ++k) {
        std::string out = dir + "/maint.out";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::string bin = nuxainfo_path();
        const char* argv[] = {bin.c_str(), "/M", "/Fsysop.txt", nullptr};
        pid_t pid;
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, const_cast<char**>(argv), environ) != 0)
            break;
        posix_spawn_file_actions_destroy(&fa);
        waitpid(pid, nullptr, 0);
        std::string text = bbs_read_file(out);
        if (text.find("Maintenance complete") != std::string::npos)
            ++m.complete;
        else if (text.find("User List is busy") != std::string::npos)
            ++m.busy;
        else {
            ++m.other;
            // The last line says why (the ones before may tell of waits).
            std::string why = text;
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
            ++m.stopped[why.substr(why.rfind('\n') + 1)];
        }
        if (text.find("SHARING ERROR!") != std::string::npos) m.sharing_error = true;
        usleep(20000);
    }
}

// The sysop pages on through the answers until told to stop.
int read_on(std::atomic<bool>& stop, program& r) {
    int pages = 0;
    while (!stop && r.expect(reader_prompt, patient_ms)) {
        ++pages;
        r.send("N");
    }
    r.send("Q");
    r.wait(patient_ms);
    return pages;
}

int fails = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++fails;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    int nodes = 255, cpu = -1, answers = 3;
    std::string mount_a = "/tmp", mount_b, server;
    const char *fault_call = nullptr, *fault_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--nodes" && i + 1 < argc)
            nodes = std::atoi(argv[++i]);
        else if (a == "--cpu" && i + 1 < argc)
            cpu = std::atoi(argv[++i]);
        else if (a == "--answers" && i + 1 < argc)
            answers = std::atoi(argv[++i]);
        else if (a == "--mounts" && i + 2 < argc) {
            mount_a = argv[++i];
            mount_b = argv[++i];
        } else if (a == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (a == "--fault" && i + 2 < argc) {
            fault_call = argv[++i];
            fault_file = argv[++i];
        } else {
            std::fprintf(stderr, "usage: stress_nodes [--nodes N] [--answers A] [--cpu C] "
                                 "[--mounts A B [--server S]] [--fault CALL FILE]\n");
            return 2;
        }
    }
    if (nodes < 1 || nodes > 1000 || answers < 0 || answers > 1000000) {
        std::fprintf(stderr, "stress_nodes: --nodes takes 1 to 1000, --answers 0 to 1000000\n");
        return 2;
    }
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::perror("stress_nodes: sched_setaffinity");
            return 2;
        }
    }
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    // The BBS: the sysop, one user per node, and the answers from before.
    e2e_bbs b(mount_a);
    // The same directory through the second mount, for every other node.
    std::string second =
        mount_b.empty() ? b.dir.path() : mount_b + b.dir.path().substr(mount_a.size());
    auto on_mount = [&](int n, launch l) {
        if (n % 2) l.cwd = second;
        return l;
    };
    b.setup.users = {test_users()[0]};
    for (int n = 0; n < nodes; ++n)
        b.setup.users.push_back(
            {caller_name(n), "Caller " + std::to_string(n), "555-000-0000", 50, 50, false});
    b.write();
    bbs_write_chain(b.dir / "sysop.txt", b.setup,
                    {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false});
    std::vector<nuxarec> old;
    for (int k = 0; k < answers; ++k) {
        int n = k % nodes;
        old.push_back(bbs_answer(n + 2, caller_name(n), "Caller " + std::to_string(n)));
    }
    bbs_write_answers(b.data("NUXADATA.DAT"), old);
    for (int n = 0; n < nodes; ++n)
        bbs_write_chain(
            b.dir / ("node" + std::to_string(n) + ".txt"), b.setup,
            {n + 2, caller_name(n), "Caller " + std::to_string(n), 50, false, false, false, false});
    std::string list_before = bbs_read_file(b.data("user.lst"));
    if (chdir(b.dir.path().c_str()) != 0) return 2;

    // Every program is started before any thread runs.
    auto start = clk::now();
    std::vector<node_run> runs(static_cast<size_t>(nodes));
    for (int n = 0; n < nodes; ++n) {
        std::vector<std::string> args = {"/S", "/L90", "/Fnode" + std::to_string(n) + ".txt"};
        runs[n].p = std::make_unique<program>(
            on_mount(n, fault_call ? with_fault(b, args, fault_call, fault_file) : b.run(args)));
    }
    program reader(on_mount(1, b.run({"/R", "/Fsysop.txt"})));

    std::latch at_question(nodes);
    std::atomic<bool> stop{false};
    maint_runs m;
    int pages = 0;
    std::thread maint([&] { maintain(stop, m, b.dir.path(), second); });
    std::thread paging([&] { pages = read_on(stop, reader); });
    std::vector<std::thread> drivers;
    for (int n = 0; n < nodes; ++n)
        drivers.emplace_back([&, n] { drive(n, runs[n], at_question); });
    for (auto& t : drivers) t.join();
    double seconds = std::chrono::duration<double>(clk::now() - start).count();
    stop = true;
    maint.join();
    paging.join();

    // Every node ended well and never showed a sharing error.
    int sharing = 0;
    for (int n = 0; n < nodes; ++n) {
        node_run& r = runs[n];
        check(r.failed.empty(), "node " + std::to_string(n) + " stopped before " + r.failed);
        check(r.status == 0,
              "node " + std::to_string(n) + " ended with " + std::to_string(r.status));
        if ((r.p->out() + r.p->err()).find("SHARING ERROR!") != std::string::npos) ++sharing;
    }
    check(sharing == 0, std::to_string(sharing) + " nodes showed SHARING ERROR!");
    // What the nodes told the sysop on the local console, each kind of line once with the
    // number of nodes that told it (digits as #), so that a loss the checks below find can
    // be matched with what was told about it.
    std::map<std::string, int> told;
    for (int n = 0; n < nodes; ++n) {
        std::set<std::string> lines;
        const std::string& err = runs[n].p->err();
        for (size_t at = 0; at < err.size();) {
            size_t end = std::min(err.find('\n', at), err.size());
            std::string line = err.substr(at, end - at);
            for (char& c : line)
                if (c >= '0' && c <= '9') c = '#';
            if (!line.empty() && line != "\r") lines.insert(line);
            at = end + 1;
        }
        for (const std::string& line : lines) ++told[line];
    }
    for (const auto& [line, count] : told)
        std::printf("told by %d nodes: %s\n", count, line.c_str());
    check(!m.sharing_error, "maintenance showed SHARING ERROR!");
    // The reader's opens keep the usual half-second wait, so a maintenance
    // run that holds a large file for longer shows there; counted, not
    // failed.
    int reader_errors = 0;
    for (size_t at = reader.out().find("SHARING ERROR!"); at != std::string::npos;
         at = reader.out().find("SHARING ERROR!", at + 1))
        ++reader_errors;

    // What the disk holds: on the server itself where it is given.
    auto held = [&](const std::string& path) {
        return server.empty() ? path : server + path.substr(mount_a.size());
    };
    std::string smw = bbs_read_file(held(b.data("smw.dat")));
    std::vector<shortmsgrec> messages(smw.size() / sizeof(shortmsgrec));
    if (!messages.empty())
        std::memcpy(messages.data(), smw.data(), messages.size() * sizeof(shortmsgrec));

    // Every answer once, the old ones kept.
    std::map<std::string, int> jobs;
    int old_kept = 0;
    for (const nuxarec& r : bbs_read_answers(held(b.data("NUXADATA.DAT")))) {
        if (r.number == 0) continue;
        if (std::string(r.occupation) == "Engineer")
            ++old_kept;
        else
            ++jobs[r.occupation];
    }
    for (int n = 0; n < nodes; ++n) {
        std::string job = "Job " + std::to_string(n);
        check(jobs[job] == 1, job + " saved " + std::to_string(jobs[job]) + " times");
    }
    check(jobs.size() == static_cast<size_t>(nodes), "answers nobody gave");
    check(old_kept == static_cast<int>(old.size()), "answers from before lost");

    // Every log entry whole: the raise line, then its reason, once per node;
    // or one line that tells of a loss (a raise refused, answers not saved).
    std::string log = bbs_read_file(held(bbs_dir(b.setup, b.setup.gfilesdir) + "/940315.log"));
    std::map<std::string, int> entries;
    std::set<std::string> refused; // callers whose raise the log calls refused
    size_t lines = 0, at = 0;
    const std::string head = "   Nuxa Info raised ", tail = "'s security level,\r\n",
                      because = "   because they are a Sysop\r\n",
                      not_raised = "   Nuxa Info could not raise ",
                      not_tail = "'s security level: ";
    bool whole = true;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) {
            whole = false;
            break;
        }
        std::string line = log.substr(at, end + 2 - at);
        ++lines;
        if (line.starts_with(head) && line.ends_with(tail) &&
            log.compare(end + 2, because.size(), because) == 0) {
            ++entries[line.substr(head.size(), line.size() - head.size() - tail.size())];
            ++lines;
            end += because.size();
        } else if (size_t to = line.find(not_tail);
                   line.starts_with(not_raised) && to != std::string::npos) {
            refused.insert(line.substr(not_raised.size(), to - not_raised.size()));
        } else if (line.starts_with("   Nuxa Info could not save the answers of ") ||
                   line.starts_with("   Nuxa Info may have raised ") ||
                   line.starts_with("   Nuxa Info locks ")) {
            // one line of its own: a loss told, or why the writers lock the
            // answer file itself
        } else {
            whole = false;
        }
        at = end + 2;
    }
    check(whole, "the log holds a line that belongs to no whole entry");
    for (int n = 0; n < nodes; ++n)
        check(entries[caller_nam(n)] == 1,
              "log entries of " + caller_nam(n) + ": " + std::to_string(entries[caller_nam(n)]));

    // Every short message whole, two per node, to the sysop.
    std::map<std::string, int> msgs;
    for (const shortmsgrec& s : messages) {
        check(s.touser == 1 && s.tosys == 0, "a message to someone else");
        ++msgs[s.message];
    }
    check(msgs["because they are a Sysop"] == nodes, "reason messages missing");
    if (msgs["because they are a Sysop"] != nodes) {
        // The file slot by slot: R and the caller's number for a raise, B for its reason,
        // 0 for a free slot, so that the place of what is missing shows.
        std::string slots;
        for (const shortmsgrec& s : messages) {
            std::string text = s.message;
            size_t from = text.find("raised Caller ");
            if (text == "because they are a Sysop")
                slots += " B";
            else if (from != std::string::npos)
                slots += " R" + std::to_string(std::atoi(text.c_str() + from + 14));
            else
                slots += s.touser ? " ?" : " 0";
        }
        std::printf("messages by slot:%s\n", slots.c_str());
    }
    for (int n = 0; n < nodes; ++n) {
        std::string text = "Nuxa Info raised " + caller_nam(n) + "'s security level,";
        check(msgs[text] == 1, "message of " + caller_nam(n));
    }

    // Every raise in the user list; nothing else in it changed but the flag.
    std::string list = bbs_read_file(held(b.data("user.lst")));
    check(list.size() == list_before.size(), "the user list changed its size");
    for (int n = 0; n < nodes && list.size() == list_before.size(); ++n) {
        userrec before{}, after{};
        std::memcpy(&before, list_before.data() + (n + 2) * 1024L, 1024);
        std::memcpy(&after, list.data() + (n + 2) * 1024L, 1024);
        before.sl = before.dsl = 90;
        check(std::memcmp(&before, &after, 1024) == 0, "user record of " + caller_nam(n));
    }
    userrec sysop{};
    std::memcpy(&sysop, list.data() + 1024, 1024);
    check((sysop.sysstatus & 0x20u) != 0, "the sysop's message flag");

    // Each loss above against what its node told: a caller told that the
    // answers were not saved, a console line about the file that could not
    // be written, or the log's line that the raise was refused. A loss that
    // nobody was told of is the fault this tool is for; one that was told is
    // a wait that ran out, which the figures show.
    int lost = 0, silent = 0, told_sent = 0;
    auto said = [](const std::string& text, std::string_view what) {
        auto it = std::search(text.begin(), text.end(), what.begin(), what.end(),
                              [](char x, char y) { return std::tolower(x) == std::tolower(y); });
        return it != text.end();
    };
    auto loss = [&](bool was_told) {
        ++lost;
        if (!was_told) ++silent;
    };
    for (int n = 0; n < nodes; ++n) {
        const std::string& err = runs[n].p->err();
        bool about_list = said(err, "user.lst:") || refused.count(caller_nam(n)) != 0;
        bool sent = said(err, "smw.dat:") || about_list;
        if (sent) ++told_sent;
        if (jobs["Job " + std::to_string(n)] != 1)
            loss(said(runs[n].p->out(), "could not be saved"));
        if (entries[caller_nam(n)] != 1)
            loss(said(err, ".log:") || said(err, "SHARING ERROR!") || about_list);
        if (msgs["Nuxa Info raised " + caller_nam(n) + "'s security level,"] != 1) loss(sent);
        if (list.size() == list_before.size()) {
            userrec after{};
            std::memcpy(&after, list.data() + (n + 2) * 1024L, 1024);
            if (after.sl != 90 || after.dsl != 90) loss(about_list);
        }
    }
    // The reasons carry no name: as many may be missing as nodes told of
    // the messages or the raise.
    int reasons = msgs["because they are a Sysop"];
    for (int k = reasons; k < nodes; ++k) loss(nodes - k <= told_sent);
    check(silent == 0,
          std::to_string(silent) + " of " + std::to_string(lost) + " losses told to nobody");

    for (const auto& [why, count] : m.stopped)
        std::printf("maintenance stopped %d times: %s\n", count, why.c_str());
    std::printf(
        "%d nodes%s%s, %d answers before: %.2f s; maintenance %d complete, %d busy, %d other; "
        "reader %d pages, %d SHARING ERROR!; %zu log lines, %zu messages; %d lost, %d "
        "silent; %s\n",
        nodes, cpu >= 0 ? (" on CPU " + std::to_string(cpu)).c_str() : "",
        mount_b.empty() ? "" : (" on " + mount_a + " and " + mount_b).c_str(), answers, seconds,
        m.complete, m.busy, m.other, pages, reader_errors, lines, messages.size(), lost, silent,
        fails ? "FAILED" : "all checks held");
    return fails ? 1 : 0;
}
