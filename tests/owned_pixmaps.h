#ifndef OWNED_PIXMAPS_H
#define OWNED_PIXMAPS_H

// Releases the pixmaps a test makes when the test ends, so that leak checks
// of sanitizer builds see only real leaks.

#include <vector>

#include "TovuPixmap.h"

class OwnedPixmaps {
public:
  OwnedPixmaps() = default;
  OwnedPixmaps(const OwnedPixmaps &) = delete;
  OwnedPixmaps &operator=(const OwnedPixmaps &) = delete;
  ~OwnedPixmaps() {
    for (const TovuPixmap &p : owned_) destroyPixmap(p);
  }
  // Takes `p` over and returns it.
  TovuPixmap operator()(TovuPixmap p) {
    owned_.push_back(p);
    return p;
  }

private:
  std::vector<TovuPixmap> owned_;
};

#endif
