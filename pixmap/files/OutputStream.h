#ifndef OUTPUT_STREAM_H
#define OUTPUT_STREAM_H

// The image writers' stdio output, every failure reported with its reason
// and the name the user gave for the file.

#include <stddef.h>
#include <stdio.h>

// Writes `n` bytes; false after reporting "shownName: cannot write: <why>".
bool writeBytes(FILE *out, const void *data, size_t n, const char *shownName);

// Hands what the stream still buffers to the system; false after reporting
// "shownName: cannot write: <why>".
bool flushOutput(FILE *out, const char *shownName);

// Reports a failed write of the stream whose error number is `err`.
void reportWriteFailure(const char *shownName, int err);

#endif
