// Telnet commands swallowed: a client negotiates (window size, terminal
// type, echo) whether or not anyone answers, and on a terminal it may share
// the line with a caller whose typed 255 is a character.
#include "door/telnet.h"

#include <cstring>

namespace {

constexpr unsigned char iac = 255, sb = 250, se = 240, will = 251, dont = 254;
// The lowest telnet command byte after IAC: NOP. SE (240) only ends a
// subnegotiation.
constexpr unsigned char first_command = 241;

} // namespace

void telnet_decoder::put(unsigned char b) {
    if (count_ == room) { // never, as the callers take what each byte gives
        first_ = (first_ + 1) % room;
        --count_;
    }
    out_[(first_ + count_++) % room] = b;
}

void telnet_decoder::hold(unsigned char b) {
    if (held_ < sub_limit) held_bytes_[held_++] = b;
}

void telnet_decoder::done() {
    held_ = 0;
    state_ = state::data;
}

// The subnegotiation held was typed: its 255 250 are kept, and the rest is
// read again as new bytes, which may begin a command of their own.
void telnet_decoder::give_back() {
    unsigned char again[sub_limit];
    std::size_t n = held_;
    std::memcpy(again, held_bytes_, n);
    done();
    for (std::size_t i = 0; i < n && i < 2; ++i) put(again[i]);
    for (std::size_t i = 2; i < n; ++i) feed(again[i]);
}

void telnet_decoder::feed(unsigned char b) {
    if (kind_ == line::socket) {
        switch (state_) {
        case state::data:
            if (b == iac)
                state_ = state::iac;
            else
                put(b);
            return;
        case state::iac:
            if (b == iac) { // IAC IAC: the data byte 255
                state_ = state::data;
                put(b);
                return;
            }
            state_ = b == sb ? state::sub : b >= will && b <= dont ? state::option : state::data;
            return;
        case state::option:
            state_ = state::data;
            return;
        case state::sub:
            if (b == iac) state_ = state::sub_iac;
            return;
        case state::sub_iac:
            // IAC SE ends the subnegotiation; IAC IAC is a 255 inside it, and
            // whatever else follows an IAC there still belongs to it.
            state_ = b == se ? state::data : state::sub;
            return;
        }
        return;
    }
    switch (state_) {
    case state::data:
        if (b == iac) {
            hold(b);
            state_ = state::iac;
        } else {
            put(b);
        }
        return;
    case state::iac:
        if (b == iac) { // IAC IAC: one 255
            done();
            put(b);
        } else if (b == sb) {
            hold(b);
            state_ = state::sub;
        } else if (b >= will && b <= dont) {
            hold(b);
            state_ = state::option;
        } else if (b >= first_command) {
            done(); // a command of its own: NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
        } else {
            done(); // no command: the 255 was typed, and so was this byte
            put(iac);
            put(b);
        }
        return;
    case state::option:
        done();
        return;
    case state::sub:
    case state::sub_iac:
        hold(b);
        if (state_ == state::sub_iac && b == se) {
            done();
            return;
        }
        state_ = state_ == state::sub && b == iac ? state::sub_iac : state::sub;
        if (held_ == sub_limit) give_back(); // too long for a client's subnegotiation
        return;
    }
}

void telnet_decoder::idle() {
    while (holding()) give_back();
}

bool telnet_decoder::take(unsigned char& b) {
    if (count_ == 0) return false;
    b = out_[first_];
    first_ = (first_ + 1) % room;
    --count_;
    return true;
}

void telnet_decoder::reset(line kind) {
    kind_ = kind;
    done();
    first_ = count_ = 0;
}
