// The caller's keys as a terminal sends them: the sequences of cursor and
// function keys swallowed, and a UTF-8 character as one key that stands for
// its CP437 byte.
#pragma once

#include <string_view>

// One key the caller typed.
struct key {
    // 0 to 255: the key as a byte (a CP437 character or a control key);
    // -1: a UTF-8 character that CP437 does not have.
    int code = 0;
    char typed[4] = {}; // the bytes as they came: one, or the 2 to 4 of a UTF-8 character
    int length = 0;
    // The caller hung up: no key at all. Every key loop ends on it.
    bool hung_up = false;
    bool utf8() const { return length > 1; }
    std::string_view as_typed() const { return {typed, static_cast<size_t>(length)}; }
};

// Turns bytes into keys, one byte at a time:
// - Escape "[" starts a control sequence (CSI): parameter bytes 0x30 to 0x3F
//   and intermediate bytes 0x20 to 0x2F, then a final byte 0x40 to 0x7E,
//   all swallowed; Escape "O" and one byte (SS3) and Escape "[" "[" and one
//   byte (the Linux console's function keys) are swallowed too. A byte that
//   cannot belong to a sequence (a control character, DEL, a byte above
//   127) ends the unfinished sequence and is a key of its own. Escape
//   followed by any other byte leaves that byte a key.
// - A well-formed UTF-8 character of two to four bytes is one key; the bytes
//   of one that breaks off are each a key, as is any other byte.
class key_decoder {
  public:
    // Hands over the next byte; the keys it completes are taken with take,
    // all of them before the next feed.
    void feed(unsigned char b);
    // The oldest key completed and not yet taken; false when there is none.
    bool take(key& k);

  private:
    enum class sequence { none, escape, csi_first, csi, one_more };
    key& push();
    void push_byte(unsigned char b);
    void give_back_held();
    bool continues(unsigned char b) const;
    sequence seq_ = sequence::none;
    unsigned char char_[4] = {}; // a UTF-8 character so far: held_ of its want_ bytes
    int held_ = 0, want_ = 0;
    // Keys completed and not taken: one byte completes at most four (a
    // broken character's three bytes and its own); a full queue loses its
    // oldest key rather than write past its end.
    static constexpr int room = 8;
    key done_[room];
    int first_ = 0, count_ = 0;
};

// The caller's next key through d (which keeps an unfinished sequence or
// character for the next call); waits for it. A hang-up comes back as a key
// that is hung_up (and line_gone as its code).
key key_read(key_decoder& d);
