/* The floors of bench/run: for each job of the door, a program that does only
 * the work the job cannot avoid, to time the door against. The same host
 * files read under the same read locks, the same changes under the same
 * write locks, each flushed once, the moved-file check of the answer file
 * (a stat of its path after the lock), and the caller's bytes written at
 * the same points: before each key is read, one key at a time (a door must
 * leave the keys typed after its last one to the host). Nothing else: no
 * options, no DOS name search (the BBS directory holds its files under the
 * lower-case names tools/bbsdir writes, and NUXADATA.LCK as the door names
 * it), no messages but a failure, and only the dialogues bench/run types.
 * Block reads and writes are of whole records, as many as fit in 1 MiB,
 * into page-aligned buffers: what the machine does best, whatever the door
 * chose.
 * bench/run checks with cmp that each writes the door's very bytes, to the
 * caller, to the console and into every file.
 *
 *   floor interview CHAIN [LEVEL]    the interview; with LEVEL, the raise
 *   floor maint                      maintenance, as a nightly run starts it
 *   floor reader CHAIN               the reader's first screen, then Q
 *
 * Run in the BBS directory.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

/* Offsets in the host's records and in the door's answer record. */
enum {
    config_size = 5660,
    config_userreclen = 5313,
    status_size = 247,
    user_name = 0,
    user_realname = 31,
    user_dataphone = 72,
    user_inact = 576,
    user_sl = 584,
    user_dsl = 585,
    user_sysstatus = 800,
    smw_size = 85,
    rec_size = 364,
    rec_alias = 0,
    rec_name = 31,
    rec_number = 52,
    rec_occupation = 54,
    rec_sysop = 85,
    rec_bbsname = 86,
    rec_bbsphone = 117,
    rec_law = 130,
    rec_nuxa1 = 131,
    rec_nuxa2 = 208,
    rec_nuxa3 = 285,
    rec_sl = 362,
    rec_dsl = 363,
};

static void die(const char* what) {
    fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
    exit(9);
}

/* ---- Output: a queue per descriptor, sent when full, before a key is read
 * and at the end, as the door sends it. */

struct queue {
    int fd;
    size_t used;
    char bytes[1 << 16];
};
static struct queue caller = {1, 0, {0}}, console = {2, 0, {0}};

static void send(struct queue* q) {
    size_t done = 0;
    while (done < q->used) {
        ssize_t n = write(q->fd, q->bytes + done, q->used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) exit(2);
        done += (size_t)n;
    }
    q->used = 0;
}

static void put(struct queue* q, const char* s, size_t n) {
    while (n > 0) {
        if (q->used == sizeof q->bytes) send(q);
        size_t room = sizeof q->bytes - q->used, k = n < room ? n : room;
        memcpy(q->bytes + q->used, s, k);
        q->used += k;
        s += k;
        n -= k;
    }
}

static void out(const char* s) {
    put(&caller, s, strlen(s));
}

static void flush_all(void) {
    send(&caller);
    send(&console);
}

/* ---- Keys ---------------------------------------------------------------- */

static struct termios saved;
static int raw = 0;

static void raw_mode(void) {
    if (tcgetattr(0, &saved) != 0) return;
    struct termios t = saved;
    cfmakeraw(&t);
    if (tcsetattr(0, TCSANOW, &t) == 0) raw = 1;
}

static void finish(int status) {
    flush_all();
    if (raw) tcsetattr(0, TCSANOW, &saved);
    exit(status);
}

/* A key read ahead and not yet taken, or -1. */
static int pending = -1;

/* The next key; a line end (CR, or LF) is 13. */
static int key(void) {
    flush_all();
    if (pending >= 0) {
        int k = pending;
        pending = -1;
        return k;
    }
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c == '\n' ? 13 : c;
        if (n < 0 && errno == EINTR) continue;
        finish(2);
    }
}

static char upcase(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

static char downcase(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

/* A line of at most max characters, echoed in capitals, ended by a line end. */
static void field(char* s, int max) {
    int n = 0;
    for (;;) {
        int k = key();
        if (k == 13) break;
        if (k >= 32 && k != 127 && n < max) {
            char c = upcase((char)k);
            s[n++] = c;
            put(&caller, &c, 1);
        }
    }
    s[n] = 0;
    out("\r\n");
}

/* A key already waiting, or -1; it is then the next key() gives. */
static int waiting_key(void) {
    if (pending >= 0) return pending;
    struct pollfd p = {0, POLLIN, 0};
    unsigned char c;
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && read(0, &c, 1) == 1)
        pending = c == '\n' ? 13 : c;
    return pending;
}

/* A yes or no key, shown as the word and two line ends; a line end that
 * came with the key goes with it. */
static int yes_no(void) {
    int k;
    do k = upcase((char)key());
    while (k != 'Y' && k != 'N' && k != 13);
    if (k != 13 && waiting_key() == 13) pending = -1;
    out(k == 'Y' ? "Yes\r\n\r\n" : "No\r\n\r\n");
    return k == 'Y';
}

/* ---- Files ------------------------------------------------------------- */

static void lock(int fd, short type) {
    struct flock fl = {0};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0)
        if (errno != EINTR) die("lock");
}

static int open_locked(const char* path, int flags, short type) {
    int fd = open(path, flags | O_CLOEXEC | O_NOCTTY, 0660);
    if (fd < 0) die(path);
    lock(fd, type);
    return fd;
}

/* The answer file, locked, checked to be the file its name stands for. */
static int open_answers(const char* path, int flags, short type, struct stat* held) {
    for (;;) {
        int fd = open_locked(path, flags, type);
        struct stat named;
        if (fstat(fd, held) != 0) die(path);
        if (stat(path, &named) == 0 && named.st_ino == held->st_ino && named.st_dev == held->st_dev)
            return fd;
        close(fd);
    }
}

static void read_at(int fd, void* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, (char*)buf + done, n - done, at + (off_t)done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) die("read");
        done += (size_t)r;
    }
}

static void write_at(int fd, const void* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pwrite(fd, (const char*)buf + done, n - done, at + (off_t)done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) die("write");
        done += (size_t)r;
    }
}

static void read_host(const char* path, void* buf, size_t n) {
    int fd = open_locked(path, O_RDONLY, F_RDLCK);
    read_at(fd, buf, n, 0);
    close(fd);
}

static void commit_close(int fd) {
    if (fsync(fd) != 0) die("fsync");
    if (close(fd) != 0) die("close");
}

/* Records and users per block: as many as fit in 1 MiB. */
enum { block_bytes = 1 << 20, block_records = block_bytes / rec_size };
#define page_aligned __attribute__((aligned(4096)))

/* ---- What every run reads first --------------------------------------- */

static long reclen;
static char log_path[32];
static unsigned caller_number;
static char chain_alias[32];

static void chain_line(const char* text, int n, char* into, size_t size) {
    const char* p = text;
    for (int i = 1; i < n && p; ++i) {
        p = strchr(p, '\n');
        if (p) ++p;
    }
    size_t k = 0;
    while (p && p[k] && p[k] != '\r' && p[k] != '\n' && k + 1 < size) {
        into[k] = p[k];
        ++k;
    }
    into[k] = 0;
}

static void start_up(const char* chain) {
    static char config[config_size], status[status_size];
    read_host("config.dat", config, sizeof config);
    reclen = (int16_t)(unsigned char)config[config_userreclen] |
             (int16_t)((unsigned char)config[config_userreclen + 1] << 8);
    read_host("data/status.dat", status, sizeof status);
    /* MM/DD/YY names the day's log YYMMDD.LOG */
    snprintf(log_path, sizeof log_path, "gfiles/%c%c%c%c%c%c.log", status[6], status[7], status[0],
             status[1], status[3], status[4]);
    if (!chain) return;
    int fd = open_locked(chain, O_RDONLY, F_RDLCK);
    char text[4097];
    ssize_t n = read(fd, text, sizeof text - 1);
    if (n < 0) die(chain);
    text[n] = 0;
    close(fd);
    char line[82];
    chain_line(text, 1, line, sizeof line);
    caller_number = (unsigned)atoi(line);
    chain_line(text, 2, chain_alias, sizeof chain_alias);
}

/* "Name #n" as the door shows a user: each word's first capital kept, its
 * other capitals small. */
static void user_name_of(const char* name, unsigned un, char* into, size_t size) {
    size_t k = 0;
    int word_start = 1;
    for (const char* p = name; *p && k + 1 < size; ++p) {
        char c = *p;
        int upper = c >= 'A' && c <= 'Z';
        if (word_start) {
            into[k++] = c;
            if (upper) word_start = 0;
        } else if (upper) {
            into[k++] = downcase(c);
        } else {
            into[k++] = c;
            if (c >= 32 && c <= 47) word_start = 1;
        }
    }
    snprintf(into + k, size - k, " #%u", un & 0xFFFF);
}

static void text_of(char* to, const char* from, size_t size) {
    size_t k = 0;
    while (k + 1 < size && from[k]) {
        to[k] = from[k];
        ++k;
    }
}

static int is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

static int special(const char* s, size_t n, size_t p, const char* word, size_t len) {
    if (p + len > n) return 0;
    for (size_t i = 0; i < len; ++i)
        if (s[p + i] != word[i]) return 0;
    return p + len == n || s[p + len] == ' ' || s[p + len] == '-';
}

/* Words in capitals at their first letter, as the door keeps a BBS's name. */
static void proper(char* s, size_t size) {
    size_t n = strnlen(s, size);
    for (size_t i = 0; i < n; ++i) s[i] = downcase(s[i]);
    if (n == 0) return;
    s[0] = upcase(s[0]);
    for (size_t p = 1; p < n; ++p) {
        if (!((s[p] == ' ' || s[p] == '-') && p + 1 < n && is_lower(s[p + 1]))) continue;
        ++p;
        if (p + 1 < n && ((s[p] == 'm' && s[p + 1] == 'c') || (s[p] == 'o' && s[p + 1] == '\''))) {
            s[p] = upcase(s[p]);
            p += 2;
            if (p >= n) break;
            s[p] = upcase(s[p]);
        }
        if (special(s, n, p, "ibm", 3)) p += 2;
        if (special(s, n, p, "bbs", 3)) p += 2;
        if (special(s, n, p, "wwiv", 4)) p += 3;
        if (special(s, n, p, "pc-b", 4)) p += 3;
        if (special(s, n, p, "tag ", 2)) p += 2;
        s[p] = upcase(s[p]);
    }
}

/* ---- The interview ------------------------------------------------------ */

static void raise_level(int level, unsigned char* me, char* shown_name) {
    /* The caller's record read fresh and changed, the sysop's read to see
     * that a message can go to them, under one write lock. */
    static unsigned char sysop[1024];
    int fd = open_locked("data/user.lst", O_RDWR, F_WRLCK);
    read_at(fd, me, (size_t)reclen, (off_t)caller_number * reclen);
    read_at(fd, sysop, (size_t)reclen, reclen);
    if (strncasecmp((const char*)me + user_name, chain_alias, 31) != 0 || (sysop[user_inact] & 1))
        die("not the caller's record, or no sysop");
    me[user_sl] = me[user_sl] < level ? (unsigned char)level : me[user_sl];
    me[user_dsl] = me[user_dsl] < level ? (unsigned char)level : me[user_dsl];
    write_at(fd, me, (size_t)reclen, (off_t)caller_number * reclen);
    commit_close(fd);

    char line[100], both[200];
    user_name_of((const char*)me + user_name, caller_number, shown_name, 40);
    snprintf(line, sizeof line, "Nuxa Info raised %s's security level,", shown_name);
    const char* because = "because they are a Sysop";
    int n = snprintf(both, sizeof both, "   %s\r\n   %s\r\n", line, because);
    fd = open_locked(log_path, O_RDWR | O_CREAT, F_WRLCK);
    struct stat st;
    if (fstat(fd, &st) != 0) die(log_path);
    off_t at = st.st_size;
    if (at > 0) { /* a Ctrl-Z at the end is written over; a line without its end gets one */
        char tail[2];
        off_t from = at > 1 ? at - 2 : 0;
        read_at(fd, tail, (size_t)(at - from), from);
        if (tail[at - from - 1] == 26) --at;
    }
    write_at(fd, both, (size_t)n, at);
    commit_close(fd);

    /* Two messages behind the last slot in use, in one write. */
    fd = open_locked("data/smw.dat", O_RDWR, F_WRLCK);
    if (fstat(fd, &st) != 0) die("data/smw.dat");
    long slots = st.st_size / smw_size, slot = 0;
    unsigned char block[smw_size * 256];
    for (long end = slots; end > 0 && slot == 0;) {
        long first = end > 256 ? end - 256 : 0;
        read_at(fd, block, (size_t)((end - first) * smw_size), first * smw_size);
        for (long i = end - 1; i >= first; --i) {
            const unsigned char* m = block + (i - first) * smw_size;
            if (m[81] | m[82] | m[83] | m[84]) {
                slot = i + 1;
                break;
            }
        }
        end = first;
    }
    unsigned char msgs[2 * smw_size] = {0};
    memcpy(msgs, line, strlen(line));
    memcpy(msgs + smw_size, because, strlen(because));
    msgs[83] = msgs[smw_size + 83] = 1; /* to user 1 of system 0 */
    write_at(fd, msgs, sizeof msgs, slot * smw_size);
    commit_close(fd);

    fd = open_locked("data/user.lst", O_RDWR, F_WRLCK);
    read_at(fd, sysop, (size_t)reclen, reclen);
    if (!(sysop[user_sysstatus] & 0x20)) {
        sysop[user_sysstatus] |= 0x20;
        write_at(fd, sysop, (size_t)reclen, reclen);
        if (fsync(fd) != 0) die("fsync");
    }
    close(fd);
}

static int interview(const char* chain, int level) {
    start_up(chain);
    if (isatty(0)) raw_mode();
    static unsigned char me[1024];
    int fd = open_locked("data/user.lst", O_RDONLY, F_RDLCK);
    read_at(fd, me, (size_t)reclen, (off_t)caller_number * reclen);
    close(fd);
    if (faccessat(AT_FDCWD, "data/nuxadata.dat", W_OK, AT_EACCESS) != 0 ||
        faccessat(AT_FDCWD, "data", W_OK | X_OK, AT_EACCESS) != 0)
        die("data/nuxadata.dat");

    unsigned char rec[rec_size] = {0};
    text_of((char*)rec + rec_alias, (const char*)me + user_name, 31);
    text_of((char*)rec + rec_name, (const char*)me + user_realname, 21);
    rec[rec_number] = (unsigned char)(caller_number & 0xFF);
    rec[rec_number + 1] = (unsigned char)(caller_number >> 8);
    out("               New User Nuxa Info by Orvalis\r\n\r\n\r\n");
    out("Your Occupation\r\n:");
    field((char*)rec + rec_occupation, 30);
    out("\r\n\r\n");
    proper((char*)rec + rec_occupation, 31);
    rec[rec_sysop] = 'N';
    if (level) {
        out("Are you a Sysop of a BBS? ");
        if (yes_no()) {
            rec[rec_sysop] = 'Y';
            out("\r\n");
            char shown[40];
            raise_level(level, me, shown);
            out("Enter the name of your BBS\r\n:");
            field((char*)rec + rec_bbsname, 30);
            out("\r\n");
            char ask[64];
            snprintf(ask, sizeof ask, "Is your BBS Number %.12s? ",
                     (const char*)me + user_dataphone);
            out(ask);
            yes_no();
            text_of((char*)rec + rec_bbsphone, (const char*)me + user_dataphone, 13);
            out("\r\n");
        } else {
            out("\r\n");
        }
    }
    proper((char*)rec + rec_bbsname, 31);
    out("Are you associated with any law enforcement agency conducting\r\n"
        "an investigation of this BBS? ");
    rec[rec_law] = yes_no() ? 'Y' : 'N';
    out("\r\n");
    out("Any other information you wish to include (3 lines)\r\n:");
    field((char*)rec + rec_nuxa1, 77);
    if (strlen((char*)rec + rec_nuxa1) > 1) {
        out(":");
        field((char*)rec + rec_nuxa2, 77);
        if (strlen((char*)rec + rec_nuxa2) > 1) {
            out(":");
            field((char*)rec + rec_nuxa3, 77);
        }
    }
    rec[rec_sl] = me[user_sl];
    rec[rec_dsl] = me[user_dsl];
    flush_all();

    int writers = open_locked("data/NUXADATA.LCK", O_RDWR | O_CREAT, F_WRLCK);
    struct stat held, named;
    fd = open_answers("data/nuxadata.dat", O_RDWR, F_WRLCK, &held);
    write_at(fd, rec, sizeof rec, held.st_size / rec_size * rec_size);
    if (fsync(fd) != 0) die("fsync");
    if (stat("data/nuxadata.dat", &named) != 0 || named.st_ino != held.st_ino) die("moved");
    close(fd);
    close(writers);
    finish(0);
    return 0;
}

/* ---- Maintenance ----------------------------------------------------- */

/* The line a judged answer gets: the text on the console, the line end to
 * the caller, as a run without ANSI shows it. */
static void checking(const char* name, unsigned un) {
    char shown[64], line[96];
    user_name_of(name, un, shown, sizeof shown);
    int n = snprintf(line, sizeof line, "Checking %s...\r\n", shown);
    put(&console, line, (size_t)n);
    put(&caller, "\r\n", 2);
}

static int maint(void) {
    start_up("chain.txt");
    int writers = open_locked("data/NUXADATA.LCK", O_RDWR | O_CREAT, F_WRLCK);
    struct stat held;
    int fd = open_answers("data/nuxadata.dat", O_RDWR, F_WRLCK, &held);
    put(&console, "Running NUXAINFO Maintenance.......\r\n", 37);
    out("\r\n\r\n");
    long records = held.st_size / rec_size;

    /* The user list a block at a time, each block once, when first needed;
     * only the names are kept. */
    struct stat lst;
    int ul = open_locked("data/user.lst", O_RDONLY, F_RDLCK);
    if (fstat(ul, &lst) != 0) die("data/user.lst");
    close(ul);
    long users = lst.st_size / reclen - 1, per = block_bytes / reclen;
    char(*names)[52] = calloc((size_t)users + 1, 52);
    char* have = calloc((size_t)users + 1, 1);
    char* users_block = aligned_alloc(4096, block_bytes);

    int tmp = open("data/TEMPDATA.DAT", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (tmp < 0) die("data/TEMPDATA.DAT");
    enum { block = block_records };
    static unsigned char in[block * rec_size] page_aligned, kept[block * rec_size] page_aligned;
    long written = 0;
    for (long first = 0; first < records; first += block) {
        long n = records - first < block ? records - first : block;
        read_at(fd, in, (size_t)(n * rec_size), first * rec_size);
        long k = 0;
        for (long i = 0; i < n; ++i) {
            const unsigned char* a = in + i * rec_size;
            unsigned un = (unsigned)(a[rec_number] | (a[rec_number + 1] << 8));
            if (un == 0 || un > users) continue;
            if (!have[un]) {
                long b0 = (un - 1) / per * per + 1,
                     cnt = users - b0 + 1 < per ? users - b0 + 1 : per;
                ul = open_locked("data/user.lst", O_RDONLY, F_RDLCK);
                read_at(ul, users_block, (size_t)(cnt * reclen), b0 * reclen);
                close(ul);
                for (long u = 0; u < cnt; ++u) {
                    memcpy(names[b0 + u], users_block + u * reclen + user_name, 31);
                    names[b0 + u][30] = 0;
                    memcpy(names[b0 + u] + 31, users_block + u * reclen + user_realname, 21);
                    names[b0 + u][51] = 0;
                    have[b0 + u] = 1;
                }
            }
            checking(names[un], un);
            if (strncmp(names[un] + 31, (const char*)a + rec_name, 21) == 0)
                memcpy(kept + (k++) * rec_size, a, rec_size);
        }
        if (k) write_at(tmp, kept, (size_t)(k * rec_size), written * rec_size);
        written += k;
    }
    if (fchown(tmp, held.st_uid, held.st_gid) != 0 || fchmod(tmp, held.st_mode & 07777) != 0)
        die("data/TEMPDATA.DAT");
    if (fsync(tmp) != 0) die("fsync");
    close(fd);
    if (rename("data/TEMPDATA.DAT", "data/nuxadata.dat") != 0) die("rename");
    int dir = open("data", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) die("data");
    close(dir);
    close(tmp);
    close(writers);
    put(&console, "NUXAINFO Maintenance complete...\r\n", 34);
    out("\r\n\r\n\r\n");
    finish(0);
    return 0;
}

/* ---- The reader ------------------------------------------------------- */

static void colour_line(const char* label, const char* value) {
    out("\x1b[0;1;33m");
    out(label);
    out("\x1b[0m\x1b[0;1;36m");
    out(value);
    out("\x1b[0m\r\n");
}

static int reader(const char* chain) {
    start_up(chain);
    if (isatty(0)) raw_mode();
    struct stat held;
    int fd = open_answers("data/nuxadata.dat", O_RDONLY, F_RDLCK, &held);
    long records = held.st_size / rec_size, at = -1;
    enum { block = block_records };
    static unsigned char recs[block * rec_size] page_aligned, r[rec_size];
    for (long first = 0; first < records && at < 0; first += block) {
        long n = records - first < block ? records - first : block;
        read_at(fd, recs, (size_t)(n * rec_size), first * rec_size);
        for (long i = 0; i < n; ++i)
            if (recs[i * rec_size + rec_number] | recs[i * rec_size + rec_number + 1]) {
                at = first + i;
                memcpy(r, recs + i * rec_size, rec_size);
                break;
            }
    }
    close(fd);
    if (at < 0) die("no live record");
    unsigned un = (unsigned)(r[rec_number] | (r[rec_number + 1] << 8));
    static unsigned char user[1024];
    int ul = open_locked("data/user.lst", O_RDONLY, F_RDLCK);
    read_at(ul, user, (size_t)reclen, (off_t)un * reclen);
    close(ul);

    char v[100], name[32], note[40];
    out("\x1b[2J\x1b[1;22H\x1b[0;1;34mNew User Nuxa Info Reader by Orvalis\x1b[0m");
    out("\x1b[2;33H\x1b[0;1;34mAnsi Enabled.\x1b[0m\r\n\r\n\r\n");
    snprintf(v, sizeof v, "%ld", at);
    colour_line(" - Record Number    : ", v);
    memcpy(name, r + rec_alias, 31);
    name[31] = 0;
    colour_line(" - Alias            : ", name);
    snprintf(v, sizeof v, "%u", un);
    colour_line(" - Number           : ", v);
    memcpy(name, r + rec_name, 21);
    name[21] = 0;
    colour_line(" - Realname         : ", name);
    for (int lv = 0; lv < 2; ++lv) {
        unsigned saved = r[lv ? rec_dsl : rec_sl], now = user[lv ? user_dsl : user_sl];
        note[0] = 0;
        if (now < saved) snprintf(note, sizeof note, " (Temporaraly %u)", now);
        snprintf(v, sizeof v, "%u%s", saved, note);
        colour_line(lv ? "1. DL Security Level: " : "0. Security Level   : ", v);
    }
    memcpy(name, r + rec_occupation, 31);
    name[31] = 0;
    colour_line("2. Occupation       : ", name);
    snprintf(v, sizeof v, "%c", r[rec_sysop]);
    colour_line("3. Sysop            : ", v);
    if (r[rec_sysop] == 'Y') {
        memcpy(name, r + rec_bbsname, 31);
        name[31] = 0;
        colour_line("4. BBS Name         : ", name);
        memcpy(name, r + rec_bbsphone, 13);
        name[13] = 0;
        colour_line("5. BBS Phone        : ", name);
    }
    snprintf(v, sizeof v, "%c", r[rec_law]);
    colour_line("6. Law Enforcement  : ", v);
    out("\x1b[0;1;33m - Extra Information: \x1b[0m\r\n");
    static const int lines[] = {rec_nuxa1, rec_nuxa2, rec_nuxa3};
    static const char* labels[] = {"7: ", "8: ", "9: "};
    for (int i = 0; i < 3; ++i) {
        memcpy(v, r + lines[i], 77);
        v[77] = 0;
        colour_line(labels[i], v);
    }
    out("\r\n\x1b[0;36m(N)ext - (P)revious - (R)etrieve - (D)elete - (Q)uit - 0-9: \x1b[0m");
    while (upcase((char)key()) != 'Q') {
    }
    finish(0);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "interview") == 0)
        return interview(argv[2], argc > 3 ? atoi(argv[3]) : 0);
    if (argc == 2 && strcmp(argv[1], "maint") == 0) return maint();
    if (argc == 3 && strcmp(argv[1], "reader") == 0) return reader(argv[2]);
    fprintf(stderr, "usage: floor interview CHAIN [LEVEL] | maint | reader CHAIN\n");
    return 9;
}
