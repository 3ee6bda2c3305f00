// Telnet commands swallowed: a client on a raw socket negotiates (window
// size, terminal type, echo) whether or not anyone answers.
#include "platform/telnet.h"

namespace {

constexpr unsigned char iac = 255, sb = 250, se = 240, will = 251, dont = 254;

} // namespace

int telnet_decoder::feed(unsigned char b) {
    switch (state_) {
    case state::data:
        if (b != iac) return b;
        state_ = state::iac;
        return -1;
    case state::iac:
        if (b == iac) { // IAC IAC: the data byte 255
            state_ = state::data;
            return b;
        }
        state_ = b == sb ? state::sub : b >= will && b <= dont ? state::option : state::data;
        return -1;
    case state::option:
        state_ = state::data;
        return -1;
    case state::sub:
        if (b == iac) state_ = state::sub_iac;
        return -1;
    case state::sub_iac:
        // IAC SE ends the subnegotiation; IAC IAC is a 255 inside it, and
        // whatever else follows an IAC there still belongs to it.
        state_ = b == se ? state::data : state::sub;
        return -1;
    }
    return -1;
}
