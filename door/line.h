// The caller's line: a burst writer over standard output, unechoed keys from
// standard input, the raw terminal for a local sysop, and the hang-up.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

// Exit status of a run whose caller hung up or whose line broke.
inline constexpr int line_hangup_status = 2;

// Sets up the line once at program start: SIGPIPE ignored, the ending
// signals caught, and every way out gives the terminal back and then calls
// at_end (when given), which must be safe inside a signal handler: the
// program gives the local console's colours back there. An exit sends
// everything queued; a signal sends what the local console holds.
void line_init(void (*at_end)() = nullptr);

// Raw mode when standard input is a terminal. Only a run that reads the
// caller's keys asks for it; maintenance leaves the terminal as it found it.
void line_raw();

// Queues output for the caller; line_flush sends it. Every read, wait and
// exit flushes first, so nothing the caller should see stays queued.
void line_put(char c);
void line_write(std::string_view s);

// Queues the local console's output for standard error (the console's own
// writer is its one user). It goes out at the same flush points as the
// caller's; when standard output and standard error are the same terminal or
// file, the two go out as one stream in the order they were queued.
void line_console(std::string_view s);

// True when the caller's line has been sent an escape sequence and it is the
// same terminal or file as the local console: the console's colours are
// then the line's too. Safe inside a signal handler.
bool line_coloured_console();

// True when the local console's output goes to a file or terminal of its
// own, apart from the caller's line.
bool line_console_apart();

// Sends what is queued for the caller and for the local console.
void line_flush();

// Waits for the caller's next key and returns it (0 to 255): the bytes as
// typed, except that any line end (CR, CR LF, CR NUL, a bare LF) is one 13,
// and that on a socket or a pseudo-terminal (a telnet client may be on the
// other end, with no telnet server to decode for us) telnet commands are
// taken out as telnet_decoder describes. End of input, a read error or a
// broken line is the caller hanging up: the line is ended (line_hangup) and
// line_gone comes back, from then on at every call. line_gone is never a key.
inline constexpr int line_gone = -1;
int line_getkey();

// True when a key is waiting (or the line has hung up, which the next
// line_getkey reports), so that line_getkey will not block. Never blocks.
bool line_waiting();

// Waits up to ms milliseconds for a key to arrive; true when one did.
bool line_wait(long ms);

// The key that is waiting, taken without blocking; -1 when none is (also
// when the line has ended: the next line_getkey reports that).
int line_key_now();

// Looks ahead without blocking: the key n places on (0: the next one) among
// those the caller has sent already, or -1 when fewer are waiting. The keys
// stay for line_getkey; n is small (a look ahead of a few keys).
int line_peek(int n);
// Drops the next n keys, which line_peek has shown to be waiting.
void line_skip(int n);

// Ends the line for a caller who is gone: what was queued for the caller is
// dropped (unless it carries the local console's bytes too), the console's is
// sent, the terminal restored. From then on nothing more is sent to either
// and every key read returns line_gone; the driver ends the run with
// line_hangup_status. Called again, it does nothing.
void line_hangup();

// Restores the terminal if raw mode was entered. Safe inside a signal handler.
void line_restore();

// Holds back the ending signals (hang-up, terminate, interrupt, quit) for
// the life of the object, so that a short update of shared files is not cut
// in two. A signal that arrives meanwhile takes effect at the end.
class line_hold {
  public:
    line_hold();
    ~line_hold();
    line_hold(const line_hold&) = delete;
    line_hold& operator=(const line_hold&) = delete;

  private:
    sigset_t old_;
};

// The caller's line is standard output and standard input, and the local
// console standard error, unless a test gives other descriptors: output
// goes to caller and console from now on (what is queued goes out first,
// and whether the two share one file is looked at anew); keys come from fd,
// read as a new line (nothing of a command or a line end left from before,
// and not ended).
void line_output_fd(int caller, int console);
void line_input_fd(int fd);
