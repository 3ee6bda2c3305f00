// The power-cut test's work on the disk under test: the BBS directories it
// starts from, the operations it runs the real program for (on a
// pseudo-terminal, as a caller or the sysop would), and the check of a disk
// rebuilt as a power cut left it against the files before and after the
// operation.
//
//   powercut setup DIR
//       DIR/a: a BBS with answers (some for maintenance to drop), the
//       writers' lock file and the day's log; DIR/b: a fresh BBS with no
//       answer file, no lock file and no log yet
//   powercut leave DIR
//       a TEMPDATA.DAT in DIR/a, as a maintenance run cut short leaves it
//   powercut run OP DIR [--shim LIB --nosync MODE] [--hook CMD]
//       OP: save (an interview in a), fresh-raise (an interview with a
//       level raise in b), raise (the same in a), edit (the reader in a:
//       an edit, then CMD is run, then a delete), maint (maintenance in a).
//       With --shim, the program runs with LIB preloaded and NUXA_NOSYNC
//       set to MODE. Exits 1 when the program did not do its part.
//   powercut check OLD NEW STATE [--final]
//       the files under STATE against those under OLD and NEW: the answer
//       file old or new, the user list and SMW.DAT old or new record by
//       record, a log old or with whole lines of the new one appended, the
//       lock file empty, every other file old or new; a file may be missing
//       only where it was missing before, and TEMPDATA.DAT may be anything.
//       With --final (the last flush before the operation ended) every file
//       must be the new one. Prints what differs; exits 1 when something
//       does.
#include "tests/support/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const nuxarec john = bbs_answer(2, "JOHN SMITH", "John Smith");

bbs_setup bbs_at(const std::string& root, bool fresh) {
    bbs_setup b;
    b.root = root;
    b.date = "03/15/94";
    b.users = test_users();
    b.daylog = !fresh;
    return b;
}

int setup(const std::string& dir) {
    const bbs_chain caller = {2, "JOHN SMITH", "John Smith", 50, false, false, false, false};
    const bbs_chain sysop = {1, "THE SYSOP", "Sam Sysop", 255, true, false, true, false};
    for (const char* name : {"a", "b"}) {
        bool fresh = std::string(name) == "b";
        bbs_setup b = bbs_at(dir + "/" + name, fresh);
        fs::create_directories(b.root);
        bbs_write(b);
        bbs_write_chain(b.root + "/chain.txt", b, caller);
        bbs_write_chain(b.root + "/sysop.txt", b, sysop);
        if (fresh) continue;
        // Kept: the sysop and JOHN SMITH; dropped: a real name that no
        // longer matches, and a user beyond the list.
        std::string data = bbs_dir(b, b.datadir);
        bbs_write_answers(data + "/NUXADATA.DAT", {john, bbs_answer(3, "MARY-JANE", "Someone Else"),
                                                   bbs_answer(1, "THE SYSOP", "Sam Sysop"),
                                                   bbs_answer(9, "GONE", "Gone Away"), john});
        bbs_write_file(data + "/NUXADATA.LCK", "");
    }
    return 0;
}

int leave(const std::string& dir) {
    bbs_setup b = bbs_at(dir + "/a", false);
    // Longer than the answers maintenance keeps, so none of it may stay.
    bbs_write_file(bbs_dir(b, b.datadir) + "/TEMPDATA.DAT", std::string(20 * nuxa_size, 'T'));
    return 0;
}

struct run_options {
    std::string shim, nosync, hook;
};

int run(const std::string& op, const std::string& dir, const run_options& o) {
    bool fresh = op == "fresh-raise";
    launch how;
    how.cwd = dir + (fresh ? "/b" : "/a");
    if (!o.shim.empty()) how.env = {{"LD_PRELOAD", o.shim}, {"NUXA_NOSYNC", o.nosync}};
    if (op == "save") {
    } else if (op == "raise" || fresh)
        how.args = {"/S", "/L90"};
    else if (op == "edit")
        how.args = {"/R", "/Fsysop.txt"};
    else if (op == "maint")
        how.args = {"/M"};
    else {
        std::fprintf(stderr, "powercut: no operation %s\n", op.c_str());
        return 2;
    }
    program p(how);
    std::string fault;
    // Each prompt waited for in turn (emulated, a VM is slow), then its keys.
    auto step = [&](const std::string& want, const std::string& keys) {
        if (!fault.empty()) return;
        if (!p.expect(want, 60000)) {
            fault = "no \"" + want + "\"";
            return;
        }
        p.send(keys);
    };
    const std::string occupation = "Your Occupation\r\n:", sysop = "Are you a Sysop of a BBS? ",
                      lines = "(3 lines)\r\n:", reader = "(Q)uit - 0-9: ";
    if (op == "save") {
        step(occupation, "diver\r");
        step("this BBS? ", "n");
        step(lines, "\r");
    } else if (op == "raise" || fresh) {
        step(occupation, "diver\r");
        step(sysop, "y");
        step("Enter the name of your BBS\r\n:", "my bbs\r");
        step("Is your BBS Number ", "y");
        step("this BBS? ", "n");
        step(lines, "\r");
    } else if (op == "edit") {
        step(reader, "2");
        step("New User Occupation:", "miner\r");
        step(reader, "");
        if (fault.empty() && !o.hook.empty() && std::system(o.hook.c_str()) != 0)
            fault = "the hook failed: " + o.hook;
        step("", "D");
        step("Are you sure?", "y");
        step(reader, "Q");
    }
    int status = p.wait(120000);
    if (fault.empty() && p.out().find("Sorry") != std::string::npos)
        fault = "the caller was told a fault";
    // Maintenance without a caller shows its lines on the local console.
    if (fault.empty() && op == "maint" &&
        (p.out() + p.err()).find("Maintenance complete") == std::string::npos)
        fault = "no \"Maintenance complete\"";
    if (!fault.empty() && !p.err().empty()) fault += " (console: " + p.err() + ")";
    if (status != 0 || !fault.empty()) {
        std::fprintf(stderr, "powercut: %s ended with status %d; %s\n", op.c_str(), status,
                     fault.c_str());
        return 1;
    }
    return 0;
}

// ---- The check --------------------------------------------------------------

struct file {
    bool there = false;
    std::string bytes;
};

file file_at(const fs::path& p) {
    file f;
    std::error_code e;
    if (fs::is_regular_file(fs::symlink_status(p, e))) {
        f.there = true;
        f.bytes = bbs_read_file(p.string());
    }
    return f;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Every file's path under root, relative to it.
void walk(const fs::path& root, std::set<std::string>& out) {
    std::error_code e;
    if (!fs::is_directory(root, e)) return;
    for (auto it = fs::recursive_directory_iterator(root, e);
         it != fs::recursive_directory_iterator(); it.increment(e)) {
        if (e) break;
        std::string rel = fs::relative(it->path(), root).string();
        if (rel == "lost+found" || rel.starts_with("lost+found/")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory()) out.insert(rel);
    }
}

// Old or new record by record: a length of either, every record of either.
std::string by_records(const file& s, const file& o, const file& n, size_t size) {
    if (s.bytes.size() != o.bytes.size() && s.bytes.size() != n.bytes.size())
        return std::to_string(s.bytes.size()) + " bytes, neither the old " +
               std::to_string(o.bytes.size()) + " nor the new " + std::to_string(n.bytes.size());
    for (size_t at = 0; at < s.bytes.size(); at += size) {
        std::string rec = s.bytes.substr(at, size);
        bool old_one = at < o.bytes.size() && o.bytes.compare(at, size, rec) == 0;
        bool new_one = at < n.bytes.size() && n.bytes.compare(at, size, rec) == 0;
        if (!old_one && !new_one)
            return "record " + std::to_string(at / size) + " is neither old nor new";
    }
    return {};
}

// The old log with none, some or all of the new lines appended, whole.
std::string by_lines(const file& s, const file& o, const file& n) {
    if (s.bytes == o.bytes || s.bytes == n.bytes) return {};
    if (!n.bytes.starts_with(o.bytes) || !s.bytes.starts_with(o.bytes) ||
        !n.bytes.starts_with(s.bytes))
        return "neither the old log nor the old one with new lines appended";
    if (!s.bytes.ends_with("\r\n")) return "ends in a part of a line";
    return {};
}

std::string judge(const std::string& rel, const file& s, const file& o, const file& n,
                  bool final_state) {
    std::string name = upper(fs::path(rel).filename().string());
    if (final_state) {
        if (s.there != n.there) return s.there ? "there, and not after the operation" : "missing";
        return s.bytes == n.bytes ? "" : "not the new file";
    }
    if (name == "TEMPDATA.DAT") return {};
    if (!s.there) return o.there && n.there ? "missing" : "";
    if (!o.there && !n.there) return "there, before and after the operation not";
    file none;
    const file& old_one = o.there ? o : none;
    const file& new_one = n.there ? n : none;
    if (name == "NUXADATA.LCK") return s.bytes.empty() ? "" : "not empty";
    if (name == "USER.LST") return by_records(s, old_one, new_one, sizeof(userrec));
    if (name == "SMW.DAT") return by_records(s, old_one, new_one, sizeof(shortmsgrec));
    if (name.ends_with(".LOG")) return by_lines(s, old_one, new_one);
    if (s.bytes == old_one.bytes && o.there) return {};
    if (s.bytes == new_one.bytes && n.there) return {};
    return "neither the old file nor the new one (" + std::to_string(s.bytes.size()) + " bytes)";
}

int check(const fs::path& old_root, const fs::path& new_root, const fs::path& state,
          bool final_state) {
    std::set<std::string> all;
    walk(old_root, all);
    walk(new_root, all);
    walk(state, all);
    int faults = 0;
    for (const std::string& rel : all) {
        std::string why = judge(rel, file_at(state / rel), file_at(old_root / rel),
                                file_at(new_root / rel), final_state);
        if (why.empty()) continue;
        ++faults;
        std::printf("%s: %s\n", rel.c_str(), why.c_str());
    }
    return faults == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: powercut setup DIR | leave DIR | run OP DIR [--shim LIB --nosync MODE] "
                 "[--hook CMD] | check OLD NEW STATE [--final]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "setup") return setup(a[1]);
    if (a.size() == 2 && a[0] == "leave") return leave(a[1]);
    if (a.size() >= 3 && a[0] == "run") {
        run_options o;
        for (size_t i = 3; i + 1 < a.size(); i += 2) {
            if (a[i] == "--shim")
                o.shim = a[i + 1];
            else if (a[i] == "--nosync")
                o.nosync = a[i + 1];
            else if (a[i] == "--hook")
                o.hook = a[i + 1];
            else
                return usage();
        }
        if (a.size() % 2 == 0) return usage();
        return run(a[1], a[2], o);
    }
    if ((a.size() == 4 || (a.size() == 5 && a[4] == "--final")) && a[0] == "check")
        return check(a[1], a[2], a[3], a.size() == 5);
    return usage();
}
