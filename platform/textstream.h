// A buffered text stream over an open handle, read the DOS way: carriage
// returns are dropped and a Ctrl-Z ends the data.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

class textstream {
  public:
    explicit textstream(int handle) : fd_(handle) {}
    // The same reading over bytes already in memory (a file read whole).
    explicit textstream(std::string bytes) : mem_(std::move(bytes)), in_memory_(true) {}
    ~textstream();
    textstream(const textstream&) = delete;
    textstream& operator=(const textstream&) = delete;

    // The next character (0 to 255), or -1 at the end of the data.
    int get();

  private:
    int fd_ = -1;
    std::string mem_;
    bool in_memory_ = false;
    bool end_ = false;
    size_t pos_ = 0, len_ = 0;
    unsigned char buf_[4096]{};
};

using shstream = std::unique_ptr<textstream>;
