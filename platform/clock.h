// The clock: a tick count at the PC's 18.2 ticks a second, waits, and the
// deadlines by which a wait for another process must end.
#pragma once

#include <chrono>

// Ticks since an arbitrary start, 18.2 a second, from a monotonic clock: it
// never jumps and never wraps at midnight.
long clock_ticks();

// Waits ms milliseconds. Nothing else happens meanwhile: a caller that has
// output queued sends it first.
void delay_ms(long ms);

// The point on the monotonic clock by which a wait must end. Every call that
// waits is given one by name: deadline_in(ms), no_wait(), or (for the host's
// shared files) usual_wait() in host/share.h.
using deadline = std::chrono::steady_clock::time_point;

// The deadline ms milliseconds from now.
deadline deadline_in(long ms);

// A deadline that is here already: a wait until it ends at once, no time
// beyond a call's own (a lock that is free is still taken).
inline deadline no_wait() {
    return std::chrono::steady_clock::now();
}

// A counter only: how many waits have been made since the program started
// (the tests read it).
long clock_delays();
