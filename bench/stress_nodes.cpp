// Many nodes at once against one BBS directory: every node runs the real
// program through an interview with a level raise, all raising at the same
// moment, while maintenance runs again and again and the sysop pages through
// the reader. Afterwards every answer must be in the answer file once, every
// log entry and short message present and whole, every raise in the user
// list, and no node may have shown "SHARING ERROR!".
//
//   stress_nodes [--nodes N] [--answers A] [--cpu C] [--mounts A B [--server S]]
//                [--fault CALL FILE] [--fallback] [--cleanup] [--seconds S] [--dir D]
//
// --dir D makes the BBS in a new directory under D (/tmp by default), for a
// run on another file system (tmpfs: /dev/shm).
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
//
// --fallback runs every node as an account of its own (uid 3000 + node, of
// one group, under umask 022, by setpriv; needs root) that cannot create
// files in the data directory, with no NUXADATA.LCK there at the start: the
// nodes lock the answer file itself until maintenance (the sysop's, which
// can) makes the lock file. --cleanup removes NUXADATA.LCK after every
// maintenance run, as a cleanup job that removes *.LCK would, so that nodes
// hold a lock file that is removed under them, and (with --fallback) go
// without one again. --seconds S keeps every node calling again, with an
// interview of its own and no raise, until S seconds have passed, each
// answer told apart; every answer told saved must be in the file once.
// Exit status 77 when --fallback cannot run here.
#include "tests/support/harness.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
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

// Held while a process is started: a terminal's other end or a pipe that
// one start has open for a moment must not be inherited by a process that
// another thread starts meanwhile, which would keep it open after its own
// program ended.
std::mutex starting;
constexpr int patient_ms = 300000; // only a hang ends a step this late

const std::string reader_prompt =
    "(N)ext - (P)revious - (R)etrieve - (D)elete - (Q)uit - 0-9: \x1b[0m";

std::string caller_name(int node) {
    return "CALLER " + std::to_string(node);
}
std::string caller_nam(int node) { // as the log names the caller
    return "Caller " + std::to_string(node) + " #" + std::to_string(node + 2);
}

// One call of a node: the answer given (its occupation as stored), how the
// run ended, and what it showed the caller and the local console.
struct call_run {
    std::string job;
    std::string failed; // the step that did not come, or ""
    int status = -2;
    std::string out, err;
};

struct node_run {
    std::unique_ptr<program> p; // the first call, started before any thread runs
    std::vector<call_run> calls;
    // Everything the node showed the caller, and the local console, in all its calls.
    std::string out() const {
        std::string all;
        for (const call_run& c : calls) all += c.out;
        return all;
    }
    std::string err() const {
        std::string all;
        for (const call_run& c : calls) all += c.err;
        return all;
    }
};

std::string job_of(int n, int k) { // as the interview stores the occupation typed
    return k == 0 ? "Job " + std::to_string(n)
                  : "Job " + std::to_string(n) + " " + std::to_string(k);
}

// The rest of one call after the sysop question.
void finish(program& p, call_run& c, bool raise) {
    std::vector<std::pair<const char*, const char*>> steps;
    if (raise)
        steps = {{"name of your BBS\r\n:", "node bbs\r"},
                 {"Is your BBS Number", "y"},
                 {"this BBS? ", "n"},
                 {"(3 lines)\r\n:", "\r"}};
    else
        steps = {{"this BBS? ", "n"}, {"(3 lines)\r\n:", "\r"}};
    for (const auto& [prompt, keys] : steps) {
        if (!p.expect(prompt, patient_ms)) {
            c.failed = prompt;
            break;
        }
        p.send(keys);
    }
    c.status = p.wait(patient_ms);
    c.out = p.out();
    c.err = p.err();
}

// One caller: occupation, then yes to the sysop question together with all
// the others, then the rest of the interview. With an end, it calls again
// and again (with no /S, so no sysop question) until the end has passed.
void drive(int n, node_run& r, std::latch& at_question, const std::function<launch(int k)>& again,
           clk::time_point end) {
    program& p = *r.p;
    call_run c;
    c.job = job_of(n, 0);
    bool ready = p.expect("Your Occupation\r\n:", patient_ms);
    if (ready) p.send("job " + std::to_string(n) + "\r");
    ready = ready && p.expect("Sysop of a BBS? ", patient_ms);
    at_question.arrive_and_wait();
    if (!ready) {
        c.failed = "the sysop question";
        c.status = p.wait(1000);
        c.out = p.out();
        c.err = p.err();
        r.calls.push_back(c);
        return;
    }
    p.send("y");
    finish(p, c, true);
    r.calls.push_back(c);
    for (int k = 1; clk::now() < end; ++k) {
        std::unique_lock<std::mutex> one(starting);
        program q(again(k));
        one.unlock();
        call_run more;
        more.job = job_of(n, k);
        if (q.expect("Your Occupation\r\n:", patient_ms)) {
            q.send("job " + std::to_string(n) + " " + std::to_string(k) + "\r");
            finish(q, more, false); // no /S: no sysop question
        } else {
            more.failed = "the occupation";
            more.status = q.wait(1000);
            more.out = q.out();
            more.err = q.err();
        }
        r.calls.push_back(more);
    }
}

// Maintenance over and over until told to stop, each run with no terminal.
struct maint_runs {
    int complete = 0, busy = 0, other = 0;
    bool sharing_error = false;
    std::map<std::string, int> stopped; // what the runs that did not complete said
};

void maintain(std::atomic<bool>& stop, maint_runs& m, const std::string& dir,
              const std::string& cwd, const std::string& cleanup) {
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
        std::unique_lock<std::mutex> one(starting);
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, const_cast<char**>(argv), environ) != 0)
            break;
        one.unlock();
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
        if (!cleanup.empty()) unlink(cleanup.c_str()); // a cleanup job's *.LCK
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
    bool fallback = false, cleanup = false;
    double seconds_wanted = 0;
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
        } else if (a == "--dir" && i + 1 < argc) {
            mount_a = argv[++i];
        } else if (a == "--fallback") {
            fallback = true;
        } else if (a == "--cleanup") {
            cleanup = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds_wanted = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: stress_nodes [--nodes N] [--answers A] [--cpu C] "
                                 "[--mounts A B [--server S]] [--fault CALL FILE] "
                                 "[--fallback] [--cleanup] [--seconds S] [--dir D]\n");
            return 2;
        }
    }
    const std::string setpriv_bin = "/usr/bin/setpriv";
    if (fallback && (getuid() != 0 || access(setpriv_bin.c_str(), X_OK) != 0)) {
        std::printf("stress_nodes: --fallback needs root and %s, to run the nodes as accounts "
                    "that cannot create files; skipped\n",
                    setpriv_bin.c_str());
        return 77;
    }
    if (fallback && !mount_b.empty()) {
        std::fprintf(stderr, "stress_nodes: --fallback is for one machine, not --mounts\n");
        return 2;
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
    if (fallback) {
        // The BBS's group may read and write the files, but only root may
        // create any in the data directory; the log's directory is the
        // host's, open to all.
        constexpr gid_t group = 5555;
        chmod(b.dir.path().c_str(), 0755);
        for (const char* f : {"config.dat", "chain.txt", "sysop.txt"})
            chmod((b.dir / f).c_str(), 0644);
        for (int n = 0; n < nodes; ++n)
            chmod((b.dir / ("node" + std::to_string(n) + ".txt")).c_str(), 0644);
        for (const char* f : {"user.lst", "status.dat", "smw.dat", "NUXADATA.DAT"}) {
            if (chown(b.data(f).c_str(), 0, group) != 0 || chmod(b.data(f).c_str(), 0660) != 0) {
                std::perror(b.data(f).c_str());
                return 2;
            }
        }
        if (chown(b.data("").c_str(), 0, group) != 0 || chmod(b.data("").c_str(), 0755) != 0)
            return 2;
        std::string gfiles = bbs_dir(b.setup, b.setup.gfilesdir);
        chmod(gfiles.c_str(), 0777);
        chmod((gfiles + "/940315.log").c_str(), 0666);
    }
    unlink(b.data("NUXADATA.LCK").c_str());
    std::string list_before = bbs_read_file(b.data("user.lst"));
    if (chdir(b.dir.path().c_str()) != 0) return 2;
    // A node's call: with --fallback as the node's own account.
    auto as_node = [&](int n, launch l) {
        if (!fallback) return l;
        std::string id = std::to_string(3000 + n);
        std::vector<std::string> args = {"-c",
                                         "umask 022 && exec " + setpriv_bin + " --reuid=" + id +
                                             " --regid=5555 --groups=5555" + " -- \"$0\" \"$@\"",
                                         reachable(l.bin.empty() ? nuxainfo_path() : l.bin)};
        args.insert(args.end(), l.args.begin(), l.args.end());
        l.bin = "/bin/sh";
        l.args = args;
        for (auto& [k, v] : l.env)
            if (k == "LD_PRELOAD") v = reachable(v);
        return l;
    };

    // Every program is started before any thread runs.
    auto start = clk::now();
    std::vector<node_run> runs(static_cast<size_t>(nodes));
    auto call = [&](int n, std::vector<std::string> args) {
        args.push_back("/Fnode" + std::to_string(n) + ".txt");
        return as_node(
            n, on_mount(n, fault_call ? with_fault(b, args, fault_call, fault_file) : b.run(args)));
    };
    for (int n = 0; n < nodes; ++n) runs[n].p = std::make_unique<program>(call(n, {"/S", "/L90"}));
    program reader(on_mount(1, b.run({"/R", "/Fsysop.txt"})));

    std::latch at_question(nodes);
    std::atomic<bool> stop{false};
    maint_runs m;
    int pages = 0;
    std::thread maint(
        [&] { maintain(stop, m, b.dir.path(), second, cleanup ? b.data("NUXADATA.LCK") : ""); });
    std::thread paging([&] { pages = read_on(stop, reader); });
    std::vector<std::thread> drivers;
    auto calling_until =
        start + std::chrono::milliseconds(static_cast<long>(seconds_wanted * 1000));
    for (int n = 0; n < nodes; ++n)
        drivers.emplace_back([&, n] {
            drive(
                n, runs[n], at_question, [&](int) { return call(n, {}); }, calling_until);
        });
    for (auto& t : drivers) t.join();
    double seconds = std::chrono::duration<double>(clk::now() - start).count();
    stop = true;
    maint.join();
    paging.join();

    // Every call ended well and never showed a sharing error.
    int sharing = 0;
    size_t calls = 0;
    for (int n = 0; n < nodes; ++n) {
        for (const call_run& c : runs[n].calls) {
            ++calls;
            check(c.failed.empty(), c.job + " stopped before " + c.failed);
            check(c.status == 0, c.job + " ended with " + std::to_string(c.status));
            if ((c.out + c.err).find("SHARING ERROR!") != std::string::npos) ++sharing;
        }
    }
    check(sharing == 0, std::to_string(sharing) + " nodes showed SHARING ERROR!");
    // What the nodes told the sysop on the local console, each kind of line once with the
    // number of nodes that told it (digits as #), so that a loss the checks below find can
    // be matched with what was told about it.
    std::map<std::string, int> told;
    for (int n = 0; n < nodes; ++n) {
        std::set<std::string> lines;
        const std::string err = runs[n].err();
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
    for (int n = 0; n < nodes; ++n)
        for (const call_run& c : runs[n].calls)
            check(jobs[c.job] == 1, c.job + " saved " + std::to_string(jobs[c.job]) + " times");
    check(jobs.size() == calls, "answers nobody gave");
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
        const std::string err = runs[n].calls.empty() ? "" : runs[n].calls[0].err;
        bool about_list = said(err, "user.lst:") || refused.count(caller_nam(n)) != 0;
        bool sent = said(err, "smw.dat:") || about_list;
        if (sent) ++told_sent;
        for (const call_run& c : runs[n].calls)
            if (jobs[c.job] != 1)
                loss(said(c.out, "could not be saved") || said(c.out, "could not be kept"));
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
    std::string modes = std::string(fallback ? ", without a lock file" : "") +
                        (cleanup ? ", the lock file removed after each maintenance" : "");
    std::printf(
        "%d nodes%s%s%s, %d answers before: %zu calls in %.2f s; maintenance %d complete, %d "
        "busy, %d other; reader %d pages, %d SHARING ERROR!; %zu log lines, %zu messages; %d "
        "lost, %d silent; %s\n",
        nodes, cpu >= 0 ? (" on CPU " + std::to_string(cpu)).c_str() : "",
        mount_b.empty() ? "" : (" on " + mount_a + " and " + mount_b).c_str(), modes.c_str(),
        answers, calls, seconds, m.complete, m.busy, m.other, pages, reader_errors, lines,
        messages.size(), lost, silent, fails ? "FAILED" : "all checks held");
    return fails ? 1 : 0;
}
