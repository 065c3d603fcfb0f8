// Opening the input of an image reader.
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FailureReport.h"

int openImageInput(const char *filename) {
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reportFailure(filename, "%s", std::strerror(errno));
    return -1;
  }
  struct stat st;
  // A read-only open of a directory succeeds, so it is caught here; EISDIR makes strerror word it
  // like a real failed call.
  int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err) {
    reportFailure(filename, "%s", std::strerror(err));
    close(fd);
    return -1;
  }
  return fd;
}

FILE *openImageStream(const char *filename) {
  int fd = openImageInput(filename);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    reportFailure(filename, "%s", std::strerror(errno));
    // A failed fdopen leaves the descriptor with this function; after success, fclose on the
    // stream closes it.
    close(fd);
  }
  return f;
}

long long regularFileSize(int fd) {
  struct stat st;
  // A failed fstat also gives -1, while an empty regular file gives 0.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}
