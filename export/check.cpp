// The check: each live record judged by maintenance's own rule, the texts
// that are not terminated, a partial record, and the records the reader's
// Retrieve cannot reach.
#include "export/check.h"

#include "export/options.h"
#include "host/judge.h"
#include "platform/dosfile.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuxaexport {

namespace {

// The reader's Retrieve takes at most 3 characters, so the entries -99 to
// 999: 0 to 999 name a record (numbers past the file's end mean record 0),
// every negative entry means the last record, and a retrieve that lands on a
// deleted record goes forward to the next live one, round the end. So of
// the live records from 1000 on, only the first live one from 999 on and
// the last record are reached. The runs of the others are told after every
// other finding, from one bit per record kept while the file is read (1 MiB
// for eight million records); a larger file is read a second time instead.
class retrieve_limit {
  public:
    explicit retrieve_limit(long count) : count_(count) {
        if (count - 1000 > max_bits)
            again_ = true;
        else if (count > 1000)
            live_.assign(static_cast<size_t>(count - 1000 + 63) / 64, 0);
    }

    // Record i, in order, and whether it is live.
    void see(long i, bool live) {
        if (!live || i < 999) return;
        if (first_from_999_ < 0) first_from_999_ = i;
        if (i >= 1000 && !again_) {
            auto bit = static_cast<size_t>(i - 1000);
            live_[bit / 64] |= std::uint64_t(1) << (bit % 64);
        }
    }

    // Calls say(first, last) for each run of records no entry leads to;
    // false when the second reading of a large file failed.
    template <typename Say>
    bool tell(answer_blocks& file, Say say) {
        long a = -1, b = -1;
        auto next = [&](long i, bool live) {
            if (live && i != first_from_999_ && i != count_ - 1) {
                if (a >= 0 && i == b + 1) {
                    b = i;
                    return;
                }
                if (a >= 0) say(a, b);
                a = b = i;
            }
        };
        if (again_) {
            if (!file.scan(1000, [&](long i, const nuxarec& r) {
                    next(i, r.number != 0);
                    return true;
                }))
                return false;
        } else {
            for (long i = 1000; i < count_; ++i) {
                auto bit = static_cast<size_t>(i - 1000);
                next(i, live_[bit / 64] >> (bit % 64) & 1);
            }
        }
        if (a >= 0) say(a, b);
        return true;
    }

  private:
    static constexpr long max_bits = long(8) << 20;
    long count_;
    long first_from_999_ = -1;
    bool again_ = false;
    std::vector<std::uint64_t> live_; // record 1000 + n is bit n
};

// The findings, one line each, written straight into the output (a large
// file may have one for every record).
struct checker {
    const letters& l;
    output& out;
    bool any = false;

    void say(const std::string& s) {
        any = true;
        out.put(s);
        out.put('\n');
    }
    // "record i: " and what follows.
    void record(long i, std::string_view what) {
        any = true;
        out.put("record ");
        out.number(i);
        out.put(what);
    }
    void user(long i, int number) {
        record(i, ": user number ");
        out.number(number);
    }

    template <size_t N>
    void terminated(long i, std::string_view name, const char (&f)[N]) {
        if (std::memchr(f, 0, N) != nullptr) return;
        record(i, ": ");
        out.put(name);
        out.put(" is not terminated inside its ");
        out.number(static_cast<long>(N));
        out.put(" bytes\n");
    }

    void texts(long i, const nuxarec& r) {
        terminated(i, "alias", r.alias);
        terminated(i, "name", r.name);
        terminated(i, "occupation", r.occupation);
        terminated(i, "bbsname", r.bbsname);
        terminated(i, "bbsphone", r.bbsphone);
        terminated(i, "nuxa1", r.nuxa1);
        terminated(i, "nuxa2", r.nuxa2);
        terminated(i, "nuxa3", r.nuxa3);
    }

    // What maintenance does with a live record, by its own rule: a
    // record it drops is told with the rule's reason.
    void maintenance(long i, const nuxarec& r, verdict v, const answer_judge& rule) {
        if (v == verdict::keep || v == verdict::deleted) return;
        record(i, ": ");
        rule.reason(v, r, why);
        append(out, why, l.shown);
        out.put("; maintenance drops it\n");
    }
    std::string why; // kept from one reason to the next
};

// Why the user list could not be read, in the tool's words; empty when the
// list was read and maintenance itself would stop at what it holds.
std::string read_failure(const bbs_paths& bbs, const answer_judge& rule) {
    const sh_result& why = rule.why();
    std::string shown = absolute(dos_path(why.path.empty() ? bbs.userlist.path : why.path));
    switch (rule.fault()) {
    case list_fault::busy:
        return rule.user_number() ? "user " + std::to_string(rule.user_number()) +
                                        ": the user list is locked by another process"
                                  : shown + ": locked by another process";
    case list_fault::unreadable:
        return shown + ": " + std::strerror(why.err);
    case list_fault::user_unread:
        return "user " + std::to_string(rule.user_number()) + ": cannot be read from the user list";
    default:
        return "";
    }
}

} // namespace

int check(const bbs_paths& bbs, answer_blocks& file, bool users_known, const letters& l,
          output& out) {
    checker c{l, out, false, {}};
    // Each read of the user list waits as an open does, the wait told.
    answer_judge rule(bbs, [&bbs](const answer_judge::read_fn& read) {
        return sh_patient(
            deadline_in(open_wait_ms), read, [](user_read r) { return r == user_read::busy; },
            [&bbs] { tell_waiting(bbs.userlist.path); });
    });
    bool judging = users_known;
    retrieve_limit far(file.records());
    bool read = file.scan(0, [&](long i, const nuxarec& r) {
        far.see(i, r.number != 0);
        if (r.number == 0) return true;
        c.texts(i, r);
        if (judging) {
            if (std::optional<verdict> v = rule.judge(r)) {
                c.maintenance(i, r, *v, rule);
            } else {
                judging = false;
                // A list that maintenance refuses is a finding: it would
                // stop there and change nothing.
                if (read_failure(bbs, rule).empty()) {
                    append(out, rule.fault_reason(absolute(dos_path(bbs.userlist.path))), l.shown);
                    c.say("; maintenance would stop there and change nothing");
                }
            }
        }
        return !out.failed();
    });
    if (!read) return trouble;
    long bytes = file.bytes();
    if (long tail = bytes % nuxa_size; tail != 0)
        c.say("partial record of " + std::to_string(tail) + " bytes at byte " +
              std::to_string(bytes - tail) +
              "; the reader does not show it and maintenance leaves it out");
    read = far.tell(file, [&](long a, long b) {
        std::string which = a == b ? "record " + std::to_string(a)
                                   : "records " + std::to_string(a) + " to " + std::to_string(b);
        c.say(which + ": the reader's Retrieve takes at most 3 digits and cannot reach " +
              (a == b ? "it" : "them") + "; page with N and P");
    });
    if (!read) return trouble;
    if (!users_known) complain("no BBS directory given: user numbers and names not checked");
    if (std::string failed = read_failure(bbs, rule); !failed.empty()) {
        complain(failed + "; user numbers and names not checked");
        return trouble;
    }
    return c.any ? found : done;
}

} // namespace nuxaexport
