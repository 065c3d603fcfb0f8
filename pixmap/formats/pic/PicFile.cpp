// Write-only PIC file: width and height as 32-bit big-endian integers, then
// the sample buffer as stored. Whoever reads it must know bps and spp.
#include "PixFormats.h"

#include <cerrno>
#include <cstdio>

#include "FailureReport.h"
#include "OutputStream.h"

bool savePIC(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &) {
  if (!out) {
    reportLine("File open error:%s\n", shownName);
    return false;
  }
  unsigned char lengths[16] = {0};
  for (int i = 0; i < 4; i++) {
    lengths[i] = static_cast<unsigned char>(p.width >> (24 - 8 * i));
    lengths[4 + i] = static_cast<unsigned char>(p.height >> (24 - 8 * i));
  }
  long long n = static_cast<long long>(p.height) * p.width * p.bps * p.spp / 8;
  if (n < 0) n = 0;
  if (!writeBytes(out, lengths, 8, shownName) ||
      !writeBytes(out, p.data, static_cast<size_t>(n), shownName))
    return false;
  // What the stream still holds goes out here: the failure the format's
  // close message is for.
  if (std::fflush(out) != 0) {
    int err = errno;
    std::puts("File close error...");
    reportWriteFailure(shownName, err);
    return false;
  }
  return true;
}
