// Test support: the parts of a zip archive, and the cells of a sheet.
#include "tests/support/xlsx.h"

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Owns one read-only descriptor for as long as the object lives. A failed open throws from the
// constructor, so the destructor never runs with a negative descriptor.
struct file {
    int fd;
    explicit file(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd < 0) throw std::runtime_error(path + ": cannot be opened");
    }
    ~file() { close(fd); }
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    // Returns exactly n bytes or throws: a short read counts as the archive's end. pread leaves
    // the file position alone, so calls may come in any order.
    std::string at(std::uint64_t offset, size_t n) const {
        std::string b(n, '\0');
        if (pread(fd, b.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
            throw std::runtime_error("the archive ends early");
        return b;
    }
};

// Reads a little-endian number of at most four bytes, starting from the highest one: the bytes 34
// 12 (hex) give 0x1234. b.at throws std::out_of_range when the field runs past the buffer.
std::uint32_t le(const std::string& b, size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
    return v;
}

// The text of XML character data: the five entities and character
// references back to their characters.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t end = s.find(';', i);
        if (end == std::string_view::npos) throw std::runtime_error("a broken entity");
        std::string_view e = s.substr(i + 1, end - i - 1);
        unsigned long code = 0;
        if (e == "amp")
            code = '&';
        else if (e == "lt")
            code = '<';
        else if (e == "gt")
            code = '>';
        else if (e == "quot")
            code = '"';
        else if (e == "apos")
            code = '\'';
        else if (e.starts_with("#x"))
            code = std::stoul(std::string(e.substr(2)), nullptr, 16);
        else if (e.starts_with("#"))
            code = std::stoul(std::string(e.substr(1)));
        else
            throw std::runtime_error("an unknown entity");
        // As UTF-8.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two bytes, for example for &#233; (0xE9): 0xE9 >> 6 is 3, giving C3, and the low six
            // bits 0x29 give A9.
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        // Stops on the semicolon, which the loop's own increment then steps over.
        i = end;
    }
    return out;
}

// The value of attribute name inside the tag text (between < and >).
std::string attribute(std::string_view tag, std::string_view name) {
    // The leading space makes the whole name match: a search for r does not stop at an attribute
    // whose name merely ends in r. A missing attribute gives an empty string, the same as an empty
    // value.
    std::string key = " " + std::string(name) + "=\"";
    size_t at = tag.find(key);
    if (at == std::string_view::npos) return "";
    at += key.size();
    return unescape(tag.substr(at, tag.find('"', at) - at));
}

// "B12" into column 1.
int column_of(std::string_view ref) {
    // Base 26 with digits from A = 1 to Z = 26, made zero-based at the end: "AB12" goes 1, then 1
    // * 26 + 2 = 28, and returns 27. The row digits end the loop.
    int c = 0;
    for (char ch : ref) {
        if (ch < 'A' || ch > 'Z') break;
        c = c * 26 + (ch - 'A' + 1);
    }
    return c - 1;
}

// Takes the text from "<row " up to, but without, "</row>", as sheet_reader::feed cuts it. A row
// without a number in r makes std::stol throw.
sheet_row parse_row(std::string_view xml) {
    sheet_row row{};
    size_t close = xml.find('>');
    row.number = std::stol(attribute(xml.substr(0, close), "r"));
    for (size_t at = xml.find("<c ", close); at != std::string_view::npos;
         at = xml.find("<c ", at + 1)) {
        // The tag text leaves out the closing ">", so a self-closing cell is known by its final
        // slash.
        size_t end = xml.find('>', at);
        std::string_view tag = xml.substr(at, end - at);
        sheet_cell cell{column_of(attribute(tag, "r")), false, ""};
        if (tag.ends_with("/")) { // a cell with a format and no value
            row.cells.push_back(cell);
            continue;
        }
        size_t stop = xml.find("</c>", end);
        std::string_view inside = xml.substr(end + 1, stop - end - 1);
        std::string type = attribute(tag, "t");
        if (type == "inlineStr") {
            size_t t = inside.find("<t");
            // Looks for the end of the tag instead of a plain "<t>", since the text element may
            // carry attributes.
            size_t from = inside.find('>', t) + 1;
            cell.value = unescape(inside.substr(from, inside.find("</t>", from) - from));
        } else if (type.empty() || type == "n") {
            // A cell without a type is a number by default. Its digits stay as text, so no
            // precision is lost in a conversion.
            size_t v = inside.find("<v>");
            if (v == std::string_view::npos) throw std::runtime_error("a number without a value");
            cell.number = true;
            cell.value = std::string(inside.substr(v + 3, inside.find("</v>", v) - v - 3));
        } else {
            throw std::runtime_error("a cell of type " + type);
        }
        row.cells.push_back(cell);
    }
    return row;
}

} // namespace

zip_archive::zip_archive(const std::string& path) : path_(path) {
    file f(path);
    struct stat st {};
    fstat(f.fd, &st);
    auto length = static_cast<std::uint64_t>(st.st_size);
    // The end record has 22 fixed bytes and may be followed by a comment of up to 65535 bytes, so
    // it must begin within this tail. A shorter file is read whole.
    size_t tail = static_cast<size_t>(std::min<std::uint64_t>(length, 22 + 65535));
    std::string end = f.at(length - tail, tail);
    // Searches backwards, because the end record comes after everything else in the archive.
    size_t eocd = end.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) throw std::runtime_error(path + ": not a zip archive");
    std::uint32_t count = le(end, eocd + 10, 2), size = le(end, eocd + 12, 4),
                  offset = le(end, eocd + 16, 4);
    std::string dir = f.at(offset, size);
    size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (le(dir, at, 4) != 0x02014b50) throw std::runtime_error(path + ": a broken directory");
        entry e{static_cast<std::uint16_t>(le(dir, at + 10, 2)), le(dir, at + 20, 4),
                le(dir, at + 24, 4), le(dir, at + 42, 4)};
        size_t name = le(dir, at + 28, 2), extra = le(dir, at + 30, 2),
               comment = le(dir, at + 32, 2);
        // Each directory entry is 46 fixed bytes, then name, extra field and comment, whose
        // lengths decide where the next entry begins. A name listed twice keeps the later entry.
        entries_[dir.substr(at + 46, name)] = e;
        at += 46 + name + extra + comment;
    }
}

std::vector<std::string> zip_archive::names() const {
    std::vector<std::string> v;
    for (const auto& [name, e] : entries_) v.push_back(name);
    return v;
}

// Hands the part over in pieces, so a large one need not fit in memory. A view is good only during
// the call, since the buffer behind it is reused or freed afterwards. A damaged part may throw
// after some pieces were already delivered.
void zip_archive::read(const std::string& name,
                       const std::function<void(std::string_view)>& each) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) throw std::runtime_error(path_ + ": no part " + name);
    const entry& e = it->second;
    file f(path_);
    std::string local = f.at(e.offset, 30);
    if (le(local, 0, 4) != 0x04034b50) throw std::runtime_error(path_ + ": a broken part");
    // The local header's own name and extra lengths count here, as its extra field may differ from
    // the one in the central directory.
    std::uint64_t data = e.offset + 30 + le(local, 26, 2) + le(local, 28, 2);
    if (e.method == 0) {
        each(f.at(data, static_cast<size_t>(e.size)));
        return;
    }
    if (e.method != 8) throw std::runtime_error(path_ + ": a part neither stored nor deflated");
    z_stream z{};
    // Negative window bits select raw deflate data, because zip parts carry no zlib header or
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::string in, out(1 << 16, '\0');
    std::uint64_t left = e.compressed, total = 0;
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (left == 0) break;
            size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, 1 << 16));
            in = f.at(data + (e.compressed - left), n);
            left -= n;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(n);
        }
        // The output buffer starts empty each round, while input is refilled only once used up:
        // one piece of input may take several rounds to expand.
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) {
            inflateEnd(&z);
            throw std::runtime_error(path_ + ": " + name + " does not inflate");
        }
        size_t got = out.size() - z.avail_out;
        total += got;
        each(std::string_view(out.data(), got));
    }
    inflateEnd(&z);
    // Catches both a stream that stops early and one whose length differs from the directory's.
    if (r != Z_STREAM_END || total != e.size)
        throw std::runtime_error(path_ + ": " + name + " is not whole");
}

std::string zip_archive::read(const std::string& name) const {
    std::string all;
    read(name, [&](std::string_view piece) { all.append(piece); });
    return all;
}

// Null means that the row has no such cell. A cell with only a format is found, with an empty
// value. The pointer goes into cells and lasts only as long as they stay unchanged.
const sheet_cell* sheet_row::at(int column) const {
    for (const sheet_cell& c : cells)
        if (c.column == column) return &c;
    return nullptr;
}

// Pieces may break anywhere, even inside a tag. Complete rows go to each_, the text around them to
// rest_, and whatever is still undecided waits in pending_ for the next call.
void sheet_reader::feed(std::string_view xml) {
    pending_.append(xml);
    size_t at = 0;
    for (;;) {
        size_t row = pending_.find("<row ", at);
        if (row == std::string::npos) {
            // The last bytes may begin a row that the next piece ends.
            size_t keep = pending_.size() > at + 4 ? pending_.size() - 4 : at;
            // Four bytes are one fewer than "<row " has. With ten unscanned bytes, six move to
            // rest_ and four stay, so a tag split as "<ro" and "w " is still found.
            rest_.append(pending_, at, keep - at);
            pending_.erase(0, keep);
            return;
        }
        rest_.append(pending_, at, row - at);
        size_t end = pending_.find("</row>", row);
        if (end == std::string::npos) {
            // The text before the row is already in rest_, so it is dropped here, or the next call
            // would add it twice.
            pending_.erase(0, row);
            return;
        }
        each_(parse_row(std::string_view(pending_).substr(row, end - row)));
        // Steps over the six characters of "</row>", so that rest_ gets nothing of the row.
        at = end + 6;
    }
}

// Must follow the last feed: until then the final bytes of the sheet may still be in pending_ and
// missing from rest_.
void sheet_reader::finish() {
    if (pending_.find("<row ") != std::string::npos) throw std::runtime_error("a row without end");
    rest_.append(pending_);
    pending_.clear();
}

std::vector<sheet_row> sheet_rows(const zip_archive& z, const std::string& part,
                                  std::string* rest) {
    std::vector<sheet_row> rows;
    sheet_reader r([&](const sheet_row& row) { rows.push_back(row); });
    z.read(part, [&](std::string_view piece) { r.feed(piece); });
    r.finish();
    if (rest) *rest = r.rest();
    return rows;
}

std::string xml_attribute(const std::string& xml, const std::string& tag, const std::string& name) {
    // The space after the tag name keeps a longer name with the same beginning from matching. Only
    // the first such element is looked at.
    size_t at = xml.find("<" + tag + " ");
    if (at == std::string::npos) return "";
    return attribute(std::string_view(xml).substr(at, xml.find('>', at) - at), name);
}
