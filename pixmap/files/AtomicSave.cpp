// Replacing an image file only once its new contents are complete.
#include "AtomicSave.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "FailureReport.h"
#include "SaveCleanup.h"

namespace {

std::atomic<AtomicSaveCreatedHook> createdHook{nullptr};

std::string directoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters for a temporary name, from the kernel's random source, or
// from the clock and a counter where that is not available.
std::string randomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) * 2654435761u ^
                             (static_cast<unsigned long long>(getpid()) << 20) ^ counter++;
    for (unsigned char &b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      b ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string s;
  for (unsigned char b : bytes) s += kChars[b % (sizeof kChars - 1)];
  return s;
}

// A fresh hidden name next to the target, short enough for any file-name
// limit whatever the target's name.
std::string temporaryName(const std::string &targetBase) {
  return "." + targetBase.substr(0, 200) + "." + randomSuffix();
}

// Creates the file: where the file system has them, an unnamed file
// (O_TMPFILE) that gets its name only once it is complete, so that nothing
// is left behind whatever ends the process; else a new named file. On
// failure returns false with errno set.
bool createTemporary(TemporaryFile &tmp, const std::string &targetBase) {
  // The kernel applies the umask to a new file's 0666.
  if (canLinkUnnamedFiles()) {
    tmp.fd = openat(tmp.dirfd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (tmp.fd >= 0) {
      tmp.unnamed = true;
      return true;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp.name = temporaryName(targetBase);
    tmp.fd =
        createRecordedFile(tmp.dirfd, tmp.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666, tmp.record);
    if (tmp.fd >= 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives an unnamed temporary file its fresh name in the directory, to be
// renamed over the target (a link cannot replace a name that exists). On
// failure returns false with errno set.
bool nameTemporary(TemporaryFile &tmp, const std::string &targetBase) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp.name = temporaryName(targetBase);
    if (linkRecordedFile(tmp.fd, tmp.dirfd, tmp.name.c_str(), tmp.record)) {
      tmp.unnamed = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  tmp.name.clear();
  return false;
}

// The replaced file's owner and group where the process may set them (a
// failure there is not an error), then its permission bits without setuid,
// setgid or sticky.
bool keepOwnerAndMode(int fd, const struct stat &replaced, const char *shownName) {
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    if (fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
      // Neither could be kept: the file stays the process's own.
    }
  }
  if (fchmod(fd, replaced.st_mode & 0777) == 0) return true;
  reportSystemFailure(shownName, "cannot set the file's permissions", errno);
  return false;
}

// Whether the temporary name still names the file written through fd (it
// may have been renamed or replaced by someone who can write the directory).
bool nameStillOurs(const TemporaryFile &tmp, const struct stat &written) {
  struct stat named;
  return fstatat(tmp.dirfd, tmp.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == written.st_dev && named.st_ino == written.st_ino;
}

// Reports a failed step with the system's words for errno, keeps that
// error number in `err` for the caller and gives false.
bool failedStep(const char *shownName, const char *what, int &err) {
  err = errno;
  reportSystemFailure(shownName, what, err);
  return false;
}

// While a big file is written, a thread hands what has reached the system
// to the disk every tenth of a second (sync_file_range's start of writeback,
// which does not wait for it), so that the flush to disk at the end finds
// little left and the disk works while the image is still being made. A
// thread that cannot be had, or a file system without the call, only means
// the flush does it all.
class EarlyWriteback {
public:
  explicit EarlyWriteback(int fd) {
    if (fd < 0) return;
    try {
      thread_ = std::thread([this, fd] { run(fd); });
    } catch (const std::exception &) {
    }
  }
  ~EarlyWriteback() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  EarlyWriteback(const EarlyWriteback &) = delete;
  EarlyWriteback &operator=(const EarlyWriteback &) = delete;

private:
  void run(int fd) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
      lock.unlock();
      const bool supported = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
      lock.lock();
      if (!supported) return;
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// The writer's run on the open temporary file, then the replaced file's
// owner and mode. Leaves the file open for flushToDisk. On failure `err`
// holds the error number of the step that failed.
bool writeTemporary(StagedSave &save, const StreamWriter &write, const struct stat *replaced,
                    int &err) {
  const char *shownName = save.shownName.c_str();
  save.out = fdopen(save.tmp.fd, "wb");
  if (!save.out) {
    failedStep(shownName, "cannot write", err);
    close(save.tmp.fd);
    return false;
  }
  errno = 0;
  bool ok;
  {
    EarlyWriteback writeback(save.writeBackEarly ? save.tmp.fd : -1);
    try {
      ok = write(save.out);
    } catch (const std::bad_alloc &) {
      // A writer's buffers grow with the picture: a failed save, not the
      // end of the process.
      reportFailure(shownName, "out of memory");
      errno = ENOMEM;
      ok = false;
    }
  }
  if (!ok) err = errno ? errno : EIO;
  if (ok && replaced && !keepOwnerAndMode(save.tmp.fd, *replaced, shownName)) {
    err = errno;
    ok = false;
  }
  return ok;
}

// Removes the temporary file, if it has a name (unless `ours` is false: then
// someone else's file has its name), and forgets it. False when a signal
// handler has the record: the process is ending.
bool dropTemporary(StagedSave &save, bool ours) {
  if (ours && !save.tmp.name.empty()) unlinkat(save.tmp.dirfd, save.tmp.name.c_str(), 0);
  if (!forgetTemporaryFile(save.tmp.record)) return false;
  close(save.tmp.dirfd);
  save.tmp = TemporaryFile();
  return true;
}

// Writes through the open descriptor `fd`, from its current position, and
// closes only the copy of it that was written through.
bool writeThroughDescriptor(int fd, const char *shownName, const StreamWriter &write, int &err) {
  FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    err = errno;
    if (fd >= 0) close(fd);
    write(nullptr);
    reportSystemFailure(shownName, "cannot open", err);
    return false;
  }
  errno = 0;
  bool ok = write(out);
  if (!ok) err = errno ? errno : EIO;
  if (fclose(out) != 0 && ok) ok = failedStep(shownName, "cannot write", err);
  return ok;
}

// The descriptor of this process that `path` names (/dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/<this process>/fd/N), else -1. Opening such a name would open the
// file behind the descriptor anew, from its start; a save writes through the
// descriptor instead, as to "-".
int descriptorNamed(const std::string &path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string &prefix : prefixes) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string number = path.substr(prefix.size());
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return atoi(number.c_str());
  }
  return -1;
}

// A device, a pipe or anything else that is not a regular file, found as
// `seen` under `base`: written in place, as it is. The name is opened without
// following a link and must still be the file that was looked at; `changed`
// says it was not (nothing was written then).
bool saveInPlace(int dirfd, const std::string &base, const struct stat &seen, const char *shownName,
                 const StreamWriter &write, int &err, bool &changed) {
  int fd = openat(dirfd, base.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) {
    close(fd);
    changed = true;
    return false;
  }
  return writeThroughDescriptor(fd, shownName, write, err);
}

// Whether a save may follow the symbolic link `link` in the directory dirfd:
// as the kernel's protected-symlinks rule has it for sticky directories, but
// for every directory that others may write to (group or world writable), a
// link is followed only when it belongs to the process's user or to the
// directory's owner. Anyone else's link there is replaced, not followed.
bool mayFollow(int dirfd, const struct stat &link) {
  struct stat dir;
  if (fstat(dirfd, &dir) != 0) return false;
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// Where the link `base` in dirfd (found in the directory `dir`) points, as a
// path; false for a link that leads nowhere (it is replaced then, as a file
// that does not exist).
bool linkTarget(int dirfd, const std::string &dir, const std::string &base, std::string &target) {
  struct stat st;
  if (fstatat(dirfd, base.c_str(), &st, 0) != 0) return false;
  std::string text(PATH_MAX, '\0');
  ssize_t n = readlinkat(dirfd, base.c_str(), &text[0], text.size());
  if (n <= 0 || static_cast<size_t>(n) >= text.size()) return false;
  text.resize(static_cast<size_t>(n));
  target = text[0] == '/' ? text : dir + "/" + text;
  return true;
}

// The save through a new temporary file in dirfd (the directory `dir`),
// renamed over `base` at the commit; `replaced` is the regular file found
// under that name, if any. Takes over dirfd.
bool stageThroughTemporary(StagedSave &save, int dirfd, const std::string &dir,
                           const std::string &base, const StreamWriter &write,
                           const struct stat *replaced, int &err) {
  const char *filename = save.shownName.c_str();
  save.dir = dir;
  save.base = base;
  TemporaryFile &tmp = save.tmp;
  // The directory by descriptor: every name below is relative to it, so a
  // target path close to PATH_MAX needs no longer temporary path.
  tmp.dirfd = dirfd;
  if (!createTemporary(tmp, save.base)) {
    err = errno;
    write(nullptr);
    reportFailure(filename, "cannot create a file in %s: %s", dir.c_str(), strerror(err));
    close(tmp.dirfd);
    tmp = TemporaryFile();
    return false;
  }
  if (!tmp.unnamed)
    if (AtomicSaveCreatedHook hook = createdHook.load()) hook((dir + "/" + tmp.name).c_str());
  if (writeTemporary(save, write, replaced, err)) return true;
  if (save.out) fclose(save.out);
  save.out = nullptr;
  dropTemporary(save, true);
  return false;
}

// Looks at the target's name once, through its directory and without
// following it, and stages the save that suits what is there: a new file
// renamed over a regular file or over nothing; a link followed where
// mayFollow allows, else replaced; anything else written in place; a name
// of one of the process's descriptors written through it.
bool stageAtTarget(StagedSave &save, const StreamWriter &write, int &err) {
  const char *shownName = save.shownName.c_str();
  std::string path = save.shownName;
  for (int hop = 0; hop < 40; ++hop) {
    const int descriptor = descriptorNamed(path);
    if (descriptor >= 0) {
      save.direct = true;
      // What the process's own streams still hold goes first.
      if (descriptor == 1) fflush(stdout);
      if (descriptor == 2) fflush(stderr);
      return writeThroughDescriptor(fcntl(descriptor, F_DUPFD_CLOEXEC, 3), shownName, write, err);
    }
    const std::string dir = directoryOf(path), base = baseNameOf(path);
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
      err = errno;
      write(nullptr);
      reportFailure(shownName, "cannot create a file in %s: %s", dir.c_str(), strerror(err));
      return false;
    }
    struct stat st;
    const bool exists = fstatat(dirfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
      if (!mayFollow(dirfd, st)) {
        reportLine("%s: a symbolic link of another user in a directory others may write to; "
                   "replaced by the new file, not followed",
                   shownName);
        return stageThroughTemporary(save, dirfd, dir, base, write, nullptr, err);
      }
      std::string target;
      if (!linkTarget(dirfd, dir, base, target))
        return stageThroughTemporary(save, dirfd, dir, base, write, nullptr, err);
      close(dirfd);
      path = target;
      continue;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      save.direct = true;
      bool changed = false;
      const bool ok = saveInPlace(dirfd, base, st, shownName, write, err, changed);
      close(dirfd);
      if (!changed) return ok;
      continue;
    }
    return stageThroughTemporary(save, dirfd, dir, base, write, exists ? &st : nullptr, err);
  }
  err = ELOOP;
  write(nullptr);
  reportSystemFailure(shownName, "cannot open", err);
  return false;
}

bool commitThroughTemporary(StagedSave &save, int &err) {
  const char *filename = save.shownName.c_str();
  TemporaryFile &tmp = save.tmp;
  struct stat written;
  bool ok = true;
  if (fsync(tmp.fd) != 0) ok = failedStep(filename, "cannot write to disk", err);
  if (ok && fstat(tmp.fd, &written) != 0) ok = failedStep(filename, "cannot write", err);
  // An unnamed file gets its name only now that it is complete on disk.
  if (ok && tmp.unnamed) {
    if (!nameTemporary(tmp, save.base))
      ok = failedStep(filename, "cannot replace the file", err);
    else if (AtomicSaveCreatedHook hook = createdHook.load())
      hook((save.dir + "/" + tmp.name).c_str());
  }
  // Written data a network file system could not store shows up here.
  if (fclose(save.out) != 0 && ok) ok = failedStep(filename, "cannot write", err);
  save.out = nullptr;
  // What someone else put under the temporary name is neither installed
  // nor removed.
  bool ours = true;
  if (ok && !nameStillOurs(tmp, written)) {
    reportFailure(filename, "the temporary file %s/%s was replaced while it was written",
                  save.dir.c_str(), tmp.name.c_str());
    err = EEXIST;
    ok = ours = false;
  }
  if (ok && renameat(tmp.dirfd, tmp.name.c_str(), tmp.dirfd, save.base.c_str()) != 0)
    ok = failedStep(filename, "cannot replace the file", err);
  if (!ok) return dropTemporary(save, ours) && false;
  // A handler that took the record is ending the process and still needs
  // the directory descriptor.
  if (!forgetTemporaryFile(tmp.record)) return false;
  // Makes the rename itself durable; a failure here loses nothing that the
  // rename has not already made visible, so it is not reported.
  fsync(tmp.dirfd);
  close(tmp.dirfd);
  tmp = TemporaryFile();
  return true;
}

}  // namespace

void setAtomicSaveCreatedHook(AtomicSaveCreatedHook hook) { createdHook.store(hook); }

bool saveAtomically(TovuPixmap p, const char *filename, PixWriter writer, const SaveOptions &opts) {
  StagedSave save;
  return stageAtomicSave(p, filename, writer, save, opts) && commitAtomicSave(save);
}

bool stageAtomicSave(TovuPixmap p, const char *filename, PixWriter writer, StagedSave &save,
                     const SaveOptions &opts) {
  // From this size on, the disk starts on the file while it is written.
  const long long earlyFrom = 64LL << 20;
  const bool big = pixmapByteCount(p.width, p.height, p.spp, p.bps) >= earlyFrom;
  return stageAtomicSaveWith(
      filename, [&](FILE *out) { return writer(p, out, filename, opts); }, save, big);
}

bool stageAtomicSaveWith(const char *filename, const StreamWriter &write, StagedSave &save,
                         bool writeBackEarly) {
  save = StagedSave();
  save.writeBackEarly = writeBackEarly;
  save.shownName = filename;
  int err = 0;
  bool ok = stageAtTarget(save, write, err);
  save.staged = ok;
  if (!ok) errno = err ? err : EIO;
  return ok;
}

bool commitAtomicSave(StagedSave &save) {
  if (!save.staged) {
    errno = EINVAL;
    return false;
  }
  save.staged = false;
  if (save.direct) return true;
  int err = 0;
  bool ok = commitThroughTemporary(save, err);
  if (!ok) errno = err ? err : EIO;
  return ok;
}

void discardAtomicSave(StagedSave &save) {
  if (!save.staged) return;
  save.staged = false;
  if (save.direct) return;
  if (save.out) fclose(save.out);
  save.out = nullptr;
  dropTemporary(save, true);
}
