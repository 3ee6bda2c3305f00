// Replays a log of the kernel's dm-log-writes target onto a disk image, to
// rebuild the disk as a power cut would have left it at a point of the log.
//
// The log device holds a super block (magic, version, number of entries,
// sector size) in its first sector, then one entry after the other: a header
// sector (the disk sector written, the number of sectors, the flags, the
// length of inline data) followed by the data sectors of a write. A mark
// (set with `dmsetup message DEV 0 mark NAME`) carries its name inline in
// its header sector. The target logs a write once it is known to be on the
// disk: a plain write with the flush that follows its completion, a FUA
// write when it completes. So a plain write between two flush or FUA points
// may or may not be on the disk after a cut before the second one, and one
// logged after a FUA write was issued after that completed.
//
//   replaylog LOG list
//       every entry: index, flags (F flush, U FUA, D discard, M mark, T
//       metadata), first sector, sectors, and a mark's name
//   replaylog LOG replay IMAGE FROM TO
//       writes the entries FROM to TO (indexes, both included) into IMAGE
//   replaylog LOG subset IMAGE FROM TO SEED
//       writes a seeded random part of the plain writes among FROM to TO
//   replaylog LOG states START END SUBSETS
//       the states to check for the operation between the marks START and
//       END, a line each: "UPTO FROM TO SEED FINAL". The disk as it was at
//       entry UPTO (a flush or FUA point), and when SEED is not 0, a random
//       part of the plain writes FROM to TO after it (up to the next flush
//       or FUA point or END), SUBSETS different ones per point where there
//       are writes to choose from. The points are every one between the
//       marks and the last one before START. FINAL is 1 for the last flush
//       or FUA point before END (the one before START for an operation that
//       flushed nothing) and its parts: there everything the operation
//       wrote must be on the disk.
//
// A write of zeros, and a discard, punch a hole, so the images stay sparse.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t log_magic = 0x6a736677736872ULL;
constexpr std::uint64_t flag_flush = 1, flag_fua = 2, flag_discard = 4, flag_mark = 8,
                        flag_metadata = 16;

struct entry {
    std::uint64_t sector = 0, sectors = 0, flags = 0;
    std::string mark;
    off_t data = 0; // where its data starts in the log
};

// The little-endian number of n bytes at p.
std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "replaylog: %s\n", what.c_str());
    std::exit(1);
}

struct log_file {
    int fd = -1;
    std::uint32_t sectorsize = 0;
    std::vector<entry> entries;

    explicit log_file(const char* path) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) die(std::string(path) + ": " + std::strerror(errno));
        unsigned char super[28];
        if (pread(fd, super, sizeof super, 0) != static_cast<ssize_t>(sizeof super))
            die(std::string(path) + ": no super block");
        if (le(super, 8) != log_magic) die(std::string(path) + ": not a dm-log-writes log");
        std::uint64_t n = le(super + 16, 8);
        sectorsize = static_cast<std::uint32_t>(le(super + 24, 4));
        if (sectorsize < 512 || sectorsize > 65536 || (sectorsize & (sectorsize - 1)))
            die(std::string(path) + ": sector size " + std::to_string(sectorsize));
        std::vector<unsigned char> head(sectorsize);
        off_t at = sectorsize;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (pread(fd, head.data(), sectorsize, at) != static_cast<ssize_t>(sectorsize))
                die(std::string(path) + ": entry " + std::to_string(i) + " cut short");
            entry e;
            e.sector = le(head.data(), 8);
            e.sectors = le(head.data() + 8, 8);
            e.flags = le(head.data() + 16, 8);
            std::uint64_t inline_len = le(head.data() + 24, 8);
            at += sectorsize;
            if (e.flags & flag_mark) {
                if (inline_len > sectorsize - 32)
                    die("entry " + std::to_string(i) + ": mark too long");
                e.mark.assign(reinterpret_cast<const char*>(head.data() + 32), inline_len);
            } else if (inline_len != 0) {
                die("entry " + std::to_string(i) + ": inline data on a write is not known");
            } else if (!(e.flags & flag_discard)) {
                e.data = at;
                at += static_cast<off_t>(e.sectors * sectorsize);
            }
            entries.push_back(std::move(e));
        }
    }

    long mark(const std::string& name) const {
        for (size_t i = 0; i < entries.size(); ++i)
            if ((entries[i].flags & flag_mark) && entries[i].mark == name)
                return static_cast<long>(i);
        die("no mark " + name);
    }

    static bool point(const entry& e) { return e.flags & (flag_flush | flag_fua); }
    static bool plain_write(const entry& e) {
        return !(e.flags & (flag_flush | flag_fua | flag_mark)) && e.sectors > 0;
    }
};

// Writes entry e of the log into the image.
void apply(const log_file& log, const entry& e, int image) {
    if (e.sectors == 0 || (e.flags & flag_mark)) return;
    off_t to = static_cast<off_t>(e.sector * log.sectorsize);
    auto len = static_cast<size_t>(e.sectors * log.sectorsize);
    auto hole = [&] {
        if (fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, to,
                      static_cast<off_t>(len)) != 0)
            die(std::string("punching a hole: ") + std::strerror(errno));
    };
    if (e.flags & flag_discard) return hole();
    std::vector<char> buf(len);
    if (pread(log.fd, buf.data(), len, e.data) != static_cast<ssize_t>(len)) die("log cut short");
    bool zero = true;
    for (char c : buf)
        if (c) {
            zero = false;
            break;
        }
    if (zero) return hole();
    if (pwrite(image, buf.data(), len, to) != static_cast<ssize_t>(len))
        die(std::string("writing the image: ") + std::strerror(errno));
}

// The plain writes among from to to that the seeded part keeps, as
// indexes; every write is in or out with even odds.
std::vector<long> part(const log_file& log, long from, long to, unsigned long seed) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ULL + static_cast<unsigned long>(from));
    std::vector<long> kept;
    for (long i = from; i <= to; ++i)
        if (log_file::plain_write(log.entries[static_cast<size_t>(i)]) && (rng() & 1))
            kept.push_back(i);
    return kept;
}

int open_image(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) die(std::string(path) + ": " + std::strerror(errno));
    return fd;
}

long index_arg(const log_file& log, const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end || v < 0 || v >= static_cast<long>(log.entries.size()))
        die(std::string("no entry ") + s);
    return v;
}

std::string flags_text(std::uint64_t f) {
    std::string s;
    s += f & flag_flush ? 'F' : '-';
    s += f & flag_fua ? 'U' : '-';
    s += f & flag_discard ? 'D' : '-';
    s += f & flag_mark ? 'M' : '-';
    s += f & flag_metadata ? 'T' : '-';
    return s;
}

int usage() {
    std::fprintf(stderr,
                 "usage: replaylog LOG list | replay IMAGE FROM TO | subset IMAGE FROM TO SEED "
                 "| states START END SUBSETS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    log_file log(argv[1]);
    std::string cmd = argv[2];
    if (cmd == "list" && argc == 3) {
        for (size_t i = 0; i < log.entries.size(); ++i) {
            const entry& e = log.entries[i];
            std::printf("%zu %s %llu %llu%s%s\n", i, flags_text(e.flags).c_str(),
                        static_cast<unsigned long long>(e.sector),
                        static_cast<unsigned long long>(e.sectors), e.mark.empty() ? "" : " ",
                        e.mark.c_str());
        }
        return 0;
    }
    if ((cmd == "replay" && argc == 6) || (cmd == "subset" && argc == 7)) {
        int image = open_image(argv[3]);
        long from = index_arg(log, argv[4]), to = index_arg(log, argv[5]);
        if (cmd == "replay") {
            for (long i = from; i <= to; ++i)
                apply(log, log.entries[static_cast<size_t>(i)], image);
        } else {
            for (long i : part(log, from, to, std::strtoul(argv[6], nullptr, 10)))
                apply(log, log.entries[static_cast<size_t>(i)], image);
        }
        if (fsync(image) != 0 || close(image) != 0)
            die(std::string("image: ") + std::strerror(errno));
        return 0;
    }
    if (cmd == "states" && argc == 6) {
        long start = log.mark(argv[3]), end = log.mark(argv[4]);
        int subsets = std::atoi(argv[5]);
        if (end < start) die("the end mark comes before the start mark");
        long last = -1;
        for (long i = end - 1; i >= 0 && last < 0; --i)
            if (log_file::point(log.entries[static_cast<size_t>(i)])) last = i;
        // The last point before the operation began holds the old files
        // (the final state when the operation flushed nothing), and the
        // writes after it may reach the disk before the operation's first.
        std::vector<long> points;
        for (long i = start - 1; i >= 0 && points.empty(); --i)
            if (log_file::point(log.entries[static_cast<size_t>(i)])) points.push_back(i);
        for (long i = start + 1; i < end; ++i)
            if (log_file::point(log.entries[static_cast<size_t>(i)])) points.push_back(i);
        for (long p : points) {
            int final_state = p == last ? 1 : 0;
            std::printf("%ld 0 0 0 %d\n", p, final_state);
            long next = p + 1;
            while (next < end && !log_file::point(log.entries[static_cast<size_t>(next)])) ++next;
            long from = p + 1, to = next - 1;
            if (to < from) continue;
            std::set<std::vector<long>> seen;
            size_t writes = 0;
            for (long i = from; i <= to; ++i)
                writes += log_file::plain_write(log.entries[static_cast<size_t>(i)]);
            for (unsigned long seed = 1; writes > 0 && static_cast<int>(seen.size()) < subsets &&
                                         seed <= static_cast<unsigned long>(subsets) * 8;
                 ++seed) {
                std::vector<long> kept = part(log, from, to, seed);
                if (kept.empty() || !seen.insert(kept).second) continue;
                std::printf("%ld %ld %ld %lu %d\n", p, from, to, seed, final_state);
            }
        }
        return 0;
    }
    return usage();
}
