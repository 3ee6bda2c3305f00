// Telnet commands on a caller's line that no telnet server decodes for us:
// what the caller's client says to the door, taken out of what was typed.
#pragma once

// One byte at a time: IAC and a command byte, IAC WILL/WONT/DO/DONT and the
// option, and IAC SB ... IAC SE are swallowed; IAC IAC is the byte 255.
class telnet_decoder {
  public:
    // The typed byte that b completes (0 to 255), or -1 when b is part of
    // a command.
    int feed(unsigned char b);
    // Back to plain data, as at the start of a connection.
    void reset() { state_ = state::data; }

  private:
    enum class state { data, iac, option, sub, sub_iac };
    state state_ = state::data;
};
