// Test support: a spreadsheet read back as a spreadsheet program reads it.
// An xlsx file is a zip archive of XML parts; this reads the archive's
// directory, inflates a part (zlib), and takes the cells out of a sheet's
// XML, without any library that writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class zip_archive {
  public:
    // Reads the directory of the archive at path; throws when it is not one.
    explicit zip_archive(const std::string& path);
    std::vector<std::string> names() const;
    bool has(const std::string& name) const { return entries_.count(name) != 0; }
    // The part's bytes, a piece at a time as they are inflated.
    void read(const std::string& name, const std::function<void(std::string_view)>& each) const;
    std::string read(const std::string& name) const;

  private:
    struct entry {
        std::uint16_t method;
        std::uint64_t compressed, size, offset;
    };
    std::string path_;
    std::map<std::string, entry> entries_;
};

// One cell of a sheet: its column (0 for A), and a number (the text of its
// value) or a text.
struct sheet_cell {
    int column;
    bool number;
    std::string value;
};
struct sheet_row {
    long number; // 1 for the first row
    std::vector<sheet_cell> cells;
    // The cell of a column, or nullptr when the row has none there.
    const sheet_cell* at(int column) const;
};

// The rows of a sheet's XML as they are inflated, each handed to each as
// soon as it is whole, so a sheet of a million rows needs no more memory
// than one row.
class sheet_reader {
  public:
    explicit sheet_reader(std::function<void(const sheet_row&)> each) : each_(std::move(each)) {}
    void feed(std::string_view xml);
    void finish(); // after the last piece
    // Everything of the sheet outside its rows (the views, columns, filter).
    const std::string& rest() const { return rest_; }

  private:
    std::function<void(const sheet_row&)> each_;
    std::string pending_, rest_;
};

// Every row of a small sheet.
std::vector<sheet_row> sheet_rows(const zip_archive& z, const std::string& part,
                                  std::string* rest = nullptr);

// The text of an XML attribute of the first element named tag in xml.
std::string xml_attribute(const std::string& xml, const std::string& tag, const std::string& name);
