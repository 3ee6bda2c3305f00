// What maintenance does with each answer record, in one place: maintenance
// follows it, and nuxaexport --check tells it beforehand. Nothing here shows
// anything; the judge reads the user list and says what it decided and why.
#pragma once

#include "host/answerfile.h"
#include "host/records.h"
#include "host/share.h"
#include "host/userlist.h"
#include "platform/clock.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What maintenance does with one answer record: keeps it; leaves out one
// that is deleted already (number 0); drops one whose number lies beyond
// the user list, one whose negative number (a user from 32768 on, in the
// record's 16 signed bits) names no user the list holds, and one whose real
// name is not exactly the real name the list holds for that user. Nothing
// else (the alias, the user's deleted or inactive marks, the answers) plays
// a part.
enum class verdict { keep, deleted, beyond_list, not_a_user, name_changed };

// Why the list gives nothing to judge by, so that maintenance stops before
// it changes anything.
enum class list_fault {
    none,
    no_list,     // USER.LST is at neither path
    bad_reclen,  // CONFIG.DAT gives a record length outside 1 to 1024
    busy,        // another node holds the list past the wait
    unreadable,  // the list cannot be opened or measured
    ragged,      // not a whole number of records: the record length is wrong
    no_user,     // no record besides record 0
    user_unread, // a user inside the list could not be read (or the list shrank)
};

class answer_judge {
  public:
    // How each read of the list waits for another node that holds it: calls
    // read with the deadline to wait until (once, or again with a later one
    // after telling the wait) and gives back its last result.
    using read_fn = std::function<user_read(deadline)>;
    using patience = std::function<user_read(const read_fn& read)>;
    // The answers of the BBS bbs, whose user list is read through wait;
    // bbs must outlive the judge.
    answer_judge(const bbs_paths& bbs, patience wait);

    // The verdict on answer record a; nothing when the list gives nothing
    // to judge it by, and then fault() says why. The list is measured at
    // the first live record, so a file of deleted records needs no list.
    // Each block of users is read once, when an answer first needs one of
    // its users, and of each user read only the name and real name are
    // kept (52 bytes; at most 3.4 MB for the 65,535 users a list can
    // address).
    std::optional<verdict> judge(const nuxarec& a);

    // Why verdict v was given on the record a just judged, in words, into
    // out (which a caller with many verdicts to tell keeps for the next):
    // "user number 4 lies beyond the user list (3 users)", "user number -3
    // is no user of the list", "user number 2: real name "JOHN SMITH" is
    // not the user's "John Smith"" (the names as stored, in CP437).
    void reason(verdict v, const nuxarec& a, std::string& out) const;

    // The user of the last verdict that read one (keep or name_changed):
    // the name and real name, every other field zero, and the number.
    const userrec& user() const { return user_; }
    unsigned user_number() const { return user_number_; }

    // The number of users, once measured; -1 before.
    int users() const { return users_; }

    list_fault fault() const { return fault_; }
    // The list read that failed, and the file's result: no_list and
    // bad_reclen end a door run; busy and failed name the file's trouble.
    user_read list_read() const { return got_; }
    const sh_result& why() const { return why_; }
    // The fault in words, with path for the list's path as the message
    // names it: "DATA\USER.LST is 2748 bytes, not a whole number of
    // 1024-byte records".
    std::string fault_reason(const std::string& path) const;

  private:
    bool measure();
    bool read_block(unsigned un);

    struct names {
        char name[sizeof userrec::name];
        char realname[sizeof userrec::realname];
    };

    const bbs_paths& bbs_;
    patience wait_;
    int users_ = -1;
    long length_ = 0;
    unsigned per_block_ = 1;
    std::vector<names> names_; // by user number
    std::vector<bool> read_;   // whether user n has been read
    user_block block_;
    userrec user_{};
    unsigned user_number_ = 0;
    list_fault fault_ = list_fault::none;
    user_read got_ = user_read::ok;
    sh_result why_;
};
