// The clock: a tick count at the PC's 18.2 ticks a second, and waits.
#pragma once

// Ticks since an arbitrary start, 18.2 a second, from a monotonic clock: it
// never jumps and never wraps at midnight.
long clock_ticks();

// Waits ms milliseconds. Output queued for the caller is sent first.
void delay_ms(long ms);

// A counter only: how many waits have been made since the program started
// (the tests read it).
long clock_delays();
