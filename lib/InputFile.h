#ifndef INPUT_FILE_H
#define INPUT_FILE_H

// How an image reader opens its input, so that a file it cannot use is
// reported the same way by every reader. A reader that fails says why in one
// line through reportFailure (FailureReport.h), "<file>: <reason>", once,
// where the load fails, and returns the empty pixmap; the caller adds its
// own line ("Couldn't load ...") after it.

#include <cstdio>

// Opens an image file for reading. Returns the descriptor, or -1 after
// reporting why the file cannot be read: the system's reason for a failed
// open ("No such file or directory", "Permission denied", ...), or "Is a
// directory" for a directory, which opens but holds no image.
int openImageInput(const char *filename);

// The same, as a stdio stream opened for binary reading.
FILE *openImageStream(const char *filename);

// The size in bytes of the regular file behind `fd`, or -1 when it is not a
// regular file (a pipe, a FIFO, a device): then only reading tells how much
// data there is.
long long regularFileSize(int fd);

#endif
