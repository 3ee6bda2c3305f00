// Fuzz target: a 5.x host's config.json as anything may have left it. The
// input is the file's bytes. Its verdict (the host's configuration, or why
// not) is checked against the same text parsed whole as a JSON document, and
// the configuration loaded from a BBS directory that holds it beside a
// CONFIG.DAT is checked against that verdict.
#include "fuzz/support.h"

#include "nuxainfo/nuxainfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace {

std::string bbs;

void setup() {
    bbs = fuzz_scratch() + "/bbs";
    fuzz_mkdirs(bbs + "/data");
    fuzz_chdir(bbs);
    configrec c{};
    settext(c.datadir, "DATA\\");
    settext(c.gfilesdir, "GFILES\\");
    c.userreclen = 1024;
    fuzz_write_file(bbs + "/CONFIG.DAT",
                    std::string_view(reinterpret_cast<const char*>(&c), sizeof c));
}

using json = nlohmann::json;

// Whether the document's field is one the program takes: a text of at most
// 80 bytes without NUL, or a whole number from lo to hi.
bool text_ok(const json& config, const char* name) {
    auto f = config.find(name);
    if (f == config.end() || !f->is_string()) return false;
    const std::string& s = f->get_ref<const std::string&>();
    return s.size() <= 80 && s.find('\0') == std::string::npos;
}
bool number_ok(const json& config, const char* name, std::int64_t lo, std::int64_t hi) {
    auto f = config.find(name);
    if (f == config.end()) return false;
    if (f->is_number_unsigned()) {
        auto v = f->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(v) >= lo;
    }
    if (f->is_number_integer()) {
        auto v = f->get<std::int64_t>();
        return v >= lo && v <= hi;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (bbs.empty()) setup();
    std::string_view text(reinterpret_cast<const char*>(data), size);

    config_json_fields got;
    std::string why = parse_config_json(text, got);
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) {
        fuzz_check(why.starts_with("does not parse as JSON"), "a text that is not JSON is refused");
    } else if (!doc.is_object() || !doc.contains("config")) {
        fuzz_check(why == "has no object \"config\" at its top", "no config object is told");
    } else if (!doc["config"].is_object()) {
        fuzz_check(why == "its \"config\" is not an object", "a config that is no object is told");
    } else {
        const json& c = doc["config"];
        bool ok = text_ok(c, "datadir") && text_ok(c, "gfilesdir") &&
                  number_ok(c, "userreclen", INT16_MIN, INT16_MAX) &&
                  number_ok(c, "sysconfig", 0, UINT32_MAX);
        fuzz_check(ok == why.empty(), "the four fields decide");
        if (ok) {
            fuzz_check(got.datadir == c["datadir"].get<std::string>() &&
                           got.gfilesdir == c["gfilesdir"].get<std::string>() &&
                           got.userreclen == c["userreclen"].get<int>() &&
                           got.sysconfig == c["sysconfig"].get<unsigned>(),
                       "the fields are the document's");
        }
    }

    // Loaded from the BBS directory, beside a CONFIG.DAT.
    fuzz_reset_globals();
    fuzz_write_file(bbs + "/config.json", text);
    bbs_paths host;
    host_config h = load_host_config("", host.cfg, usual_wait());
    host.from = h.from;
    bool taken = why.empty() && size <= static_cast<size_t>(json_limit);
    fuzz_check(h.from == (taken ? config_source::config_json : config_source::config_dat),
               "config.json is taken exactly when it is the host's");
    if (taken) {
        fuzz_check(gettext(host.cfg.datadir) == got.datadir &&
                       gettext(host.cfg.gfilesdir) == got.gfilesdir &&
                       host.cfg.userreclen == static_cast<std::int16_t>(got.userreclen) &&
                       host.cfg.sysconfig == (got.sysconfig & 0xFFFF),
                   "the record holds the fields");
    } else {
        fuzz_check(gettext(host.cfg.datadir) == "DATA\\", "CONFIG.DAT is read instead");
    }
    for (std::string_view dir : {gettext(host.cfg.datadir), gettext(host.cfg.gfilesdir)}) {
        std::string d = host_dir(host, dir);
        fuzz_check(dir.empty() ? d.empty()
                               : d.starts_with(dir) && (d.back() == '/' || d.back() == '\\') &&
                                     d.size() <= dir.size() + 1,
                   "a directory ends in one separator, or stays empty");
    }
    return 0;
}
