// The host's configuration: config.json of a 5.x host, read without blocking
// and parsed as a stream of events (only the four fields are kept, whatever
// else the file holds), or CONFIG.DAT read whole under a read lock.
#include "host/hostconfig.h"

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
    // Read as every host file is: a regular file within its bound, a link
    // only as the link rule allows, never a FIFO waited on.
    std::string text;
    sh_result json = sh_read_whole(c.json_path, json_limit, text, sh_handle_wait_ms, usual_wait());
    c.json_found = json.what != sh_outcome::missing;
    if (c.json_found && !json) c.json_why = sh_reason(json);
    if (json) {
        config_json_fields got;
        c.json_why = parse_config_json(text, got);
        if (c.json_why.empty()) {
            settext(cfg.datadir, got.datadir);
            settext(cfg.gfilesdir, got.gfilesdir);
            cfg.userreclen = static_cast<std::int16_t>(got.userreclen);
            cfg.sysconfig = static_cast<std::uint16_t>(got.sysconfig & 0xFFFF);
            c.from = config_source::config_json;
            c.path = c.json_path;
            return c;
        }
    }

    c.path = dir + "CONFIG.DAT";
    std::string bytes;
    if (waiting) {
        c.dat = sh_read_whole(c.path, config_limit, bytes, sh_handle_wait_ms,
                              std::min(deadline_in(sh_handle_wait_ms), until));
        if (c.dat.busy() && std::chrono::steady_clock::now() < until) {
            waiting(c.path);
            c.dat = sh_read_whole(c.path, config_limit, bytes, sh_handle_wait_ms, until);
        }
    } else {
        c.dat = sh_read_whole(c.path, config_limit, bytes, sh_handle_wait_ms, until);
    }
    if (!c.dat) return c;
    std::memcpy(&cfg, bytes.data(), std::min(bytes.size(), sizeof cfg));
    long got = static_cast<long>(bytes.size());
    c.bytes = got;
    c.from = config_source::config_dat;
    return c;
}

std::string config_json_why(const host_config& c) {
    if (!c.json_found) return std::strerror(ENOENT);
    return "not a host configuration: " + c.json_why;
}
