/* The floor of nuxaexport --check, --csv and --json: only the work those
 * cannot avoid, to time the tool against. The same files read under the
 * same read locks (CONFIG.DAT; the answer file a block of 1 MiB at a time,
 * whole records into a page-aligned buffer, each block under its own open
 * and lock, checked against the path; the user list a block of 1 MiB at a
 * time, each once, when first needed), CP437 turned into UTF-8 by tables
 * built with iconv, used only for the bytes that are not written as they
 * stand (a run of such plain bytes is copied whole), and the same bytes
 * written, 64 KiB at a time. Nothing else: no options, no DOS
 * name search (the BBS directory holds its files under lower-case names, as
 * bench/export_fixture writes them) and no messages but a failure.
 *
 *   floor_export check|csv|json BBSDIR > out   (then: cmp out <nuxaexport's>)
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Offsets in the host's and the door's records. */
enum {
    config_size = 5660,
    config_datadir = 204,
    config_datadir_size = 81,
    config_userreclen = 5313,
    rec_size = 364,
    block_bytes = 1 << 20,
    block_records = block_bytes / rec_size,
    /* With rec_size 364 an answer block holds 2880 records (1048320 bytes). The 1024 users of a
       user block fit the 1 MiB buffer in load_users as long as a user record is at most 1024
       bytes. */
    users_per_block = block_bytes / 1024,
    realname_at = 31,
    realname_size = 21,
};

struct field {
    const char* name;
    int at, size; /* size 1: a one-letter answer; size 0: a number */
};
/* The order here is the order of CSV columns and JSON keys, so it must agree with the header line
   main writes. check_row also picks the real name and the user number by position, as fields[2]
   and fields[3]. "record" has no bytes of its own: its value is the record's index. */
static const struct field fields[] = {
    {"record", 0, 0},       {"alias", 0, 31},   {"name", 31, 21},    {"number", 52, 0},
    {"occupation", 54, 31}, {"sysop", 85, 1},   {"bbsname", 86, 31}, {"bbsphone", 117, 13},
    {"law", 130, 1},        {"nuxa1", 131, 77}, {"nuxa2", 208, 77},  {"nuxa3", 285, 77},
    {"sl", 362, 0},         {"dsl", 363, 0},
};
enum { nfields = sizeof fields / sizeof fields[0] };

static void die(const char* what) {
    perror(what);
    exit(2);
}

/* ---- Output -------------------------------------------------------------- */

static char out[1 << 16];
static size_t used;

/* write may take less than it was given, so the rest is offered again until the buffer is empty. */
static void drain(void) {
    size_t done = 0;
    while (done < used) {
        ssize_t w = write(1, out + done, used - done);
        if (w < 0) die("standard output");
        done += (size_t)w;
    }
    used = 0;
}
/* A piece is never split: when it does not fit, the buffer is emptied first and the piece goes in
   whole. It must therefore be no longer than the 64 KiB buffer. */
static inline void put(const char* s, size_t n) {
    if (used + n > sizeof out) drain();
    memcpy(out + used, s, n);
    used += n;
}
static inline void puts_(const char* s) {
    put(s, strlen(s));
}
static inline void putc_(char c) {
    if (used == sizeof out) drain();
    out[used++] = c;
}
/* Digits are made from the last to the first, backwards from the end of b. The sign is removed in
   unsigned arithmetic, so even the lowest long has a magnitude; the do loop gives zero its one
   digit. */
static void number(long n) {
    char b[24], *e = b + sizeof b, *p = e;
    unsigned long u = n < 0 ? 0UL - (unsigned long)n : (unsigned long)n;
    do *--p = (char)('0' + u % 10);
    while (u /= 10);
    if (n < 0) *--p = '-';
    put(p, (size_t)(e - p));
}

/* ---- CP437 as UTF-8, byte by byte ---------------------------------------- */

/* One DOS byte as written: at most 6 bytes, copied 8 at a time. */
struct glyph {
    /* Seven bytes and the length make 8, so the fixed copy in text() reads exactly one glyph. It
       carries the length byte along, which the next output overwrites. */
    char s[7];
    unsigned char n;
};
/* utf8 is for CSV fields without quotes, quoted for those within them, json for JSON strings, and
   shown for names inside the messages of check. All are indexed by the DOS byte. */
static struct glyph utf8[256], quoted[256], json[256], shown[256];
/* Per table, whether a byte is written as it stands. */
static unsigned char plain_utf8[256], plain_quoted[256], plain_json[256], plain_shown[256];
static unsigned char needs_quotes[256];

/* Appends to what the glyph already holds, without a bounds check; the callers keep the total
   within the 7 bytes of s. */
static void add(struct glyph* g, const char* s, size_t n) {
    memcpy(g->s + g->n, s, n);
    g->n = (unsigned char)(g->n + n);
}

static const char* const control_glyph[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                              "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                              "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

/* Each DOS byte is converted once, then every byte of its UTF-8 form passes through the rules of
   each table. Bytes from 0x80 up match no rule and are added unchanged: 0x84 becomes C3 A4 in all
   four. A quote stays one byte in utf8 and becomes two in quoted and json. Must run before any row
   is written. */
static void tables(void) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == (iconv_t)-1) die("iconv");
    for (int b = 0; b < 256; ++b) {
        char in = (char)b, o[8], *ip = &in, *op = o;
        size_t il = 1, ol = sizeof o;
        /* Puts the converter back in its starting state, so that no byte depends on the one before
           it. */
        iconv(cd, NULL, NULL, NULL, NULL);
        if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) {
            /* A byte the converter refuses is written as U+FFFD, the replacement character. */
            memcpy(o, "\xEF\xBF\xBD", 3);
            op = o + 3;
        }
        add(&utf8[b], o, (size_t)(op - o));
        for (char* p = o; p < op; ++p) {
            unsigned char x = (unsigned char)*p;
            add(&quoted[b], x == '"' ? "\"\"" : p, x == '"' ? 2 : 1);
            /* These four would end a CSV field or row early, or be misread, if the field stood
               without quotes. */
            if (x == ',' || x == '"' || x == '\r' || x == '\n') needs_quotes[b] = 1;
            const char* e = NULL;
            char u[8];
            switch (x) {
            case '"':
                e = "\\\"";
                break;
            case '\\':
                e = "\\\\";
                break;
            case '\b':
                e = "\\b";
                break;
            case '\t':
                e = "\\t";
                break;
            case '\n':
                e = "\\n";
                break;
            case '\f':
                e = "\\f";
                break;
            case '\r':
                e = "\\r";
                break;
            default:
                if (x < 0x20) {
                    snprintf(u, sizeof u, "\\u%04x", x);
                    e = u;
                }
            }
            if (e)
                add(&json[b], e, strlen(e));
            else
                add(&json[b], p, 1);
            /* A control byte in a name is shown as its DOS picture, so a line break inside a name
               cannot break a message in two: 0x07 becomes a bullet. */
            if (x < 32)
                add(&shown[b], control_glyph[x], strlen(control_glyph[x]));
            else if (x == 127)
                add(&shown[b], "⌂", strlen("⌂"));
            else
                add(&shown[b], p, 1);
        }
    }
    iconv_close(cd);
    for (int b = 0; b < 256; ++b) {
        /* Plain means one byte out, equal to the byte in. A quote is plain in utf8 but not in
           quoted or json, so the same text may be cut into different runs by different tables. */
        plain_utf8[b] = utf8[b].n == 1 && (unsigned char)utf8[b].s[0] == b;
        plain_quoted[b] = quoted[b].n == 1 && (unsigned char)quoted[b].s[0] == b;
        plain_json[b] = json[b].n == 1 && (unsigned char)json[b].s[0] == b;
        plain_shown[b] = shown[b].n == 1 && (unsigned char)shown[b].s[0] == b;
    }
}

/* Room for 8 bytes per input byte is made at the start, so the loop needs no checks; n * 8 must
   fit the buffer, and the longest field, 77 bytes, asks for 616. For "caf" and 0x82 the run of
   three is copied at once, then the glyph C3 A9 moves p on by two. */
static inline void text(const unsigned char* s, size_t n, const struct glyph* t,
                        const unsigned char* plain) {
    if (used + n * 8 > sizeof out) drain();
    char* p = out + used;
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && plain[s[run]]) ++run;
        memcpy(p, s + i, run - i);
        p += run - i;
        /* The run reached the end of the text, so there is no byte at s[run] to look up. */
        if (run == n) break;
        memcpy(p, &t[s[run]], 8);
        p += t[s[run]].n;
        i = run + 1;
    }
    used = (size_t)(p - out);
}

/* ---- Files under the read lock ------------------------------------------- */

/* Opens path and takes its whole-file read lock, as a reader of the door's
 * files does; the file's identity into *st. */
static int open_locked(const char* path, struct stat* st) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(path);
    struct flock l = {.l_type = F_RDLCK, .l_whence = SEEK_SET};
    /* Waits until no writer holds the file. The lock belongs to this open file, so closing fd lets
       it go, and closing another descriptor of the same file does not. */
    if (fcntl(fd, F_OFD_SETLKW, &l) != 0) die(path);
    /* Taken after the lock, so the size is not one that a writer under the lock is still changing. */
    if (fstat(fd, st) != 0) die(path);
    return fd;
}

/* Continues after short reads. An end of file before n bytes is a failure, so a caller never goes
   on with a partly filled buffer. */
static void read_at(int fd, void* buf, size_t n, off_t at, const char* path) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (char*)buf + got, n - got, at + (off_t)got);
        if (r <= 0) die(path);
        got += (size_t)r;
    }
}

static char answers[4096], userlist[4096];
/* Measured once, at the first open, and kept for the whole run: records added behind them later
   are not read. */
static long records, length;
static dev_t answers_dev;
static ino_t answers_ino;
/* One buffer for all blocks: a row pointer into it holds only until the next read_block. */
static unsigned char block[block_records * rec_size] __attribute__((aligned(4096)));

/* Records first to first + n - 1 into block, under an open and a lock of
 * their own, the file at the path still the one first opened. */
static void read_block(long first, long n) {
    struct stat st, at;
    int fd = open_locked(answers, &st);
    /* The file may be replaced by a rename while the lock is waited for; the lock would then be on
       a file that the path no longer names. */
    if (stat(answers, &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) die(answers);
    /* Block 0 must be read first, as it sets the identity the later blocks are held to. Without
       that, one export could mix records of two different files. */
    if (first == 0) {
        answers_dev = st.st_dev;
        answers_ino = st.st_ino;
    } else if (st.st_dev != answers_dev || st.st_ino != answers_ino) {
        die(answers);
    }
    read_at(fd, block, (size_t)(n * rec_size), (off_t)(first * rec_size), answers);
    close(fd);
}

/* ---- The user list ------------------------------------------------------- */

static long reclen, users;
/* User u is at index u - 1, here and in there. loaded counts by user block instead and says that a
   block was tried, while there says that a user's record was really read. */
static char (*names)[realname_size];
static unsigned char *there, *loaded;

/* Reads the users from first on, up to a full block or the last user a 16-bit number can name.
   With 1500 users, first = 1025 gives n = 476. */
static void load_users(unsigned first) {
    struct stat st;
    unsigned named = users < 0 ? 0 : users > 65535 ? 65535 : (unsigned)users;
    unsigned n = named - first + 1 < users_per_block ? named - first + 1 : users_per_block;
    int fd = open_locked(userlist, &st);
    /* The list is measured again under this lock, as it may have become shorter since main counted
       it. Users now past its end keep there at 0 and are reported as no user. */
    long now = st.st_size / reclen - 1;
    if ((long)first > now) {
        close(fd);
        return;
    }
    if ((long)(first + n - 1) > now) n = (unsigned)(now - first + 1);
    static unsigned char buf[block_bytes] __attribute__((aligned(4096)));
    /* Record 0 of the list is no user, so user number first lies at first * reclen without
       subtracting one. */
    read_at(fd, buf, (size_t)n * (size_t)reclen, (off_t)first * reclen, userlist);
    close(fd);
    for (unsigned k = 0; k < n; ++k) {
        char* name = names[first + k - 1];
        memcpy(name, buf + (size_t)k * (size_t)reclen + realname_at, realname_size);
        /* Ends the name at 20 characters at most, so strlen in check_row stays inside the entry. */
        name[realname_size - 1] = 0;
        there[first + k - 1] = 1;
    }
}

/* ---- The three jobs ------------------------------------------------------ */

static size_t field_len(const unsigned char* r, const struct field* f) {
    if (f->size == 1) return r[f->at] != 0;
    const unsigned char* z = memchr(r + f->at, 0, (size_t)f->size);
    return z ? (size_t)(z - (r + f->at)) : (size_t)f->size;
}
static long field_number(const unsigned char* r, const struct field* f, long index) {
    if (f->at == 0) return index;
    /* Low byte first and signed: the bytes FF FF give -1. */
    if (f->at == 52) return (int16_t)(r[52] | r[53] << 8);
    return r[f->at];
}

static void csv_row(long index, const unsigned char* r) {
    for (int c = 0; c < nfields; ++c) {
        const struct field* f = &fields[c];
        if (c) putc_(',');
        if (f->size == 0) {
            number(field_number(r, f, index));
            continue;
        }
        const unsigned char* s = r + f->at;
        size_t n = field_len(r, f);
        int q = 0;
        /* The whole field is looked at first, because the opening quote has to go out before the
           text. Then say "hi" to all is written as "say ""hi"" to all". */
        for (size_t i = 0; i < n; ++i) q |= needs_quotes[s[i]];
        if (q) putc_('"');
        text(s, n, q ? quoted : utf8, q ? plain_quoted : plain_utf8);
        if (q) putc_('"');
    }
    put("\r\n", 2);
}

/* Each field's key, with what goes before it. */
static char keys[nfields][32];
static size_t key_len[nfields];

/* The separator goes before each record but the first, so no comma is left after the last one;
   main closes the list. */
static void json_row(long index, const unsigned char* r, int first) {
    if (first)
        puts_("[\n  {\n");
    else
        puts_(",\n  {\n");
    for (int c = 0; c < nfields; ++c) {
        const struct field* f = &fields[c];
        put(keys[c], key_len[c]);
        if (f->size == 0) {
            number(field_number(r, f, index));
        } else {
            putc_('"');
            text(r + f->at, field_len(r, f), json, plain_json);
            putc_('"');
        }
    }
    puts_("\n  }");
}

static int found;
static void record_head(long i) {
    found = 1;
    puts_("record ");
    number(i);
}

/* Each text without an end gets its own finding, but the reasons for dropping a record exclude
   each other, and the first that applies returns. Prints nothing for a record that is in order. */
static void check_row(long i, const unsigned char* r) {
    for (int c = 1; c < nfields; ++c) {
        const struct field* f = &fields[c];
        if (f->size < 2 || memchr(r + f->at, 0, (size_t)f->size)) continue;
        record_head(i);
        puts_(": ");
        puts_(f->name);
        puts_(" is not terminated inside its ");
        number(f->size);
        puts_(" bytes\n");
    }
    long num = field_number(r, &fields[3], i);
    /* The comparison is signed, so a negative number passes here and is judged below as its
       unsigned value: -1 becomes 65535, a user only if the list is that long. The messages still
       print it signed. */
    if (num > users) {
        record_head(i);
        puts_(": user number ");
        number(num);
        puts_(" lies beyond the user list (");
        number(users);
        puts_(" users); maintenance drops it\n");
        return;
    }
    unsigned un = (uint16_t)num;
    unsigned named = users < 0 ? 0 : users > 65535 ? 65535 : (unsigned)users;
    int present = 0;
    if (un != 0 && un <= named) {
        unsigned k = (un - 1) / users_per_block;
        if (!loaded[k]) {
            /* Set before the load, so a block the list no longer reaches is not opened again for
               each record. User 1025 gives k = 1, and the load starts at 1025. */
            loaded[k] = 1;
            load_users(k * users_per_block + 1);
        }
        present = there[un - 1];
    }
    if (!present) {
        record_head(i);
        puts_(": user number ");
        number(num);
        puts_(" is no user of the list; maintenance drops it\n");
        return;
    }
    const char* real = names[un - 1];
    size_t rn = strlen(real), nn = field_len(r, &fields[2]);
    /* Length and bytes must both agree, case included. A record's name that fills all 21 bytes
       cannot match, as the user's is cut at 20. */
    if (rn == nn && memcmp(real, r + 31, nn) == 0) return;
    record_head(i);
    puts_(": user number ");
    number(num);
    puts_(": real name \"");
    text(r + 31, nn, shown, plain_shown);
    puts_("\" is not the user's \"");
    text((const unsigned char*)real, rn, shown, plain_shown);
    puts_("\"; maintenance drops it\n");
}

static void lower_path(char* dst, size_t size, const char* dir, const char* dos, const char* file) {
    snprintf(dst, size, "%s/%s%s", dir, dos, file);
    for (char* p = dst + strlen(dir); *p; ++p) *p = *p == '\\' ? '/' : (char)tolower(*p);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_export check|csv|json BBSDIR\n");
        return 2;
    }
    const char* mode = argv[1];
    tables();
    /* Every key after the first carries the comma and line end of the field before it, so json_row
       needs no test per field. */
    for (int c = 0; c < nfields; ++c)
        key_len[c] = (size_t)snprintf(keys[c], sizeof keys[c], "%s    \"%s\": ", c ? ",\n" : "",
                                      fields[c].name);

    /* CONFIG.DAT for the data directory and the user record length. */
    char path[4096];
    snprintf(path, sizeof path, "%s/config.dat", argv[2]);
    struct stat st;
    unsigned char config[config_size];
    int fd = open_locked(path, &st);
    read_at(fd, config, sizeof config, 0, path);
    close(fd);
    /* The extra byte stays zero and ends a directory name that fills all 81 bytes. */
    char datadir[config_datadir_size + 1] = {0};
    memcpy(datadir, config + config_datadir, config_datadir_size);
    reclen = (int16_t)(config[config_userreclen] | config[config_userreclen + 1] << 8);
    lower_path(answers, sizeof answers, argv[2], datadir, "NUXADATA.DAT");
    lower_path(userlist, sizeof userlist, argv[2], datadir, "USER.LST");

    /* The first open measures the answer file. */
    fd = open_locked(answers, &st);
    close(fd);
    length = st.st_size;
    /* The division leaves out a partial record at the end: 1000 bytes are 2 records and 272 bytes
       over, which only check reports. */
    records = length / rec_size;

    int check = strcmp(mode, "check") == 0, csv = strcmp(mode, "csv") == 0;
    unsigned char* live = NULL;
    long first_from_999 = -1;
    if (check) {
        fd = open_locked(userlist, &st);
        close(fd);
        /* One less than the records in the file, as record 0 is no user. */
        users = st.st_size / reclen - 1;
        unsigned named = users < 0 ? 0 : users > 65535 ? 65535 : (unsigned)users;
        names = calloc(named + 1, realname_size);
        there = calloc(named + 1, 1);
        loaded = calloc(named / users_per_block + 2, 1);
        /* One bit per record from 1000 on. With 1000 records or fewer it stays NULL, and the loop
           over the runs below does not touch it. */
        if (records > 1000) live = calloc((size_t)(records - 1000) / 8 + 1, 1);
    } else if (csv) {
        puts_("record,alias,name,number,occupation,sysop,bbsname,bbsphone,law,nuxa1,nuxa2,nuxa3,"
              "sl,dsl\r\n");
    }
    int first = 1;
    for (long b = 0; b < records; b += block_records) {
        long n = records - b < block_records ? records - b : block_records;
        read_block(b, n);
        for (long k = 0; k < n; ++k) {
            const unsigned char* r = block + k * rec_size;
            long i = b + k;
            /* A record with number 0 is left out of all three outputs but keeps its place, so the
               indexes of the later ones do not shift. */
            if (r[52] == 0 && r[53] == 0) continue;
            if (check) {
                if (i >= 999 && first_from_999 < 0) first_from_999 = i;
                if (i >= 1000) live[(i - 1000) / 8] |= (unsigned char)(1 << ((i - 1000) % 8));
                check_row(i, r);
            } else if (csv) {
                csv_row(i, r);
            } else {
                json_row(i, r, first);
                first = 0;
            }
        }
    }
    if (check) {
        if (length % rec_size) {
            found = 1;
            puts_("partial record of ");
            number(length % rec_size);
            puts_(" bytes at byte ");
            number(length - length % rec_size);
            puts_("; the reader does not show it and maintenance leaves it out\n");
        }
        long a = -1, e = -1;
        /* Joins neighbouring records into runs a to e, leaving out the first live one from 999 on
           and the last record of the file. The step at i == records only writes a run still open.
           With 999, 1000, 1001 and 1004 live among 1010 records, it reports 1000 to 1001 when it
           meets 1004, and 1004 at the end. */
        for (long i = 1000; i <= records; ++i) {
            int l = i < records && (live[(i - 1000) / 8] >> ((i - 1000) % 8) & 1) &&
                    i != first_from_999 && i != records - 1;
            if (l && a >= 0 && i == e + 1) {
                e = i;
                continue;
            }
            if (a >= 0 && (l || i == records)) {
                found = 1;
                if (a == e) {
                    puts_("record ");
                    number(a);
                    puts_(": the reader's Retrieve takes at most 3 digits and cannot reach it; "
                          "page with N and P\n");
                } else {
                    puts_("records ");
                    number(a);
                    puts_(" to ");
                    number(e);
                    puts_(": the reader's Retrieve takes at most 3 digits and cannot reach them; "
                          "page with N and P\n");
                }
                a = -1;
            }
            if (l) a = e = i;
        }
    } else if (!csv) {
        /* first is still 1 when no record was written, and the list is then opened and closed
           here. */
        puts_(first ? "[]\n" : "\n]\n");
    }
    /* The bytes still in out would be lost at exit, as stdio knows nothing of this buffer. */
    drain();
    /* Findings give status 1 and failures 2, through die; an export without failure gives 0. */
    return check && found;
}
