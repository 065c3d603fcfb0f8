// Replacing an image file only once its new contents are complete.
#include "AtomicSave.h"

#include <fcntl.h>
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

// The file a save to `filename` replaces: the target of a symbolic link,
// else the name itself.
std::string replacedFile(const char *filename) {
  struct stat lst;
  if (lstat(filename, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char *real = realpath(filename, nullptr)) {
      std::string resolved = real;
      free(real);
      return resolved;
    }
  }
  return filename;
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

// Creates the file; on failure returns false with errno set.
bool createTemporary(TemporaryFile &tmp, const std::string &targetBase) {
  // Hidden, short enough for any file-name limit whatever the target's name.
  const std::string stem = "." + targetBase.substr(0, 200) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp.name = stem + randomSuffix();
    // The kernel applies the umask to a new file's 0666.
    tmp.fd =
        createRecordedFile(tmp.dirfd, tmp.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666, tmp.record);
    if (tmp.fd >= 0) return true;
    if (errno != EEXIST) return false;
  }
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
    ok = write(save.out);
  }
  if (!ok) err = errno ? errno : EIO;
  if (ok && replaced && !keepOwnerAndMode(save.tmp.fd, *replaced, shownName)) {
    err = errno;
    ok = false;
  }
  return ok;
}

// The written file flushed to disk and closed.
bool flushAndClose(StagedSave &save, struct stat &written, int &err) {
  const char *shownName = save.shownName.c_str();
  bool ok = true;
  if (fsync(save.tmp.fd) != 0) ok = failedStep(shownName, "cannot write to disk", err);
  if (ok && fstat(save.tmp.fd, &written) != 0) ok = failedStep(shownName, "cannot write", err);
  // Written data a network file system could not store shows up here.
  if (fclose(save.out) != 0 && ok) ok = failedStep(shownName, "cannot write", err);
  save.out = nullptr;
  return ok;
}

// Removes the temporary file (unless `ours` is false: then someone else's
// file has its name) and forgets it. False when a signal handler has the
// record: the process is ending.
bool dropTemporary(StagedSave &save, bool ours) {
  if (ours) unlinkat(save.tmp.dirfd, save.tmp.name.c_str(), 0);
  if (!forgetTemporaryFile(save.tmp.record)) return false;
  close(save.tmp.dirfd);
  save.tmp = TemporaryFile();
  return true;
}

// A device, a pipe or anything else that is not a regular file: written in
// place, as it is.
bool saveDirectly(const char *filename, const StreamWriter &write, int &err) {
  int fd = open(filename, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    err = errno;
    if (fd >= 0) close(fd);
    write(nullptr);
    reportSystemFailure(filename, "cannot open", err);
    return false;
  }
  errno = 0;
  bool ok = write(out);
  if (!ok) err = errno ? errno : EIO;
  if (fclose(out) != 0 && ok) ok = failedStep(filename, "cannot write", err);
  return ok;
}

bool stageThroughTemporary(StagedSave &save, const StreamWriter &write, const struct stat *replaced,
                           int &err) {
  const char *filename = save.shownName.c_str();
  const std::string target = replaced ? replacedFile(filename) : save.shownName;
  const std::string &dir = save.dir = directoryOf(target);
  save.base = baseNameOf(target);
  TemporaryFile &tmp = save.tmp;
  // The directory by descriptor: every name below is relative to it, so a
  // target path close to PATH_MAX needs no longer temporary path.
  tmp.dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmp.dirfd < 0 || !createTemporary(tmp, save.base)) {
    err = errno;
    write(nullptr);
    reportFailure(filename, "cannot create a file in %s: %s", dir.c_str(), strerror(err));
    if (tmp.dirfd >= 0) close(tmp.dirfd);
    tmp = TemporaryFile();
    return false;
  }
  if (AtomicSaveCreatedHook hook = createdHook.load()) hook((dir + "/" + tmp.name).c_str());
  if (writeTemporary(save, write, replaced, err)) return true;
  if (save.out) fclose(save.out);
  save.out = nullptr;
  dropTemporary(save, true);
  return false;
}

bool commitThroughTemporary(StagedSave &save, int &err) {
  const char *filename = save.shownName.c_str();
  TemporaryFile &tmp = save.tmp;
  struct stat written;
  bool ok = flushAndClose(save, written, err);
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
  struct stat st;
  bool exists = stat(filename, &st) == 0;
  int err = 0;
  bool ok;
  if (exists && !S_ISREG(st.st_mode)) {
    save.direct = true;
    ok = saveDirectly(filename, write, err);
  } else {
    ok = stageThroughTemporary(save, write, exists ? &st : nullptr, err);
  }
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
