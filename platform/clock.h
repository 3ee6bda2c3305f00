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

// The point on the monotonic clock by which a wait must end. The default
// value lies long in the past: no time beyond a call's own.
using deadline = std::chrono::steady_clock::time_point;

// The deadline ms milliseconds from now.
deadline deadline_in(long ms);

// A counter only: how many waits have been made since the program started
// (the tests read it).
long clock_delays();
