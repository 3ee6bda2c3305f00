// Answer-file maintenance: answers whose user is gone from the user list, or
// whose user's real name has changed, are dropped, and the file is rewritten
// with the live records only.
//
// The answer file stays locked from the first read until the new file has
// replaced it, so an interview on another node waits (and then appends to
// the new file) instead of appending to a file about to be replaced. The new
// file is complete and on the disk before one rename puts it in place: a
// crash at any moment leaves the old file or the new one, whole.
#include "nuxainfo/nuxainfo.h"

#include "platform/dosfile.h"

#include <vector>

namespace {

long record_offset(long n) {
    return n * nuxa_size;
}

void say(int colour, const std::string& text) {
    prt(colour, 0, colour == 4 ? 1 : 0, text);
    nl(1);
}

// First pass: judges every answer and marks each of a user who is gone or
// renamed as deleted, in its own place. The marks are written only once
// every answer has been judged: when the user list stays locked past the
// retries, no answer can be judged, and the pass returns false with the
// file untouched.
bool mark(int clientfile, long records) {
    std::vector<long> drops;
    for (long clientnum = 0; clientnum < records; ++clientnum) {
        sh_lseek(clientfile, record_offset(clientnum), 0);
        if (sh_read(clientfile, &nuxa, sizeof nuxa) != nuxa_size) break;
        if (nuxa.number == 0) continue;
        int users = number_userrecs();
        if (userlist_busy()) return false;
        // A negative number names no user either: as a user number it lies
        // beyond the list, and the name check would only compare it with
        // whatever user was read last.
        bool drop = nuxa.number < 0 || nuxa.number > users;
        if (!drop) {
            read_user(static_cast<std::uint16_t>(nuxa.number), &thisuser);
            if (userlist_busy()) return false;
            say(13, std::string("Checking ") +
                        nam(&thisuser, static_cast<std::uint16_t>(nuxa.number)) + "...");
            drop = gettext(thisuser.realname) != gettext(nuxa.name);
        }
        if (drop) drops.push_back(clientnum);
    }
    // The rest of a dropped record stays as it is: only its number becomes 0.
    const i16 deleted{};
    for (long clientnum : drops) {
        sh_lseek(clientfile,
                 record_offset(clientnum) + static_cast<long>(offsetof(nuxarec, number)), 0);
        sh_write(clientfile, &deleted, sizeof deleted);
    }
    return true;
}

// Second pass: the live records into the scratch file, written in bursts,
// then onto the disk.
constexpr size_t burst = 64 * 1024;

bool copy_live(int clientfile, int tempfile, long records) {
    std::vector<char> out;
    out.reserve(burst);
    bool ok = sh_lseek(clientfile, 0, 0) == 0;
    auto flush = [&] {
        if (!out.empty())
            ok = ok && sh_write(tempfile, out.data(), static_cast<unsigned>(out.size())) ==
                           static_cast<long>(out.size());
        out.clear();
    };
    for (long i = 0; ok && i < records; ++i) {
        if (sh_read(clientfile, &nuxa, sizeof nuxa) != nuxa_size) {
            ok = false;
            break;
        }
        if (nuxa.number == 0) continue;
        const char* p = reinterpret_cast<const char*>(&nuxa);
        out.insert(out.end(), p, p + sizeof nuxa);
        if (out.size() >= burst) flush();
    }
    flush();
    return ok && dos_commit(tempfile) == 0;
}

} // namespace

void maintenance() {
    std::string path = host_path(gettext(syscfg.datadir), "NUXADATA.DAT", false);
    int clientfile = sh_open(path, dos_rdwr | dos_creat | dos_binary, dos_iread | dos_iwrite);
    if (clientfile < 0) {
        say(4, "Can't open " + path + ", Maintenance stopped!");
        return;
    }
    prt(10, 0, 0, "Running NUXAINFO Maintenance.......");
    nl(2);

    long length = filelength(clientfile);
    long records = length / nuxa_size;
    if (!mark(clientfile, records)) {
        say(4, "User List is busy, Maintenance stopped!");
        sh_close(clientfile);
        return;
    }
    if (long tail = length % nuxa_size; tail != 0)
        say(14, "Left out " + std::to_string(tail) + " bytes of a partial record at the end.");

    std::string temp = path.substr(0, path.size() - 12) + "TEMPDATA.DAT";
    int tempfile =
        sh_open(temp, dos_rdwr | dos_creat | dos_trunc | dos_binary, dos_iread | dos_iwrite);
    bool copied = tempfile >= 0 && copy_live(clientfile, tempfile, records);
    bool replaced = copied && dos_rename(temp, path) == 0;
    sh_close(tempfile);
    sh_close(clientfile);
    if (!copied) {
        say(4, "Can't write " + temp + ", " + path + " left as it was!");
        return;
    }
    if (!replaced) {
        say(4, "Can't replace " + path + ", the new records are kept in " + temp + "!");
        return;
    }
    nl(1);
    prt(11, 0, 0, "NUXAINFO Maintenance complete...");
    nl(2);
}
