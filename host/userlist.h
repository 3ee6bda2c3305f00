// User list access: USER.LST is found once, then opened for each single
// operation and closed again. Every operation says how it went, and gives
// the file's result for the console when the list itself failed.
#pragma once

#include "host/bbs.h"
#include "host/records.h"
#include "host/share.h"
#include "platform/blocks.h"
#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The list is opened for each operation below and closed again before it
// returns, so no node keeps another out of it for longer than one record.
// Each operation waits for a node that holds the list until `until`: about
// half a second with usual_wait().

// The run's first operation finds the list and keeps where, in bbs.userlist
// (a DOS path); every later one uses it. Until it is found, the path last
// tried is kept there.

// Where USER.LST is looked for, each time this is called: the data
// directory, else the fallback under cpath when cpath is set. found tells
// whether a file is at the path returned.
std::string userlist_lookup(const bbs_paths& bbs, bool* found);

// How a read went: ok only when the whole record was read; absent = number
// 0 or beyond the list; busy = locked past the wait; failed = any other
// error (open, read, short read); no_list = USER.LST is at neither path;
// bad_reclen = the configuration gives a record length outside 1 to 1024,
// which no record in memory fits. For busy and failed, *why (when given) holds
// the file's result; for no_list, the path tried.
enum class user_read { ok, busy, failed, absent, no_list, bad_reclen };

// The user record length the configuration gives.
long userlist_reclen(const bbs_paths& bbs);

// Users in the list (whole records less record 0), -1 when the list could
// not be opened or measured, or holds no user; *r tells which.
int number_userrecs(const bbs_paths& bbs, user_read* r = nullptr, sh_result* why = nullptr);

// The length of USER.LST in bytes, measured under a read lock, into bytes.
// ok, busy, failed, no_list or bad_reclen.
user_read userlist_length(const bbs_paths& bbs, long& bytes, sh_result* why, deadline until);

// Reads user un into *u. On anything but ok, *u holds a zeroed record with
// inact set, which must never be written back anywhere.
user_read read_user(const bbs_paths& bbs, unsigned un, userrec* u, sh_result* why, deadline until);

// A run of consecutive user records, read together under one read lock, for
// a pass over many users that should neither open the list once per user
// nor hold it for the whole pass.
class user_block {
  public:
    // True when user un is among the records read.
    bool holds(unsigned un) const { return un >= first_ && un - first_ < count_; }
    // User un's record as read_user gives it; un must be held.
    void get(unsigned un, userrec* u) const;

  private:
    friend user_read read_users(const bbs_paths& bbs, unsigned first, unsigned n, user_block& b,
                                sh_result* why, deadline until);
    unsigned first_ = 0, count_ = 0;
    size_t reclen_ = 0;
    block_of<char> bytes_; // page-aligned, sized once for the largest block
};

// Reads users first to first + n - 1 into b under one read lock, fewer when
// the list, as measured by that same open, ends sooner. ok when user first
// was read; absent when the list does not hold user first; the others as for
// read_user. On anything but ok, b holds no user.
user_read read_users(const bbs_paths& bbs, unsigned first, unsigned n, user_block& b,
                     sh_result* why, deadline until);

// How a change in place went: done (on the disk; *why tells a close that
// failed after the flush); unchanged, the change found nothing to do and
// nothing was written; not made because the record was not read (busy,
// failed, absent, no_list, bad_reclen as for user_read); not_written, the
// record was read but writing it failed, and the old bytes are back on the
// disk; maybe_written, writing failed and so did putting the old bytes
// back, so the list may hold either.
enum class user_change {
    done,
    unchanged,
    busy,
    failed,
    absent,
    not_written,
    maybe_written,
    no_list,
    bad_reclen
};

// Changes one user's record in place: under one write lock, reads it fresh,
// lets edit change it, writes the record, flushes and closes. edit gets the
// record as the disk has it at that moment (its text fields ended as
// read_user ends them) and returns false to leave it as it is. Every byte the
// change does not touch stays as the disk had it. A record that was not read
// is never written, and the list never grows. *now (when given) gets the
// record as the list then holds it (as read, when nothing was written or the
// old bytes were put back; a zeroed record with inact set when it was not
// read).
// change_user_levels may change sl and dsl; set_user_levels sets both;
// set_user_sysstatus sets bits of sysstatus, leaving its other bits.
using user_edit = std::function<bool(userrec&)>;
user_change change_user_levels(const bbs_paths& bbs, unsigned un, const user_edit& edit,
                               userrec* now, sh_result* why, deadline until);
user_change set_user_levels(const bbs_paths& bbs, unsigned un, u8 sl, u8 dsl, userrec* now,
                            sh_result* why, deadline until);
user_change set_user_sysstatus(const bbs_paths& bbs, unsigned un, std::uint32_t bits, userrec* now,
                               sh_result* why, deadline until);

// Why a read or a change did not go through, for a log line.
const char* user_reason(user_read r);
const char* user_reason(user_change c);

// "Name #un", each word's first capital kept and its other capitals made
// small, and a control byte (0 to 31, 127) shown as '?'; a static buffer
// that the next call overwrites.
const char* nam(const userrec* u1, unsigned un);
