// Shared pieces of the fuzz targets: a scratch directory for the process,
// output kept in strings, keys fed through a pipe, files as bytes, and a
// check that ends the run as a crash the fuzzer (or the replay) reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The libFuzzer entry point; the replay calls it too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// This process's scratch directory (absolute, made on first use, removed
// with everything in it when the process ends normally).
const std::string& fuzz_scratch();

// Creates the directories of path, like mkdir -p.
void fuzz_mkdirs(const std::string& path);

// Removes everything inside dir, keeping dir itself.
void fuzz_empty_dir(const std::string& dir);

// The names in dir, sorted, without "." and "..".
std::vector<std::string> fuzz_list(const std::string& dir);

std::string fuzz_read_file(const std::string& path);
void fuzz_write_file(const std::string& path, std::string_view bytes);

// Enters dir as the working directory, or aborts.
void fuzz_chdir(const std::string& dir);

// Aborts with the message when ok is false.
void fuzz_check(bool ok, const char* what);

// The kit's state and the program's record as a fresh run has them; no
// ANSI variables.
void fuzz_reset_globals();

// Everything the door writes to the caller goes into a file in memory that
// line() reads back (the local console's output is thrown away); each call
// of fuzz_capture empties it for the next input.
struct fuzz_output {
    std::string line() const;
    int fd_ = -1;
};
fuzz_output& fuzz_capture();

// The caller's keys for one input: the first fuzz_keys_max bytes of keys,
// then ending (the keys that always finish what is being asked), queued on
// the caller's line: a pipe, a stream socket (a line that carries telnet
// commands), or a raw pseudo-terminal (where a relay may pass telnet
// commands on). The pipe's and the socket's writing end is closed at once;
// the terminal ends its reads when nothing is left. A program that wants a
// key past them meets the end of the line and ends the run as a hang-up,
// which the fuzzer reports.
inline constexpr std::size_t fuzz_keys_max = 60000; // well inside a pipe's 64 KiB
// What a terminal holds for its reader: the keys and ending are cut to it.
inline constexpr std::size_t fuzz_pty_max = 4000;
enum class fuzz_line { pipe, socket, pty };
class fuzz_keys {
  public:
    fuzz_keys(std::string_view keys, std::string_view ending, fuzz_line line = fuzz_line::pipe);
    ~fuzz_keys();
    fuzz_keys(const fuzz_keys&) = delete;
    fuzz_keys& operator=(const fuzz_keys&) = delete;

  private:
    int fd_ = -1;
    int master_ = -1; // a terminal's other end, open while the keys are read
};

// Reads little-endian numbers and texts off the front of an input; past
// the end, numbers are 0 and texts empty.
class fuzz_input {
  public:
    fuzz_input(const std::uint8_t* data, std::size_t size)
        : s_(reinterpret_cast<const char*>(data), size) {}
    unsigned byte();
    unsigned u16();
    // The bytes up to the next NUL (which is dropped), or up to the end.
    std::string_view text();
    // The next n bytes, or as many as are left.
    std::string_view take(std::size_t n);
    std::string_view rest();

  private:
    std::string_view s_;
};
