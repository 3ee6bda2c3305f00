// The clock: the tick count, millisecond waits and deadlines on
// CLOCK_MONOTONIC.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace {
long delays = 0;
}

long clock_ticks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // Multiplying first keeps the rate exact in whole numbers: 1000 ms gives 182000 / 10000, cut
    // to 18 ticks.
    return static_cast<long>(ms * 182 / 10000);
}

void delay_ms(long ms) {
    ++delays;
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    // A signal ends the sleep early with the time left stored in ts, so the loop sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

deadline deadline_in(long ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

long clock_delays() {
    return delays;
}
