// Text streams: buffered reads, CR dropped, Ctrl-Z as the end of the data.
#include "platform/textstream.h"

#include "platform/dosfile.h"

textstream::~textstream() {
    // The stream owns its handle; one made from bytes has none to close.
    if (!in_memory_) dos_close(fd_);
}

int textstream::get() {
    for (;;) {
        // The end is final: after a Ctrl-Z, later calls give -1 even with bytes still buffered.
        if (end_) return -1;
        if (in_memory_) {
            if (pos_ == mem_.size()) {
                end_ = true;
                return -1;
            }
            auto c = static_cast<unsigned char>(mem_[pos_++]);
            if (c == 26) {
                end_ = true;
                return -1;
            }
            if (c != 13) return c;
            continue;
        }
        // Both start at 0, so the first call fills the buffer.
        if (pos_ == len_) {
            long n = dos_read(fd_, buf_, sizeof buf_).n;
            // A failed read ends the data just as end of file does.
            if (n <= 0) {
                end_ = true;
                return -1;
            }
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        unsigned char c = buf_[pos_++];
        if (c == 26) {
            end_ = true;
            return -1;
        }
        // A CR goes round again: "A", CR, LF gives 65, then 10.
        if (c != 13) return c;
    }
}
