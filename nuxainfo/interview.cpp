// The new-user interview: the caller's answers into one answer record, and a
// level raise for a caller who runs a BBS, when the sysop allows it.
#include "nuxainfo/nuxainfo.h"

#include "door/console.h"
#include "door/line.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view banner = "New User Nuxa Info by Orvalis";
constexpr std::string_view extra_question = "Any other information you wish to include (3 lines)";

size_t length(std::span<const char> field) {
    return strnlen(field.data(), field.size());
}

// The ":" prompt and a white-on-blue field of n cells, then the answer.
// Each of these asks returns false when the caller hung up instead.
bool coloured_answer(const caller& who, std::span<char> field, int n) {
    prt(14, 0, 0, ":");
    mpl(n);
    if (ansi_ok()) {
        // input() writes these colours too; the answer field has always sent them itself.
        outs("\x1b[1;37;44m");
        if (!input(who, field, n)) return false;
        outs("\x1b[40m\x1b[44m\x1b[0m");
    } else {
        // Only when adding ANSI=ENABLED failed at start-up: no escapes, so the local console.
        textcolor(15);
        textbackground(1);
        if (!input(who, field, n)) return false;
        textcolor(7);
        textbackground(0);
    }
    return true;
}

// One typed answer in the caller's layout.
bool ask(const caller& who, std::string_view question, std::span<char> field, int n) {
    if (who.ansi()) {
        prt(5, 0, 0, question);
        nl(1);
        return coloured_answer(who, field, n);
    }
    outstr(question);
    outstr("\r\n");
    outstr(":");
    return input(who, field, n);
}

// Asks until the answer has at least two characters, a line end after each.
bool ask_twice_if_short(const caller& who, std::string_view question, std::span<char> field,
                        int n) {
    do {
        if (!ask(who, question, field, n)) return false;
        nl(1);
    } while (length(field) < 2);
    return true;
}

bool extra_line(const caller& who, std::span<char> field) {
    if (who.ansi()) return coloured_answer(who, field, 77);
    outstr(":");
    return input(who, field, 77);
}

// The caller's name and number for the log: from their user record when it
// was read, else from the drop file.
std::string caller_name(const caller& who, const userrec* record) {
    userrec named{};
    if (record)
        named = *record;
    else
        settext(named.name, who.alias());
    return nam(&named, static_cast<std::uint16_t>(who.usernumber));
}

// A name without the blanks around it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Two names as the host and the drop file write them: case and the blanks
// around them aside.
bool same_name(std::string_view a, std::string_view b) {
    a = trimmed(a);
    b = trimmed(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upcase(x) == upcase(y);
           });
}

bool digits(std::string_view s) {
    s = trimmed(s);
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A DOOR32.SYS begins with the connection type (0 local, 1 serial, 2
// telnet), the connection's handle, the speed, the software's name and the
// user's record number: where a CHAIN.TXT has the user number, the alias and
// the real name, it has three numbers.
bool looks_like_door32(const caller& who) {
    std::string_view type = trimmed(who.line(1));
    return (type == "0" || type == "1" || type == "2") && digits(who.line(2)) &&
           digits(who.line(3)) && digits(who.line(5));
}

// Why the user record is not the drop file's caller, or nothing when it is
// (or holds no name yet, as for a host that writes a new user after the door).
std::string not_the_caller(const caller& who, const userrec& u) {
    std::string_view name = gettext(u.name);
    if (trimmed(name).empty() || same_name(name, who.alias())) return {};
    return "user #" + std::to_string(who.usernumber) + " of the user list is '" +
           no_controls(name) + "', not '" + no_controls(who.alias()) + "'";
}

// The drop file must be about the user of its record: a file of another
// kind, or of another caller, would have the interview answer for, and raise,
// somebody else.
std::optional<stop> check_drop_file(const caller& who, const std::string& chain, const userrec& u) {
    if (not_the_caller(who, u).empty()) return {};
    std::string msg(1, '\'');
    msg.append(no_controls(chain)).append("' ");
    if (looks_like_door32(who)) msg.append("looks like a DOOR32.SYS, not a CHAIN.TXT: it ");
    msg.append("names '").append(no_controls(who.alias())).append("' as user #");
    msg.append(std::to_string(who.usernumber))
        .append(", who is '")
        .append(no_controls(gettext(u.name)));
    msg.append("' in the user list!");
    return stop{msg, 1, 1, {}, {}};
}

// A short message to the sysop that could not be sent for want of a host
// file ends the run, as the user list's absence does.
std::optional<stop> sent_stop(const bbs_paths& bbs, ssm_sent sent, const sh_result& where) {
    switch (sent) {
    case ssm_sent::sent:
    case ssm_sent::not_sent:
        return {};
    case ssm_sent::no_list:
        return user_list_stop(bbs, user_read::no_list, where);
    case ssm_sent::bad_reclen:
        return user_list_stop(bbs, user_read::bad_reclen, where);
    case ssm_sent::no_smw:
        return stop{"SMW.DAT not found!", 1, 1, where, {}};
    }
    return {};
}

// The caller says they run a BBS: the new level at once, in the user list,
// the day's log and two short messages to the sysop. Held against hang-up so
// that a raise is never written without its report, and patient with a node
// that holds a file for a while, as the save is: all of it shares one
// allowance. The record read fresh under the raise's own lock decides: it
// must be the drop file's caller, and each of sl and dsl rises to the level
// when it is below it and is otherwise kept (a level is never lowered). Only
// sl and dsl are written; when neither rises, nothing is written, logged or
// sent.
struct raised {
    std::optional<userrec> record; // the caller's record as the list has it now, when read
    std::optional<stop> stopped;
};
raised raise_level(const bbs_paths& bbs, const caller& who, int level) {
    line_hold hold;
    deadline until = deadline_in(answers_wait_ms);
    auto lv = static_cast<u8>(level);
    std::string refused; // why the fresh record is not the caller's
    userrec now;
    sh_result why;
    user_change r = change_user_levels(
        bbs, static_cast<unsigned>(who.usernumber),
        [&](userrec& u) {
            if (trimmed(gettext(u.name)).empty())
                refused = "the user record holds no name yet";
            else
                refused = not_the_caller(who, u);
            if (!refused.empty()) return false;
            bool up = u.sl < lv || u.dsl < lv;
            u.sl = std::max(u.sl, lv);
            u.dsl = std::max(u.dsl, lv);
            return up;
        },
        &now, &why, until);
    if (r == user_change::no_list) return {{}, user_list_stop(bbs, user_read::no_list, why)};
    if (r == user_change::bad_reclen) return {{}, user_list_stop(bbs, user_read::bad_reclen, why)};
    host_file_error(r, why);
    bool read = r == user_change::done || r == user_change::unchanged ||
                r == user_change::not_written || r == user_change::maybe_written;
    raised out;
    if (read && refused.empty()) out.record = now;
    const userrec* named = out.record ? &now : nullptr;
    if (r == user_change::unchanged && refused.empty()) return out; // neither rises
    if (r != user_change::done) {
        std::string line =
            r == user_change::maybe_written
                ? "Nuxa Info may have raised " + caller_name(who, named) +
                      "'s security level: " + user_reason(r)
                : "Nuxa Info could not raise " + caller_name(who, named) +
                      "'s security level: " + (refused.empty() ? user_reason(r) : refused);
        sysoplog(bbs, {line}, until);
        return out;
    }
    std::string line = "Nuxa Info raised " + caller_name(who, named) + "'s security level,";
    const char* because = "because they are a Sysop";
    sysoplog(bbs, {line, because}, until);
    sh_result where;
    out.stopped = sent_stop(bbs, ssm(bbs, 1, 0, {line, because}, &where, until), where);
    return out;
}

} // namespace

run_end interview(const runopts& o, const bbs_paths& bbs, const caller& who) {
    if (who.usernumber == 0) {
        std::string msg = "'";
        msg.append(no_controls(who.charusernumber())).append("' in '").append(no_controls(o.chain));
        return {0, stop{msg + "' is not a user number!", 1, 1, {}, {}}};
    }
    nuxarec nuxa{}; // the answers, question by question
    userrec user{}; // the caller's user record, when the list has it
    sh_result why;
    user_read got =
        read_user(bbs, static_cast<unsigned>(who.usernumber), &user, &why, usual_wait());
    if (auto s = user_list_stop(bbs, got, why)) return {0, s};
    host_file_error(got, why);
    if (got == user_read::ok) {
        if (auto s = check_drop_file(who, o.chain, user)) return {0, s};
    }
    nuxa.number = static_cast<std::int16_t>(who.usernumber);
    if (got == user_read::ok) {
        settext(nuxa.alias, gettext(user.name));
        settext(nuxa.name, gettext(user.realname));
        nuxa.sl = user.sl;
        nuxa.dsl = user.dsl;
    } else {
        // The drop file still says who the caller is; their levels in the
        // list are not known, so only the drop file's level is kept.
        settext(nuxa.alias, who.alias());
        settext(nuxa.name, who.realname());
        nuxa.sl = static_cast<u8>(std::clamp(who.usersl, 0, 255));
    }
    if (!answers_can_be_saved(bbs)) return {1, {}}; // told before the first question

    bool ansi = who.ansi();
    title_screen(who, banner);
    if (who.rip)
        centred(2, "RIP Script Enabled.");
    else if (ansi && ansi_ok())
        centred(2, "Ansi Enabled.");
    nl(3);

    do {
        if (!ask(who, "Your Occupation", nuxa.occupation, 30)) return caller_hung_up();
        if (!ansi) nl(1);
    } while (length(nuxa.occupation) < 2);
    nl(1);
    proper(nuxa.occupation);

    nuxa.sysop = 'N';
    if (o.sysop) {
        int runs_bbs = yn(who, "Are you a Sysop of a BBS", "");
        if (runs_bbs == yn_hung_up) return caller_hung_up();
        if (runs_bbs) {
            nuxa.sysop = 'Y';
            nl(1);
            if (o.level) {
                raised r = raise_level(bbs, who, o.level);
                if (r.record) { // the answer record gets the levels the list now holds
                    user = *r.record;
                    nuxa.sl = user.sl;
                    nuxa.dsl = user.dsl;
                }
                if (r.stopped) return {0, r.stopped};
            }
            if (!ask_twice_if_short(who, "Enter the name of your BBS", nuxa.bbsname, 30))
                return caller_hung_up();
            std::string_view phone = gettext(user.dataphone);
            int same_phone = yn(who, "Is your BBS Number " + no_controls(phone), "");
            if (same_phone == yn_hung_up) return caller_hung_up();
            if (same_phone) {
                settext(nuxa.bbsphone, phone);
                nl(1);
            } else {
                nl(1);
                if (!ask_twice_if_short(who, "Enter your BBS phone number (XXX-XXX-XXXX)",
                                        nuxa.bbsphone, 12))
                    return caller_hung_up();
            }
        } else {
            nl(1);
        }
    }
    proper(nuxa.bbsname);

    int law = yn(who, "Are you associated with any law enforcement agency conducting",
                 "an investigation of this BBS");
    if (law == yn_hung_up) return caller_hung_up();
    nuxa.law = law ? 'Y' : 'N';
    nl(1);

    if (ansi) {
        prt(5, 0, 0, extra_question);
        nl(1);
    } else {
        outstr(extra_question);
        outstr("\r\n");
    }
    if (!extra_line(who, nuxa.nuxa1)) return caller_hung_up();
    if (length(nuxa.nuxa1) > 1) {
        if (!extra_line(who, nuxa.nuxa2)) return caller_hung_up();
        if (length(nuxa.nuxa2) > 1 && !extra_line(who, nuxa.nuxa3)) return caller_hung_up();
    }

    bool saved = savenuxa(bbs, nuxa, user, deadline_in(answers_wait_ms));
    return {saved ? 0 : unsaved_status, {}};
}
