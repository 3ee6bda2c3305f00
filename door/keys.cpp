// Keys from bytes: terminal sequences swallowed, UTF-8 characters whole.
#include "door/keys.h"

#include "door/line.h"
#include "platform/cp437.h"

namespace {

constexpr unsigned char esc = 27;

// The number of bytes of the UTF-8 character that lead byte b starts, or 0
// when b starts none (ASCII, a continuation byte, or a byte never used).
int utf8_length(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

} // namespace

key& key_decoder::push() {
    if (count_ == room) {
        first_ = (first_ + 1) % room;
        --count_;
    }
    key& k = done_[(first_ + count_++) % room];
    k = key{};
    return k;
}

void key_decoder::push_byte(unsigned char b) {
    key& k = push();
    k.code = b;
    k.typed[0] = static_cast<char>(b);
    k.length = 1;
}

void key_decoder::give_back_held() {
    for (int i = 0; i < held_; ++i) push_byte(char_[i]);
    held_ = 0;
}

// Whether b is the next byte of the character held: a continuation byte,
// in the narrower range that the second byte of some leads must keep to
// (no overlong forms, no surrogates, nothing above U+10FFFF).
bool key_decoder::continues(unsigned char b) const {
    if (b < 0x80 || b > 0xBF) return false;
    if (held_ != 1) return true;
    switch (char_[0]) {
    case 0xE0:
        return b >= 0xA0;
    case 0xED:
        return b <= 0x9F;
    case 0xF0:
        return b >= 0x90;
    case 0xF4:
        return b <= 0x8F;
    default:
        return true;
    }
}

void key_decoder::feed(unsigned char b) {
    if (held_ > 0) {
        if (continues(b)) {
            char_[held_++] = b;
            if (held_ < want_) return;
            char32_t c = char_[0] & (0x7F >> want_);
            for (int i = 1; i < want_; ++i) c = (c << 6) | (char_[i] & 0x3F);
            key& k = push();
            k.code = cp437_byte(c);
            for (int i = 0; i < want_; ++i) k.typed[i] = static_cast<char>(char_[i]);
            k.length = want_;
            held_ = 0;
            return;
        }
        give_back_held();
    }
    switch (seq_) {
    case sequence::escape:
        seq_ = sequence::none;
        if (b == '[') {
            seq_ = sequence::csi_first;
            return;
        }
        if (b == 'O') {
            seq_ = sequence::one_more;
            return;
        }
        break;
    case sequence::csi_first:
        if (b == '[') {
            seq_ = sequence::one_more;
            return;
        }
        seq_ = sequence::csi;
        [[fallthrough]];
    case sequence::csi:
        if (b >= 0x20 && b <= 0x3F) return;
        seq_ = sequence::none;
        if (b >= 0x40 && b <= 0x7E) return;
        break;
    case sequence::one_more:
        seq_ = sequence::none;
        if (b >= 0x20 && b <= 0x7E) return;
        break;
    case sequence::none:
        break;
    }
    if (b == esc) {
        seq_ = sequence::escape;
        return;
    }
    if (int n = utf8_length(b); n > 0) {
        char_[0] = b;
        held_ = 1;
        want_ = n;
        return;
    }
    push_byte(b);
}

bool key_decoder::take(key& k) {
    if (count_ == 0) return false;
    k = done_[first_];
    first_ = (first_ + 1) % room;
    --count_;
    return true;
}

key key_read(key_decoder& d) {
    key k;
    while (!d.take(k)) {
        int b = line_getkey();
        if (b == line_gone) {
            k.code = line_gone;
            k.hung_up = true;
            return k;
        }
        d.feed(static_cast<unsigned char>(b));
    }
    return k;
}
