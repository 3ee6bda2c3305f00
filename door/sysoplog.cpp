// The sysop log and short messages: lines added to the host's log of the day,
// and one-line messages to a user in SMW.DAT with the user's flag set.
#include "door/sysoplog.h"

#include "door/shio.h"

#include "host/hostconfig.h"
#include "host/text.h"
#include "host/userlist.h"
#include "platform/blocks.h"
#include "platform/dosfile.h"
#include "platform/printer.h"
#include "platform/replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t line_buffer = 180; // a log line with its CR LF

// Puts the log back as it was before an append that failed: cut back to
// where the append began (the Ctrl-Z it overwrote written again), but only
// while the file still ends where this append left it. The host writes the
// log without our locks, and a line it added meanwhile must stay.
void cut_back(int h, long length, long at, long put) {
    long now = 0;
    if (dos_size(h, &now) != 0 || now != std::max(length, at + put)) return;
    if (dos_chsize(h, at) != 0) return;
    if (at < length) {
        const char ctrl_z = 26;
        dos_write_at(h, &ctrl_z, 1, at);
    }
    dos_flush(h);
}

// Adds lines in one append. The log is opened for this append only, so the
// host and the other nodes can write to it between our entries, never inside
// one. A Ctrl-Z that ends the file is overwritten; a log whose last line has
// no line end (an append cut short elsewhere) gets one first, so no entry is
// glued onto another. Written means flushed to the disk; an append that
// fails is cut back, so no half line stays. A close that fails after a good
// flush is told, and the lines count as written. The printer gets its copy
// after the log is closed again, so a slow printer never holds the log.
bool add_lines(const bbs_paths& bbs, const std::vector<std::string_view>& lines, deadline until) {
    const std::string& log_path = bbs.log;
    std::string text;
    for (std::string_view s : lines) {
        text += s.substr(0, line_buffer - 3);
        text += "\r\n";
    }
    bool written = false;
    {
        // A log that is there is opened as it is. A missing one is created
        // exclusively first, under the umask as the open would, so that this
        // run knows it made it and flushes its name with the lines.
        sh_result opened;
        const unsigned bits = dos_rdwr | dos_binary;
        dos_handle slf(sh_open(log_path, bits, dos_iread | dos_iwrite, &opened, until));
        bool made = false;
        if (!slf && opened.what == sh_outcome::missing) {
            made = create_new(log_path, under_umask(0666)).made == 1;
            slf = dos_handle(
                sh_open(log_path, bits | dos_creat, dos_iread | dos_iwrite, &opened, until));
        }
        if (!slf) {
            // What each line's positioning, end test and write show on no file.
            for (size_t i = 0; i < lines.size(); ++i) {
                char last;
                sh_lseek(-1, -1, seek_end);
                sh_read(-1, &last, 1);
                sh_write(-1, text.data(), 0);
            }
            host_file_error(opened);
        } else {
            long length = 0;
            sh_step step = sh_step::length;
            int e = dos_size(slf.get(), &length);
            long at = length;
            std::string put_text = text;
            if (e == 0 && length > 0) {
                char tail[2] = {};
                long got = 0;
                long from = std::max(0L, length - 2);
                step = sh_step::read;
                e = dos_read_at(slf.get(), tail, static_cast<size_t>(length - from), from, &got);
                if (e == 0 && got == length - from) {
                    char last = tail[got - 1];
                    if (last == 26) {
                        at = length - 1;
                        last = got == 2 ? tail[0] : '\n'; // a lone Ctrl-Z: an empty log
                    }
                    if (last != '\n') put_text = "\r\n" + text;
                }
            }
            long put = 0;
            if (e == 0) {
                step = sh_step::write;
                e = dos_write_at(slf.get(), put_text.data(), put_text.size(), at, &put);
            }
            if (e == 0) {
                step = sh_step::flush;
                e = dos_flush(slf.get());
            }
            // A new log's name goes with its lines: a failed flush of its
            // directory is a failed append; one that cannot be opened is told,
            // and the lines count as written.
            std::string failed = log_path;
            dir_flush_result named;
            if (e == 0 && made) {
                named = flush_directory(log_path, &failed);
                if (named.step == dir_flush::failed) {
                    step = sh_step::dirsync;
                    e = named.err;
                } else {
                    failed = log_path;
                }
            }
            if (e != 0 && step != sh_step::length && step != sh_step::read)
                cut_back(slf.get(), length, at, put);
            written = e == 0;
            if (!written) host_file_error(sh_failed(failed, step, e));
            if (named.step == dir_flush::not_opened)
                host_file_unflushed(sh_failed(log_path, sh_step::open, named.err));
            if (written) {
                int c = dos_close_checked(slf);
                if (c != 0) host_file_error(sh_failed(log_path, sh_step::close, c));
            }
        }
    }
    if (bbs.cfg.sysconfig & sysconfig_printlog) printer_write(text);
    return written;
}

bool slot_free(const shortmsgrec& m) {
    return m.tosys == 0 && m.touser == 0;
}

// The slot right after the last one in use in the open SMW.DAT, which is
// length bytes long: free slots
// at the end are reused from the lowest, free slots between used ones are
// left alone. The file is read backwards a block of slots at a time, so a
// long run of free slots at its end costs a read per block, not per slot. A
// slot that cannot be read whole (a read that fails or comes back short)
// counts as in use, so that a failed read never makes a message be written
// over another: the message then goes after it. `after` gets the slots from
// the one returned on, up to want of them, as far as the search read them,
// so that what the messages overwrite can be put back with no second read
// (a cut slot at the end of the file is never read by the search).
long next_free_slot(int h, long length, size_t want, std::vector<shortmsgrec>& after) {
    constexpr long per_read = 256; // about 21 KiB
    constexpr auto size = static_cast<long>(sizeof(shortmsgrec));
    after.clear();
    long end = length / size;
    // block holds the slots from first on; later the ones right after
    // them, read the turn before.
    block_of<shortmsgrec> block, later;
    auto found = [&](long slot, long first) {
        for (auto k = static_cast<size_t>(slot - first); after.size() < want; ++k) {
            if (k < block.size())
                after.push_back(block[k]);
            else if (k - block.size() < later.size())
                after.push_back(later[k - block.size()]);
            else
                break;
        }
        return slot;
    };
    while (end > 0) {
        long first = std::max(0L, end - per_read), n = end - first;
        block.resize(static_cast<size_t>(n));
        long got = -1;
        if (sh_lseek(h, first * size, seek_start) >= 0)
            got = sh_read(h, block.data(), static_cast<unsigned>(n * size));
        if (got != n * size) { // the last slot of the block is not known free
            block.clear();
            return found(end, end);
        }
        for (long i = n; i-- > 0;)
            if (!slot_free(block[static_cast<size_t>(i)])) return found(first + i + 1, first);
        later.swap(block);
        end = first;
    }
    block.clear();
    return found(0, 0);
}

} // namespace

void sl1(bbs_paths& bbs, int cmd, std::string_view s) {
    switch (cmd) {
    case sl1_add:
        add_lines(bbs, {s}, usual_wait());
        break;
    case sl1_name: {
        // MM/DD/YY names the file YYMMDD.LOG.
        char d[9] = {};
        if (!s.empty()) std::memcpy(d, s.data(), std::min(s.size(), sizeof d - 1));
        char name[] = {d[6], d[7], d[0], d[1], d[3], d[4], 0};
        // A damaged date must not make the name a path that climbs out of
        // the directory or names a drive: such characters become '_'.
        for (char& c : std::span(name, 6))
            if (c == '/' || c == '\\' || c == ':') c = '_';
        // A log not there yet gets its name in the host's case: a 5.x host
        // (configured by config.json) writes and shows only YYMMDD.log. One
        // that is there is found in any case (the exact name first).
        bool v5 = bbs.from == config_source::config_json;
        bbs.log = host_path(bbs, gettext(bbs.cfg.gfilesdir),
                            std::string(name) + (v5 ? ".log" : ".LOG"), false);
        break;
    }
    default:
        break;
    }
}

void sysoplog(const bbs_paths& bbs, std::string_view s) {
    sysoplog(bbs, {s}, usual_wait());
}

bool sysoplog(const bbs_paths& bbs, std::initializer_list<std::string_view> lines, deadline until) {
    std::vector<std::string> indented;
    for (std::string_view s : lines) indented.push_back("   " + std::string(s));
    return add_lines(bbs, std::vector<std::string_view>(indented.begin(), indented.end()), until);
}

ssm_sent ssm(const bbs_paths& bbs, unsigned un, unsigned sy, std::string_view s, sh_result* where,
             deadline until) {
    return ssm(bbs, un, sy, std::initializer_list<std::string_view>{s}, where, until);
}

ssm_sent ssm(const bbs_paths& bbs, unsigned un, unsigned sy,
             std::initializer_list<std::string_view> messages, sh_result* where, deadline until) {
    un &= 0xFFFF;
    if (un == 0 || un == 65535 || messages.size() == 0) return ssm_sent::not_sent;
    std::string_view datadir = gettext(bbs.cfg.datadir);
    bool found = false;
    std::string list = userlist_lookup(bbs, &found);
    if (!found) {
        if (where) *where = sh_missing(list);
        return ssm_sent::no_list;
    }
    userrec u{};
    sh_result why;
    user_read got = read_user(bbs, un, &u, &why, until);
    host_file_error(got, why);
    if (got == user_read::no_list && where) *where = why;
    if (got == user_read::no_list) return ssm_sent::no_list;
    if (got == user_read::bad_reclen) return ssm_sent::bad_reclen;
    if (got != user_read::ok || (u.inact & inact_deleted)) return ssm_sent::not_sent;
    std::string path = host_path(bbs, datadir, "SMW.DAT", false, &found);
    if (!found) {
        if (where) *where = sh_missing(path);
        return ssm_sent::no_smw;
    }
    {
        sh_result opened;
        dos_handle h(sh_open(path, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite,
                             &opened, until));
        if (!h) {
            host_file_error(opened);
            return ssm_sent::not_sent;
        }
        // The messages go into consecutive slots with one write, and are
        // flushed together.
        std::vector<shortmsgrec> slots(messages.size());
        auto m = slots.begin();
        for (std::string_view text : messages) {
            *m = shortmsgrec{};
            settext(m->message, text.substr(0, 80));
            m->tosys = static_cast<std::uint16_t>(sy);
            m->touser = static_cast<std::uint16_t>(un);
            ++m;
        }
        // The flag is set only for messages that are on the disk. A write
        // or flush that fails puts the slots back as they were, so that no
        // message stands that was told unsent; a close that fails after a
        // good flush is told, and the messages count as sent.
        long length = 0;
        sh_step step = sh_step::length;
        int e = dos_size(h.get(), &length);
        std::vector<shortmsgrec> overwritten;
        long slot = e == 0 ? next_free_slot(h.get(), length, slots.size(), overwritten) : 0;
        size_t len = slots.size() * sizeof(shortmsgrec);
        std::vector<char> before(len);
        auto kept = static_cast<long>(overwritten.size() * sizeof(shortmsgrec));
        if (kept > 0) std::memcpy(before.data(), overwritten.data(), static_cast<size_t>(kept));
        long at = slot * static_cast<long>(sizeof(shortmsgrec));
        if (e == 0 && at + kept < length && static_cast<size_t>(kept) < len) {
            // A cut slot at the end, which the search does not read.
            long more = 0;
            step = sh_step::read;
            e = dos_read_at(h.get(), before.data() + kept, len - static_cast<size_t>(kept),
                            at + kept, &more);
            kept += more;
        }
        if (e == 0) {
            step = sh_step::write;
            e = dos_write_at(h.get(), slots.data(), len, at);
        }
        if (e == 0) {
            step = sh_step::flush;
            e = dos_flush(h.get());
        }
        if (e != 0) {
            if (step == sh_step::write || step == sh_step::flush) {
                dos_write_at(h.get(), before.data(), static_cast<size_t>(kept), at);
                if (at + static_cast<long>(len) > length) dos_chsize(h.get(), length);
                dos_flush(h.get());
            }
            host_file_error(sh_failed(path, step, e));
            return ssm_sent::not_sent;
        }
        if (int c = dos_close_checked(h); c != 0)
            host_file_error(sh_failed(path, sh_step::close, c));
    }
    host_file_error(set_user_sysstatus(bbs, un, sysstatus_smw, nullptr, &why, until), why);
    return ssm_sent::sent;
}
