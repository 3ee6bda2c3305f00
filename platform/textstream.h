// A buffered text stream over an open handle, read the DOS way: carriage
// returns are dropped and a Ctrl-Z ends the data.
#pragma once

#include <memory>

class textstream {
  public:
    explicit textstream(int handle) : fd_(handle) {}
    ~textstream();
    textstream(const textstream&) = delete;
    textstream& operator=(const textstream&) = delete;

    // The next character (0 to 255), or -1 at the end of the data.
    int get();

  private:
    int fd_;
    bool end_ = false;
    unsigned pos_ = 0, len_ = 0;
    unsigned char buf_[4096]{};
};

using shstream = std::unique_ptr<textstream>;
