// Opening the input of an image reader.
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "FailureReport.h"

namespace {

// The input a HandedOverInput holds for the calling thread.
struct Handover {
  std::string name;
  int fd = -1;
  // Once set, the name no longer matches in handoverFor and the destructor leaves the descriptor
  // open.
  bool given = false;  // a reader has the descriptor
  std::vector<unsigned char> taken;
  size_t next = 0;  // the first of `taken` not yet read again
};

// Per thread, so loads running in parallel do not see each other's input; null while no
// HandedOverInput lives.
thread_local Handover *handover = nullptr;

// Names are compared as strings: "./a.png" does not find an input handed over as "a.png".
Handover *handoverFor(const char *filename) {
  return handover && !handover->given && handover->name == filename ? handover : nullptr;
}

ssize_t readRetrying(int fd, void *buf, size_t count) {
  ssize_t n;
  do n = read(fd, buf, count);
  while (n < 0 && errno == EINTR);
  return n;
}

// A stream that gives the bytes taken from a pipe, then the pipe's own.
struct TakenFirst {
  int fd;
  std::vector<unsigned char> taken;
  size_t next = 0;
};

// May return less than asked: with 32 bytes taken and 4096 wanted, the first call gives 32 and the
// next one reads the pipe.
ssize_t readTakenFirst(void *cookie, char *buf, size_t size) {
  TakenFirst *in = static_cast<TakenFirst *>(cookie);
  if (in->next < in->taken.size()) {
    size_t n = std::min(size, in->taken.size() - in->next);
    std::memcpy(buf, in->taken.data() + in->next, n);
    in->next += n;
    return static_cast<ssize_t>(n);
  }
  return readRetrying(in->fd, buf, size);
}

int closeTakenFirst(void *cookie) {
  TakenFirst *in = static_cast<TakenFirst *>(cookie);
  int r = close(in->fd);
  delete in;
  return r;
}

FILE *streamWithTakenBytes(Handover &h) {
  // Copies the unread bytes, so the stream does not depend on the Handover's lifetime.
  TakenFirst *in = new TakenFirst{h.fd, {h.taken.begin() + h.next, h.taken.end()}};
  h.next = h.taken.size();
  // With no seek function, the stream cannot be repositioned.
  cookie_io_functions_t io = {readTakenFirst, nullptr, nullptr, closeTakenFirst};
  FILE *f = fopencookie(in, "rb", io);
  if (!f) delete in;
  return f;
}

}  // namespace

int openImageInput(const char *filename) {
  if (Handover *h = handoverFor(filename)) {
    // From here the reader owns the descriptor and must close it.
    h->given = true;
    return h->fd;
  }
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reportFailure(filename, "%s", std::strerror(errno));
    return -1;
  }
  struct stat st;
  // The error number is kept in `err`, so the report does not depend on errno staying unchanged.
  int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err) {
    reportFailure(filename, "%s", std::strerror(err));
    close(fd);
    return -1;
  }
  return fd;
}

FILE *openImageStream(const char *filename) {
  Handover *h = handoverFor(filename);
  // fdopen would read the descriptor directly and miss the taken bytes, so they need the cookie
  // stream. With none pending, openImageInput below hands over the descriptor.
  if (h && h->next < h->taken.size()) {
    h->given = true;
    FILE *f = streamWithTakenBytes(*h);
    if (!f) reportFailure(filename, "%s", std::strerror(errno));
    return f;
  }
  int fd = openImageInput(filename);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    reportFailure(filename, "%s", std::strerror(errno));
    close(fd);
  }
  return f;
}

ssize_t readImageInput(int fd, void *buf, size_t count) {
  // Looks at the handover directly, since handoverFor no longer finds it once the reader has the
  // descriptor.
  Handover *h = handover;
  if (h && h->fd == fd && h->next < h->taken.size() && count > 0) {
    // The count may fall short of `count` before the end of the data, so callers must read on
    // until 0.
    size_t n = std::min(count, h->taken.size() - h->next);
    std::memcpy(buf, h->taken.data() + h->next, n);
    h->next += n;
    return static_cast<ssize_t>(n);
  }
  return readRetrying(fd, buf, count);
}

long long regularFileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

ssize_t peekImageInput(int fd, unsigned char *head, size_t size, bool &taken) {
  taken = false;
  ssize_t n;
  do n = pread(fd, head, size, 0);
  while (n < 0 && errno == EINTR);
  // ESPIPE means the descriptor cannot seek; any other error goes back to the caller with errno
  // set.
  if (n >= 0 || errno != ESPIPE) return n;
  // A pipe: what is read is taken, and a short read is not yet the end.
  taken = true;
  size_t got = 0;
  while (got < size) {
    n = readRetrying(fd, head + got, size - got);
    // Bytes already taken cannot be read again, so they are returned in spite of the error.
    if (n < 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Takes over `fd` and copies the taken bytes, so the caller's buffer may go.
HandedOverInput::HandedOverInput(const char *filename, int fd, const unsigned char *taken,
                                 size_t count) {
  Handover *h = new Handover;
  h->name = filename;
  h->fd = fd;
  h->taken.assign(taken, taken + count);
  handover = h;
}

HandedOverInput::~HandedOverInput() {
  if (!handover->given) close(handover->fd);
  delete handover;
  handover = nullptr;
}
