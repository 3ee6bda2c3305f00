// Telnet commands on a caller's line that no telnet server decodes for us:
// what the caller's client says to the door, taken out of what was typed.
#pragma once

#include <cstddef>

// One byte at a time, in one of two ways:
// - socket: the client on the other end speaks telnet, so every IAC begins
//   a command. IAC and a command byte, IAC WILL/WONT/DO/DONT and the option,
//   and IAC SB ... IAC SE are swallowed; IAC IAC is the byte 255.
// - terminal: a telnet client's bytes may reach a pseudo-terminal through a
//   relay such as socat, but so may a CP437 caller's 255 (a no-break space).
//   IAC and a command byte (241 to 254) is a command, with its option byte
//   for WILL, WONT, DO and DONT; IAC SB is swallowed up to IAC SE within 64
//   bytes; IAC IAC is one 255; a 255 followed by any other byte is kept,
//   and so is that byte. A subnegotiation that runs past 64 bytes, or that
//   has not ended when the line has nothing more waiting (a client sends
//   one whole), was typed: its bytes are given back as they came, and what
//   follows its 255 250 is read anew. So a typed 255 250 never holds back
//   what the caller types after it.
class telnet_decoder {
  public:
    enum class line { socket, terminal };
    explicit telnet_decoder(line kind = line::socket) : kind_(kind) {}

    // Hands over the next byte; the typed bytes it completes are taken
    // with take, all of them before the next feed or idle.
    void feed(unsigned char b);
    // The line has nothing more waiting: on a terminal, a subnegotiation
    // that has not ended is given back as typed. Nothing changes on a socket.
    void idle();
    // True when idle would give bytes back: a subnegotiation on a terminal
    // has begun and not ended.
    bool holding() const {
        return kind_ == line::terminal && (state_ == state::sub || state_ == state::sub_iac);
    }
    // The oldest typed byte not taken yet; false when there is none.
    bool take(unsigned char& b);
    // Back to plain data, as at the start of a connection.
    void reset(line kind);

    // The longest subnegotiation swallowed on a terminal, IAC SB and IAC
    // SE included.
    static constexpr std::size_t sub_limit = 64;

  private:
    enum class state { data, iac, option, sub, sub_iac };
    void put(unsigned char b);
    void hold(unsigned char b);
    void give_back();
    void done();
    line kind_;
    state state_ = state::data;
    // On a terminal: the bytes of the command so far, from its IAC.
    unsigned char held_bytes_[sub_limit] = {};
    std::size_t held_ = 0;
    // Typed bytes not taken yet: one feed or idle gives back at most the
    // bytes held and completes one more.
    static constexpr std::size_t room = 2 * sub_limit;
    unsigned char out_[room] = {};
    std::size_t first_ = 0, count_ = 0;
};
