// Locks and replaced files across two NFS clients: a save through one mount meets a lock held,
// or a file replaced, through the other, and the outcome is read in the server's own directory.
//
//   nfs_probe --server S --mounts A B [--control C] [--rounds R] [--version V]
//             [--only CHECKS] [--tracefs T]
//
// S is the exported directory on the server itself, A and B two clients' mounts of it, C a
// mount of it whose locks stay on the client (nolock, local_lock=all). One line per check:
//   NAME pass|fail COUNTS SECONDS
// lock:    NUXADATA.LCK held through A; a save through B must not write while it is held,
//          and must end with exactly one new record after the release.
// replace: NUXADATA.DAT locked through A; a save through B waits on it; a new file is then
//          renamed over it through A before the lock is let go: the record must be in the new
//          file, once (the moved-file check, without the writers' lock).
// nolock:  the lock check through C, which must NOT wait: the save is on the server while
//          the lock is still held (it is held until then, 30 s at most), so the lock check
//          can tell.
// direct:  a raise and a save through A under strace: every read and write of USER.LST,
//          SMW.DAT, the day's log and NUXADATA.DAT is made on a descriptor opened with
//          O_DIRECT, or given it by fcntl before; the same run in the server's own (ext4)
//          directory makes none of them direct and no call that the run on NFS adds
//          (fcntl F_SETFL, fadvise64, statx), which also shows that the check can tell.
// fallback: the same raise and save with the client refusing O_DIRECT (the fault shim's
//          direct fault on CONFIG.DAT, the first file opened): no read or write direct, the cache
//          of each of the four files dropped after each of its locks (fadvise64 DONTNEED
//          right after the lock), the console told once, and the answers saved.
// cost:    what direct reads and writes cost: 10 saves and 10 raises through A one after the
//          other, timed, with the RPCs of the last save, and the same with the fault shim's
//          nodirect (every file read and written through the client's cache, as before);
//          passes when every save was saved.
// rpcs:    the RPCs of one save through A, from the last key to the program's end, as the
//          client's rpc_request trace events (tracefs T) name them: at most 14 over NFSv4.x,
//          12 over NFSv3 (V). Lease renewals (SEQUENCE, RENEW), which the client's own timer
//          sends, are named but not counted.
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using clk = std::chrono::steady_clock;

const std::string interview = "diver\rn\r\r"; // no raise: straight to the save
constexpr int hold_ms = 3000;                 // how long the other client keeps its lock
constexpr int control_ms = 30000;             // how long the control may take to save meanwhile

struct setup_paths {
    std::string a, b, server;
};

// The answers with the caller's number, read in the server's directory.
int saved(const std::string& path) {
    int n = 0;
    for (const nuxarec& r : bbs_read_answers(path))
        if (r.number == 2) ++n;
    return n;
}

struct outcome {
    bool ok = false;
    bool waited = false; // nothing of the save on the server while the lock was held
    double landed = 0;   // when the save was on the server with the lock still held
    int records = 0;     // the save's records on the server at the end
    int status = -2;
    double after_release = 0;
};

// One save through `through` while the mount-A side holds `locked` (NUXADATA.LCK or
// NUXADATA.DAT) for hold_ms; with replace, the answer file is then replaced before release.
// The control holds until the save is on the server, or for control_ms.
outcome one_save(const setup_paths& m, const std::string& through, const std::string& locked,
                 bool replace, bool control) {
    outcome o;
    e2e_bbs b(m.a);
    b.write();
    std::string rel = b.dir.path().substr(m.a.size());
    auto on = [&](const std::string& root, const std::string& name) {
        return root + b.data(name).substr(m.a.size());
    };
    std::vector<nuxarec> old = {bbs_answer(3, "MARY-JANE", "Mary Jane")};
    bbs_write_answers(b.data("NUXADATA.DAT"), old);
    bbs_write_file(b.data("NUXADATA.LCK"), "");
    int fd = dos_open(b.data(locked), dos_rdwr | dos_binary, dos_denyall, 0, deadline_in(2000)).fd;
    if (fd < 0) {
        std::printf("could not lock %s\n", b.data(locked).c_str());
        return o;
    }
    launch s = b.run();
    s.cwd = through + rel;
    s.pipe = true;
    program p(s);
    p.send(interview);
    std::string dat = on(m.server, "NUXADATA.DAT");
    auto held = clk::now();
    for (int t = 0; t < (control ? control_ms : hold_ms); t += 100) {
        p.run_for(100000);
        if (control && saved(dat) > 0) break;
    }
    o.waited = saved(dat) == 0;
    o.landed = std::chrono::duration<double>(clk::now() - held).count();
    if (replace) {
        // A new file written completely and renamed over the old one while its lock is
        // held: the save that waits on the old file must find the new one once it has the lock.
        // (No NUXADATA.LCK here, so this is the moved-file check alone.)
        std::vector<nuxarec> fresh = {bbs_answer(3, "MARY-JANE", "Mary Jane"),
                                      bbs_answer(3, "MARY-JANE", "Mary Jane")};
        bbs_write_answers(b.data("TEMPDATA.DAT"), fresh);
        if (rename(b.data("TEMPDATA.DAT").c_str(), b.data("NUXADATA.DAT").c_str()) != 0)
            std::perror("rename");
    }
    auto released = clk::now();
    if (fd >= 0) close(fd);
    o.status = p.wait(60000);
    o.after_release = std::chrono::duration<double>(clk::now() - released).count();
    o.records = saved(dat);
    if (replace) {
        // The new file: its two records from before and the save's one.
        auto recs = bbs_read_answers(dat);
        o.ok = o.status == 0 && o.waited && o.records == 1 && recs.size() == 3;
    } else {
        o.ok = o.status == 0 && o.waited && o.records == 1;
    }
    if (!o.ok)
        std::printf("  status %d, waited %d, records %d\n  out: %s\n  err: %s\n", o.status,
                    o.waited, o.records, p.out().c_str(), p.err().c_str());
    return o;
}

// ---- What a trace of the program shows of its reads and writes -------------------------

// The shared files the nodes change in place, by the name a trace shows (without its
// directory, in lower case; every log of the day is "log").
std::string shared_name(const std::string& path) {
    std::string base = path.substr(path.rfind('/') + 1);
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (base.size() > 4 && base.ends_with(".log")) return "log";
    if (base == "user.lst" || base == "smw.dat" || base == "nuxadata.dat") return base;
    return "";
}

struct io_seen {
    int ops = 0;     // reads and writes
    int direct = 0;  // of them, on a descriptor with O_DIRECT
    int locks = 0;   // locks taken
    int dropped = 0; // locks followed by fadvise64 DONTNEED before the next read or write
};

struct trace_seen {
    std::map<std::string, io_seen> files;
    int setfl = 0, fadvise = 0, statx = 0;
};

// Reads an strace -f trace of openat, fcntl, pread64, pwrite64, read, write, fadvise64,
// statx and close.
trace_seen read_io(const std::string& trace) {
    trace_seen t;
    struct fd_state {
        std::string name;
        bool direct = false;
        bool locked_undropped = false;
    };
    std::map<std::pair<long, int>, fd_state> fds;
    std::string text = bbs_read_file(trace);
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        char* rest = nullptr;
        long pid = std::strtol(line.c_str(), &rest, 10);
        std::string l = rest ? std::string(rest) : line;
        size_t open = l.find('(');
        size_t eq = l.rfind(") = ");
        if (open == std::string::npos || eq == std::string::npos) continue;
        std::string name = l.substr(l.find_first_not_of(' '), open - l.find_first_not_of(' '));
        long ret = std::strtol(l.c_str() + eq + 4, nullptr, 10);
        if (name == "statx") ++t.statx;
        if (name == "openat") {
            size_t q1 = l.find('"'), q2 = l.find('"', q1 + 1);
            if (q1 == std::string::npos || q2 == std::string::npos || ret < 0) continue;
            fd_state f;
            f.name = shared_name(l.substr(q1 + 1, q2 - q1 - 1));
            f.direct = l.find("O_DIRECT", q2) != std::string::npos;
            fds[{pid, static_cast<int>(ret)}] = f;
            continue;
        }
        int fd = std::atoi(l.c_str() + open + 1);
        auto it = fds.find({pid, fd});
        if (name == "close") {
            if (it != fds.end()) fds.erase(it);
            continue;
        }
        if (it == fds.end() || ret < 0) continue;
        fd_state& f = it->second;
        if (name == "fcntl" && l.find("F_SETFL") != std::string::npos) {
            ++t.setfl;
            if (l.find("O_DIRECT") != std::string::npos) f.direct = true;
        } else if (name == "fcntl" && (l.find("F_WRLCK") != std::string::npos ||
                                       l.find("F_RDLCK") != std::string::npos)) {
            if (f.name.empty()) continue;
            ++t.files[f.name].locks;
            f.locked_undropped = true;
        } else if (name == "fadvise64") {
            ++t.fadvise;
            if (f.locked_undropped && l.find("POSIX_FADV_DONTNEED") != std::string::npos &&
                !f.name.empty()) {
                ++t.files[f.name].dropped;
                f.locked_undropped = false;
            }
        } else if (name == "pread64" || name == "pwrite64" || name == "read" || name == "write") {
            if (f.name.empty()) continue;
            io_seen& s = t.files[f.name];
            ++s.ops;
            if (f.direct) ++s.direct;
            f.locked_undropped = false;
        }
    }
    return t;
}

const char* const shared_files[] = {"user.lst", "smw.dat", "log", "nuxadata.dat"};

// One raise and save under strace in a fresh BBS under root, seen through `through`
// (root itself when empty), with the fault shim's environment when given.
struct traced_run {
    trace_seen seen;
    int status = -2;
    bool saved = false;
    std::string err;
};

traced_run traced_raise(const std::string& root, const std::string& through,
                        const std::string& trace,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    traced_run t;
    e2e_bbs b(root);
    b.write();
    std::vector<std::string> options = {
        "-e", "trace=openat,fcntl,pread64,pwrite64,read,write,fadvise64,statx,close"};
    for (const auto& [k, v] : env) { // for the program, not for strace
        options.push_back("-E");
        options.push_back(k + "=" + v);
    }
    launch s = under_strace(b, trace, options, {"/S", "/L90"});
    if (!through.empty()) s.cwd = through + b.dir.path().substr(root.size());
    s.pipe = true;
    program p(s);
    p.send(raise_interview);
    t.status = p.wait(120000);
    t.err = p.err();
    t.seen = read_io(trace);
    for (const nuxarec& r : bbs_read_answers(b.data("NUXADATA.DAT")))
        if (r.number == 2) t.saved = true;
    return t;
}

std::string io_counts(const trace_seen& t, bool dropped) {
    std::string out;
    for (const char* f : shared_files) {
        auto it = t.files.find(f);
        io_seen s = it == t.files.end() ? io_seen{} : it->second;
        if (!out.empty()) out += ", ";
        out += std::string(f) + " " + std::to_string(dropped ? s.dropped : s.direct) + "/" +
               std::to_string(dropped ? s.locks : s.ops);
    }
    return out;
}

// The rpc_request events of the client: "nfsv4 OPEN", "lockdv4 LOCK" and the like.
std::vector<std::string> rpc_names(const std::string& tracefs) {
    std::vector<std::string> names;
    std::string text = bbs_read_file(tracefs + "/trace");
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t r = line.find("rpc_request: ");
        if (r == std::string::npos) continue;
        // task:XXXXXXXX@XXXXXXXX PROGvN PROC (sync)
        size_t task = line.find(' ', r + 13);
        size_t prog = line.find(' ', task + 1);
        size_t proc = line.find(' ', prog + 1);
        if (task == std::string::npos || prog == std::string::npos) continue;
        std::string program = line.substr(task + 1, prog - task - 1);
        if (!program.starts_with("nfsv") && !program.starts_with("lockdv")) continue;
        names.push_back(line.substr(prog + 1, proc - prog - 1));
    }
    return names;
}

bool write_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    setup_paths m;
    std::string control;
    int rounds = 3;
    std::string version = "4.2", only, tracefs = "/sys/kernel/tracing";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--server" && i + 1 < argc)
            m.server = argv[++i];
        else if (a == "--mounts" && i + 2 < argc) {
            m.a = argv[++i];
            m.b = argv[++i];
        } else if (a == "--control" && i + 1 < argc)
            control = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--version" && i + 1 < argc)
            version = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--tracefs" && i + 1 < argc)
            tracefs = argv[++i];
        else {
            std::fprintf(stderr, "usage: nfs_probe --server S --mounts A B [--control C] "
                                 "[--rounds R] [--version V] [--only CHECKS] "
                                 "[--tracefs T]\n");
            return 2;
        }
    }
    if (m.server.empty() || m.a.empty() || rounds < 1) {
        std::fprintf(stderr, "nfs_probe: --server and --mounts are needed\n");
        return 2;
    }
    int failed = 0;
    auto wanted = [&](const std::string& name) {
        return only.empty() || (" " + only + " ").find(" " + name + " ") != std::string::npos;
    };
    struct check {
        const char* name;
        std::string through, locked;
        bool replace, control;
    };
    std::vector<check> checks = {{"lock", m.b, "NUXADATA.LCK", false, false},
                                 {"replace", m.b, "NUXADATA.DAT", true, false}};
    if (!control.empty()) checks.push_back({"nolock", control, "NUXADATA.LCK", false, true});
    for (const check& c : checks) {
        if (!wanted(c.name)) continue;
        int good = 0, waits = 0, records = 0;
        double worst = 0, landed = 0;
        auto start = clk::now();
        for (int r = 0; r < rounds; ++r) {
            std::printf("%s round %d\n", c.name, r + 1);
            std::fflush(stdout);
            outcome o = one_save(m, c.through, c.locked, c.replace, c.control);
            // The control must show no exclusion: its save lands while the lock is held.
            bool ok = c.control ? (o.status == 0 && !o.waited && o.records == 1) : o.ok;
            good += ok;
            waits += o.waited;
            records += o.records;
            if (!c.control && o.after_release > worst) worst = o.after_release;
            if (c.control && o.landed > landed) landed = o.landed;
        }
        bool pass = good == rounds;
        failed += !pass;
        double secs = std::chrono::duration<double>(clk::now() - start).count();
        if (c.control)
            std::printf("%s %s %d/%d saved while the lock was held (in %.1f s), %d records %.0f\n",
                        c.name, pass ? "pass" : "fail", rounds - waits, rounds, landed, records,
                        secs);
        else
            std::printf("%s %s %d/%d waited, %d records, done %.2f s after release %.0f\n", c.name,
                        pass ? "pass" : "fail", waits, rounds, records, worst, secs);
        std::fflush(stdout);
    }

    if (wanted("direct")) {
        auto start = clk::now();
        traced_run nfs = traced_raise(m.a, "", m.a + "/direct.trace");
        traced_run local = traced_raise(m.server, "", m.server + "/local.trace");
        bool pass = nfs.status == 0 && nfs.saved && local.status == 0 && local.saved &&
                    local.seen.setfl == 0 && local.seen.fadvise == 0 && local.seen.statx == 0;
        int local_direct = 0;
        for (const char* f : shared_files) {
            io_seen n = nfs.seen.files[f], l = local.seen.files[f];
            pass = pass && n.ops > 0 && n.direct == n.ops && l.ops > 0;
            local_direct += l.direct;
        }
        pass = pass && local_direct == 0;
        failed += !pass;
        if (!pass)
            std::printf("  nfs: status %d, saved %d; local: status %d, saved %d, %d F_SETFL, "
                        "%d fadvise64, %d statx\n  err: %s\n",
                        nfs.status, nfs.saved, local.status, local.saved, local.seen.setfl,
                        local.seen.fadvise, local.seen.statx, nfs.err.c_str());
        std::printf("direct %s direct: %s; ext4: %d direct, %d F_SETFL/fadvise/statx %.0f\n",
                    pass ? "pass" : "fail", io_counts(nfs.seen, false).c_str(), local_direct,
                    local.seen.setfl + local.seen.fadvise + local.seen.statx,
                    std::chrono::duration<double>(clk::now() - start).count());
        std::fflush(stdout);
    }
    if (wanted("fallback")) {
        auto start = clk::now();
        // The first file the program opens under a sharing mode is CONFIG.DAT.
        traced_run t = traced_raise(m.a, "", m.a + "/fallback.trace",
                                    {{"LD_PRELOAD", FAULTSHIM_LIB},
                                     {"NUXA_FAULT_CALL", "direct"},
                                     {"NUXA_FAULT_FILE", "config.dat"}});
        size_t told = 0;
        for (size_t at = t.err.find("refused direct reads and writes"); at != std::string::npos;
             at = t.err.find("refused direct reads and writes", at + 1))
            ++told;
        bool pass = t.status == 0 && t.saved && told == 1;
        for (const char* f : shared_files) {
            io_seen s = t.seen.files[f];
            pass = pass && s.ops > 0 && s.direct == 0 && s.locks > 0 && s.dropped == s.locks;
        }
        failed += !pass;
        if (!pass)
            std::printf("  status %d, saved %d, told %zu times\n  err: %s\n", t.status, t.saved,
                        told, t.err.c_str());
        std::printf("fallback %s dropped after lock: %s; told %zu time(s) %.0f\n",
                    pass ? "pass" : "fail", io_counts(t.seen, true).c_str(), told,
                    std::chrono::duration<double>(clk::now() - start).count());
        std::fflush(stdout);
    }
    if (wanted("cost")) {
        auto start = clk::now();
        constexpr int runs = 10;
        std::string counts;
        bool pass = true;
        for (bool cached : {false, true}) {
            e2e_bbs b(m.a);
            b.write();
            double save_s = 0, raise_s = 0;
            int rpcs = 0;
            for (int k = 0; k < 2 * runs; ++k) {
                bool raise = k % 2;
                // Each raise to a level higher than the last, so that each writes.
                launch s =
                    b.run(raise ? std::vector<std::string>{"/S", "/L" + std::to_string(60 + k)}
                                : std::vector<std::string>{});
                s.pipe = true;
                if (cached)
                    s.env = {{"LD_PRELOAD", FAULTSHIM_LIB},
                             {"NUXA_FAULT_CALL", "nodirect"},
                             {"NUXA_FAULT_FILE", "*"}};
                program p(s);
                bool traced = k == 2 * runs - 2; // the last save
                std::string ev = tracefs + "/events/sunrpc/rpc_request/enable";
                // Timed: a save from its last key to the program's end; a raise from
                // the yes to the sysop question to the next prompt, which follows it.
                bool ready = false;
                clk::time_point t0, t1;
                if (raise) {
                    p.send("diver\r");
                    ready = p.expect("Sysop of a BBS? ", 60000);
                    t0 = clk::now();
                    p.send("y");
                    ready = ready && p.expect("name of your BBS\r\n:", 60000);
                    t1 = clk::now();
                    p.send("my bbs\ry\rn\r\r");
                } else {
                    p.send("diver\rn");
                    ready = p.expect("(3 lines)\r\n:", 60000);
                    if (traced && ready) {
                        write_file(tracefs + "/trace", "");
                        write_file(ev, "1");
                    }
                    t0 = clk::now();
                    p.send("\r\r");
                }
                pass = pass && ready && p.wait(60000) == 0;
                if (!raise) t1 = clk::now();
                double took = std::chrono::duration<double>(t1 - t0).count();
                (raise ? raise_s : save_s) += took;
                if (traced && ready) {
                    write_file(ev, "0");
                    rpcs = static_cast<int>(rpc_names(tracefs).size());
                }
            }
            pass = pass && saved(b.data("NUXADATA.DAT")) == 2 * runs;
            char line[200];
            std::snprintf(line, sizeof line, "%s%s %.0f ms a save (%d RPCs), %.0f ms a raise",
                          counts.empty() ? "" : "; ", cached ? "cached" : "direct",
                          1000 * save_s / runs, rpcs, 1000 * raise_s / runs);
            counts += line;
        }
        failed += !pass;
        std::printf("cost %s %s %.0f\n", pass ? "pass" : "fail", counts.c_str(),
                    std::chrono::duration<double>(clk::now() - start).count());
        std::fflush(stdout);
    }
    if (wanted("rpcs")) {
        auto start = clk::now();
        e2e_bbs b(m.a);
        b.write();
        auto one_save = [&](bool traced) -> std::vector<std::string> {
            launch s = b.run();
            s.pipe = true;
            program p(s);
            p.send("diver\rn");
            bool ready = p.expect("(3 lines)\r\n:", 60000);
            std::string ev = tracefs + "/events/sunrpc/rpc_request/enable";
            if (traced && ready) {
                write_file(tracefs + "/trace", "");
                write_file(ev, "1");
            }
            p.send("\r\r");
            p.wait(60000);
            if (!traced || !ready) return {};
            write_file(ev, "0");
            return rpc_names(tracefs);
        };
        one_save(false); // as a node of a BBS that has run before: the files are there
        std::vector<std::string> rpcs = one_save(true);
        std::string listed;
        int counted = 0;
        for (const std::string& r : rpcs) {
            bool renewal = r == "SEQUENCE" || r == "RENEW";
            listed += (listed.empty() ? "" : " ") + r + (renewal ? "(not counted)" : "");
            counted += !renewal;
        }
        int limit = version.starts_with("4") ? 14 : 12;
        bool pass = counted > 0 && counted <= limit && saved(b.data("NUXADATA.DAT")) == 2;
        failed += !pass;
        std::printf("rpcs %s %d RPCs (at most %d): %s %.0f\n", pass ? "pass" : "fail", counted,
                    limit, listed.c_str(),
                    std::chrono::duration<double>(clk::now() - start).count());
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
