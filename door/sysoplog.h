// The sysop log and short messages: lines added to the host's log of the day,
// and one-line messages to a user in SMW.DAT with the user's flag set.
#pragma once

#include "host/bbs.h"
#include "host/share.h"
#include "platform/clock.h"

#include <initializer_list>
#include <string_view>

// Each file here is opened for one append or one message and closed again;
// an open waits for a node that holds the file until `until`: about half a
// second with usual_wait().

// The day's log: sl1_add adds the line s; sl1_name names the log from the
// date MM/DD/YY in s (YYMMDD.LOG in the general-files directory, or under
// cpath when no such file exists yet; YYMMDD.log, as the host names it, when
// the configuration came from a 5.x host's config.json). The log is opened
// for each line only.
// Its path is kept in bbs.log.
inline constexpr int sl1_add = 0, sl1_name = 2;
void sl1(bbs_paths& bbs, int cmd, std::string_view s);
// Adds "   " and s as one line of the log.
void sysoplog(const bbs_paths& bbs, std::string_view s);
// Adds several lines, each indented as sysoplog does, in one locked append:
// no other node's line comes between them. True when they were written.
bool sysoplog(const bbs_paths& bbs, std::initializer_list<std::string_view> lines, deadline until);

// How a short message went: sent; not_sent, for user 0 or 65535, a user
// that was not read or is marked inactive, or SMW.DAT that could not be
// opened or written (the local console has been told why); no_list, no
// USER.LST at either path; no_smw, no SMW.DAT at either path (it is never
// created); bad_reclen, a user record length outside 1 to 1024.
enum class ssm_sent { sent, not_sent, no_list, no_smw, bad_reclen };

// Sends the short message s (at most 80 characters) to user un of system
// sy through SMW.DAT and sets the user's message-waiting bit. For no_list
// and no_smw, *where (when given) names the path tried.
ssm_sent ssm(const bbs_paths& bbs, unsigned un, unsigned sy, std::string_view s, sh_result* where,
             deadline until);
// Several short messages to one user, under one lock of SMW.DAT: in
// consecutive slots, written and flushed together, and the user's bit set
// once, after all of them are on the disk (a host that sees the bit finds
// every message). Told as for one.
ssm_sent ssm(const bbs_paths& bbs, unsigned un, unsigned sy,
             std::initializer_list<std::string_view> messages, sh_result* where, deadline until);
