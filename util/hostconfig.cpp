// The host's configuration: config.json of a 5.x host, read without blocking
// and parsed as a stream of events (only the four fields are kept, whatever
// else the file holds), or CONFIG.DAT read whole under a read lock.
#include "util/hostconfig.h"

#include "platform/dosfile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

config_source current = config_source::none;

// ---- Reading a small host file --------------------------------------------

// A host file read whole: ok with its bytes; absent when nothing is at the
// path; refused, with why, when it is not a regular file, is larger than
// the limit or cannot be opened or read.
struct small_file {
    enum { ok, absent, refused } what = absent;
    std::string why;
    std::string bytes;
};

small_file refused(std::string why) {
    return {small_file::refused, std::move(why), {}};
}

// Opened without blocking (a FIFO or a device at the path is never opened,
// nor waited on) and only when it is a regular file; read whole when it
// holds at most limit bytes.
small_file read_small_file(const std::string& path, long limit) {
    const std::string real = dos_path(path);
    struct stat st {};
    if (stat(real.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return refused(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    dos_handle h(open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!h) {
        if (errno == ENOENT) return {};
        return refused(std::strerror(errno));
    }
    // The object opened is the one judged: the path may have changed since.
    if (fstat(h.get(), &st) != 0) return refused(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    const std::string too_big = "larger than " + std::to_string(limit) + " bytes";
    if (st.st_size > limit) return refused(too_big);
    // Room for the file as it is and one byte more, which tells whether it
    // grew meanwhile; never more than one byte past the bound.
    const size_t most = static_cast<size_t>(limit) + 1;
    small_file f;
    f.what = small_file::ok;
    f.bytes.resize(std::min(static_cast<size_t>(st.st_size) + 1, most));
    size_t got = 0;
    for (;;) {
        if (got == f.bytes.size()) {
            if (got == most) break;
            f.bytes.resize(std::min(2 * got, most));
        }
        ssize_t n = read(h.get(), f.bytes.data() + got, f.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused(std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > static_cast<size_t>(limit)) return refused(too_big); // it grew meanwhile
    f.bytes.resize(got);
    return f;
}

// ---- config.json as a stream of parse events -------------------------------

using json = nlohmann::json;

// One field of "config" as the file gave it.
struct field {
    enum kind { missing, text, whole, fraction, other } kind = missing;
    std::string s;
    std::int64_t n = 0;
    bool huge = false; // a whole number beyond 64 bits signed
};

// Keeps what the top-level object "config" says of the four fields; every
// other value is read past and nothing of it is kept, so memory stays small
// whatever the file holds. Where a key comes twice, the last one counts, as
// in an object built from the text.
class config_events {
  public:
    bool failed = false;
    size_t failed_at = 0;
    enum { no_config, not_object, object } config = no_config;
    field datadir, gfilesdir, userreclen, sysconfig;

    bool null() { return arrive(field::other); }
    bool boolean(bool) { return arrive(field::other); }
    bool number_integer(json::number_integer_t v) { return arrive(field::whole, {}, v); }
    bool number_unsigned(json::number_unsigned_t v) {
        if (v > static_cast<json::number_unsigned_t>(INT64_MAX))
            return arrive(field::whole, {}, INT64_MAX, true);
        return arrive(field::whole, {}, static_cast<std::int64_t>(v));
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        return arrive(field::fraction);
    }
    bool string(json::string_t& s) { return arrive(field::text, s); }
    bool binary(json::binary_t&) { return arrive(field::other); }
    bool start_object(std::size_t) {
        arrive(field::other, {}, 0, false, true);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) {
        arrive(field::other);
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(json::string_t& k) {
        if (depth_ == 1) {
            top_key_ = k;
            in_config_ = false;
        } else if (depth_ == 2) {
            field_key_ = k;
        }
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        failed = true;
        failed_at = position;
        return false; // stops the parse; nothing is thrown
    }

  private:
    int depth_ = 0; // the containers open around the value that arrives
    bool top_object_ = false;
    bool in_config_ = false; // the object open at depth 1 is "config"
    std::string top_key_, field_key_;

    // A value arrives: a scalar, or the start of an array or (is_object)
    // an object, at the current depth.
    bool arrive(enum field::kind k, std::string_view s = {}, std::int64_t n = 0, bool huge = false,
                bool is_object = false) {
        if (depth_ == 0) {
            top_object_ = is_object;
        } else if (depth_ == 1 && top_object_ && top_key_ == "config") {
            config = is_object ? object : not_object;
            in_config_ = is_object;
            datadir = gfilesdir = userreclen = sysconfig = field{};
        } else if (depth_ == 2 && in_config_) {
            field* f = field_key_ == "datadir"      ? &datadir
                       : field_key_ == "gfilesdir"  ? &gfilesdir
                       : field_key_ == "userreclen" ? &userreclen
                       : field_key_ == "sysconfig"  ? &sysconfig
                                                    : nullptr;
            if (f) *f = field{k, std::string(s), n, huge};
        }
        return true;
    }
};

std::string check_text(const char* name, const field& f, std::string& out) {
    std::string label = std::string("config.") + name;
    if (f.kind == field::missing) return label + " is missing";
    if (f.kind != field::text) return label + " is not a text";
    if (f.s.find('\0') != std::string::npos) return label + " holds a NUL";
    if (f.s.size() > 80) return label + " is longer than 80 characters";
    out = f.s;
    return {};
}

std::string check_number(const char* name, const field& f, std::int64_t lo, std::int64_t hi,
                         std::int64_t& out) {
    std::string label = std::string("config.") + name;
    if (f.kind == field::missing) return label + " is missing";
    if (f.kind != field::whole) return label + " is not a whole number";
    if (f.huge || f.n < lo || f.n > hi)
        return label + " is not from " + std::to_string(lo) + " to " + std::to_string(hi);
    out = f.n;
    return {};
}

} // namespace

std::string parse_config_json(std::string_view text, config_json_fields& out) {
    config_events ev;
    json::sax_parse(text.begin(), text.end(), &ev, nlohmann::detail::input_format_t::json, true,
                    false);
    if (ev.failed) return "does not parse as JSON (byte " + std::to_string(ev.failed_at) + ")";
    if (ev.config == config_events::no_config) return "has no object \"config\" at its top";
    if (ev.config == config_events::not_object) return "its \"config\" is not an object";
    config_json_fields got;
    std::int64_t reclen = 0, sysconfig = 0;
    std::string why;
    for (std::string w : {check_text("datadir", ev.datadir, got.datadir),
                          check_text("gfilesdir", ev.gfilesdir, got.gfilesdir),
                          check_number("userreclen", ev.userreclen, INT16_MIN, INT16_MAX, reclen),
                          check_number("sysconfig", ev.sysconfig, 0, UINT32_MAX, sysconfig)}) {
        if (w.empty()) continue;
        if (!why.empty()) why += "; ";
        why += w;
    }
    if (!why.empty()) return why;
    got.userreclen = static_cast<int>(reclen);
    got.sysconfig = static_cast<unsigned>(sysconfig);
    out = std::move(got);
    return {};
}

host_config load_host_config(std::string_view base, configrec& cfg, deadline until,
                             const std::function<void(const std::string&)>& waiting) {
    cfg = configrec{};
    host_config c;
    std::string dir = base.empty() ? std::string() : std::string(base) + "\\";

    c.json_path = dir + "config.json";
    small_file f = read_small_file(c.json_path, config_json_limit);
    c.json_found = f.what != small_file::absent;
    if (f.what == small_file::refused) c.json_why = f.why;
    if (f.what == small_file::ok) {
        config_json_fields got;
        c.json_why = parse_config_json(f.bytes, got);
        if (c.json_why.empty()) {
            settext(cfg.datadir, got.datadir);
            settext(cfg.gfilesdir, got.gfilesdir);
            cfg.userreclen = static_cast<std::int16_t>(got.userreclen);
            cfg.sysconfig = static_cast<std::uint16_t>(got.sysconfig & 0xFFFF);
            c.from = current = config_source::config_json;
            c.path = c.json_path;
            return c;
        }
    }

    c.path = dir + "CONFIG.DAT";
    const int access = dos_rdonly | dos_binary;
    int h = -1;
    if (waiting) {
        h = sh_open1(c.path, access, &c.dat, std::min(deadline_in(sh_handle_wait_ms), until));
        if (h < 0 && c.dat.busy() && std::chrono::steady_clock::now() < until) {
            waiting(c.path);
            h = sh_open1(c.path, access, &c.dat, until);
        }
    } else {
        h = sh_open1(c.path, access, &c.dat, until);
    }
    current = config_source::none;
    if (h < 0) return c;
    dos_handle held(h);
    long got = 0;
    if (int e = dos_read_at(held.get(), &cfg, sizeof cfg, 0, &got); e != 0) {
        c.dat = sh_failed(c.path, sh_step::read, e);
        cfg = configrec{};
        return c;
    }
    c.bytes = got;
    c.from = current = config_source::config_dat;
    return c;
}

config_source host_config_source() {
    return current;
}

const char* host_config_name() {
    return current == config_source::config_json ? "config.json" : "CONFIG.DAT";
}

void host_config_set_source(config_source from) {
    current = from;
}

std::string config_json_why(const host_config& c) {
    if (!c.json_found) return std::strerror(ENOENT);
    return "not a host configuration: " + c.json_why;
}
