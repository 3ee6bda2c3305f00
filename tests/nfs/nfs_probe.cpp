// Locks and replaced files across two NFS clients: a save through one mount meets a lock held,
// or a file replaced, through the other, and the outcome is read in the server's own directory.
//
//   nfs_probe --server S --mounts A B [--control C] [--rounds R]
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
#include "platform/dosfile.h"
#include "tests/support/harness.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using clk = std::chrono::steady_clock;

const std::string interview = "diver\rn\r\r"; // no raise: straight to the save
constexpr int hold_ms = 3000;               // how long the other client keeps its lock
constexpr int control_ms = 30000;           // how long the control may take to save meanwhile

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
    dos_fail why;
    int fd =
        dos_open(b.data(locked), dos_rdwr | dos_binary, dos_denyall, 0, &why, deadline_in(2000));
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

} // namespace

int main(int argc, char** argv) {
    setup_paths m;
    std::string control;
    int rounds = 3;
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
        else {
            std::fprintf(stderr,
                         "usage: nfs_probe --server S --mounts A B [--control C] [--rounds R]\n");
            return 2;
        }
    }
    if (m.server.empty() || m.a.empty() || rounds < 1) {
        std::fprintf(stderr, "nfs_probe: --server and --mounts are needed\n");
        return 2;
    }
    int failed = 0;
    struct check {
        const char* name;
        std::string through, locked;
        bool replace, control;
    };
    std::vector<check> checks = {{"lock", m.b, "NUXADATA.LCK", false, false},
                                 {"replace", m.b, "NUXADATA.DAT", true, false}};
    if (!control.empty()) checks.push_back({"nolock", control, "NUXADATA.LCK", false, true});
    for (const check& c : checks) {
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
    return failed ? 1 : 0;
}
