/* Preloaded into the program by tests: makes one call on a save's temporary
 * file (a hidden file, its name starting with ".", or an unnamed one, which
 * /proc shows as "#<inode> (deleted)") fail as a full disk
 * would, with ENOSPC. FAILING_CALL names the call: fsync, fclose or renameat.
 * Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failing(const char *call) {
  const char *which = getenv("FAILING_CALL");
  return which && strcmp(which, call) == 0;
}

static int hiddenName(const char *path) {
  const char *slash = strrchr(path, '/');
  return (slash ? slash[1] : path[0]) == '.';
}

static int isTemporary(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char *slash = strrchr(path, '/');
  const char *deleted = " (deleted)";
  size_t tail = strlen(deleted);
  if (slash && slash[1] == '#' && (size_t)n > tail && strcmp(path + n - tail, deleted) == 0)
    return 1;
  return hiddenName(path);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  if (failing("fsync") && isTemporary(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}

int fclose(FILE *f) {
  static int (*real)(FILE *);
  if (!real) real = (int (*)(FILE *))dlsym(RTLD_NEXT, "fclose");
  int fail = failing("fclose") && isTemporary(fileno(f));
  int r = real(f);
  if (!fail) return r;
  errno = ENOSPC;
  return EOF;
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
  static int (*real)(int, const char *, int, const char *);
  if (!real) real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
  if (failing("renameat") && hiddenName(oldpath)) {
    errno = ENOSPC;
    return -1;
  }
  return real(olddirfd, oldpath, newdirfd, newpath);
}
