// Text streams: buffered reads, CR dropped, Ctrl-Z as the end of the data.
#include "platform/textstream.h"

#include "platform/dosfile.h"

textstream::~textstream() {
    dos_close(fd_);
}

int textstream::get() {
    for (;;) {
        if (end_) return -1;
        if (pos_ == len_) {
            long n = dos_read(fd_, buf_, sizeof buf_);
            if (n <= 0) {
                end_ = true;
                return -1;
            }
            pos_ = 0;
            len_ = static_cast<unsigned>(n);
        }
        unsigned char c = buf_[pos_++];
        if (c == 26) {
            end_ = true;
            return -1;
        }
        if (c != 13) return c;
    }
}
