#ifndef INPUT_FILE_H
#define INPUT_FILE_H

// How an image reader opens its input, so that a file it cannot use is
// reported the same way by every reader. A reader that fails says why in one
// line through reportFailure (FailureReport.h), "<file>: <reason>", once,
// where the load fails, and returns the empty pixmap; the caller adds its
// own line ("Couldn't load ...") after it.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Opens an image file for reading. Returns the descriptor, or -1 after
// reporting why the file cannot be read: the system's reason for a failed
// open ("No such file or directory", "Permission denied", ...), or "Is a
// directory" for a directory, which opens but holds no image. Within a
// HandedOverInput for the same name it gives that input's descriptor
// instead, without opening the name again.
int openImageInput(const char *filename);

// The same, as a stdio stream opened for binary reading. A handed-over
// input whose first bytes were already taken from a pipe gives a stream
// that reads those bytes first (and has no descriptor: fileno gives -1).
FILE *openImageStream(const char *filename);

// read(2) on a descriptor from openImageInput: for a handed-over pipe, the
// bytes taken before the reader got it come first. Retries on EINTR.
ssize_t readImageInput(int fd, void *buf, size_t count);

// The size in bytes of the regular file behind `fd`, or -1 when it is not a
// regular file (a pipe, a FIFO, a device): then only reading tells how much
// data there is.
long long regularFileSize(int fd);

// An input the loader has opened and looked into, handed to the reader it
// chose: while the object lives, the calling thread's openImageInput and
// openImageStream for `filename` take its descriptor (once) instead of
// opening the name again, so that the file read is the file looked at.
// `taken` holds the `count` bytes already read from a descriptor that
// cannot seek (a pipe), which the reader then reads first; from a file that
// seeks nothing is taken (pread). A descriptor no reader took is closed
// when the object goes.
class HandedOverInput {
public:
  HandedOverInput(const char *filename, int fd, const unsigned char *taken, size_t count);
  ~HandedOverInput();
  HandedOverInput(const HandedOverInput &) = delete;
  HandedOverInput &operator=(const HandedOverInput &) = delete;
};

// The first bytes of the file behind `fd`, at most `size` of them, without
// moving a file's offset; from a pipe they are read (and so taken). Sets
// `taken` to whether they were taken. Returns the count, or -1 on a read
// error (errno says why).
ssize_t peekImageInput(int fd, unsigned char *head, size_t size, bool &taken);

#endif
