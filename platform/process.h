// The process's own set-up, before anything else is opened.
#pragma once

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed, so
// that no data file can become standard output or standard error; and makes
// a write past a file-size limit fail (EFBIG) instead of ending the program.
void process_init();
