// Reading a passphrase from the terminal.
#ifndef TARN_PLATFORM_PASSPHRASE_H
#define TARN_PLATFORM_PASSPHRASE_H

#ifdef __cplusplus
extern "C" {
#endif

// Longest passphrase kept; further characters of the line are dropped.
#define PASSPHRASE_MAX 256

// Writes prompt to the controlling terminal, reads one line from it with
// echo switched off (restored afterwards)
// and returns it without its line end, in a static buffer that the next
// call overwrites. NULL with errno when there is no controlling terminal
// or it cannot be read. Not thread-safe.
char *getpassphrase(const char *prompt);

#ifdef __cplusplus
}
#endif

#endif
