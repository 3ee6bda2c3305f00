// The rule maintenance drops answers by, and the reading of the user list
// it needs: the list is measured once, and each block of users read once
// under its own short read lock.
#include "host/judge.h"

#include "host/hostconfig.h"

#include "host/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Users read at once: about 256 KiB of the list.
unsigned users_per_block(long reclen) {
    return static_cast<unsigned>(std::max<long>(1, 256L * 1024 / reclen));
}

} // namespace

answer_judge::answer_judge(const bbs_paths& bbs, patience wait)
    : bbs_(bbs), wait_(std::move(wait)) {}

// The number of users: the list must be there, have a record length that
// fits, be a whole number of records (a wrong record length would judge
// every answer against the wrong bytes) and hold a user.
bool answer_judge::measure() {
    got_ = wait_([&](deadline until) { return userlist_length(bbs_, length_, &why_, until); });
    switch (got_) {
    case user_read::ok:
        break;
    case user_read::no_list:
        fault_ = list_fault::no_list;
        return false;
    case user_read::bad_reclen:
        fault_ = list_fault::bad_reclen;
        return false;
    case user_read::busy:
        fault_ = list_fault::busy;
        return false;
    default:
        fault_ = list_fault::unreadable;
        return false;
    }
    long reclen = userlist_reclen(bbs_);
    if (length_ % reclen != 0) {
        fault_ = list_fault::ragged;
        return false;
    }
    if (length_ / reclen < 2) {
        fault_ = list_fault::no_user;
        return false;
    }
    users_ = static_cast<int>(std::min<long>(length_ / reclen - 1, 0xFFFF));
    per_block_ = users_per_block(reclen);
    names_.assign(static_cast<size_t>(users_) + 1, {});
    read_.assign(static_cast<size_t>(users_) + 1, false);
    return true;
}

// Reads the block of users that holds un and keeps their names.
bool answer_judge::read_block(unsigned un) {
    unsigned first = (un - 1) / per_block_ * per_block_ + 1;
    got_ = wait_(
        [&](deadline until) { return read_users(bbs_, first, per_block_, block_, &why_, until); });
    // Not read, or the list has become shorter since it was measured.
    if (got_ != user_read::ok || !block_.holds(un)) {
        fault_ = got_ == user_read::busy ? list_fault::busy : list_fault::user_unread;
        user_number_ = un;
        return false;
    }
    for (unsigned u = first; u < first + per_block_ && u < names_.size() && block_.holds(u); ++u) {
        userrec r;
        block_.get(u, &r);
        std::memcpy(names_[u].name, r.name, sizeof names_[u].name);
        std::memcpy(names_[u].realname, r.realname, sizeof names_[u].realname);
        read_[u] = true;
    }
    return true;
}

std::optional<verdict> answer_judge::judge(const nuxarec& a) {
    if (fault_ != list_fault::none) return {};
    if (a.number == 0) return verdict::deleted;
    if (users_ < 0 && !measure()) return {};
    // The record keeps the user number in 16 signed bits, so a user from
    // 32768 on has a negative number there: the number is read unsigned,
    // and a negative one that the list does not reach names no user.
    auto un = static_cast<unsigned>(static_cast<std::uint16_t>(a.number));
    if (un > static_cast<unsigned>(users_))
        return a.number < 0 ? verdict::not_a_user : verdict::beyond_list;
    if (!read_[un] && !read_block(un)) return {};
    // Both fields whole: every other byte of user_ stays zero.
    std::memcpy(user_.name, names_[un].name, sizeof names_[un].name);
    std::memcpy(user_.realname, names_[un].realname, sizeof names_[un].realname);
    user_number_ = un;
    return gettext(user_.realname) == gettext(a.name) ? verdict::keep : verdict::name_changed;
}

void answer_judge::reason(verdict v, const nuxarec& a, std::string& out) const {
    out.clear();
    if (v == verdict::deleted) {
        out = "deleted; maintenance leaves it out";
        return;
    }
    out.append("user number ").append(std::to_string(a.number));
    switch (v) {
    case verdict::keep:
        out.append(" is the user of that real name; maintenance keeps it");
        break;
    case verdict::beyond_list:
        out.append(" lies beyond the user list (").append(std::to_string(users_)).append(" users)");
        break;
    case verdict::not_a_user:
        out.append(" is no user of the list");
        break;
    case verdict::name_changed:
        out.append(": real name \"")
            .append(gettext(a.name))
            .append("\" is not the user's \"")
            .append(gettext(user_.realname))
            .append("\"");
        break;
    case verdict::deleted:
        break;
    }
}

std::string answer_judge::fault_reason(const std::string& path) const {
    switch (fault_) {
    case list_fault::none:
        break;
    case list_fault::no_list:
        return "User List not found (" + path + ")";
    case list_fault::bad_reclen:
        return std::string(bbs_.config_name()) + " gives a user record length of " +
               std::to_string(userlist_reclen(bbs_)) + ", not 1 to 1024";
    case list_fault::busy:
        return "User List is busy";
    case list_fault::unreadable:
        return "Can't open " + path + " (" + std::strerror(why_.err) + ")";
    case list_fault::ragged:
        return path + " is " + std::to_string(length_) + " bytes, not a whole number of " +
               std::to_string(userlist_reclen(bbs_)) + "-byte records";
    case list_fault::no_user:
        return path + " holds no user";
    case list_fault::user_unread:
        return "Can't read user #" + std::to_string(user_number_) + " from " + path;
    }
    return "";
}
