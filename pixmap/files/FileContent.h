#ifndef FILE_CONTENT_H
#define FILE_CONTENT_H

// What a file is, told by its first bytes (its magic): the image formats the
// program reads, and those it knows by name but does not read, so that a
// refusal can say what the file is. loadPixmap reads every file by its
// content and falls back on the extension only where no row matches (PIX
// has no magic).

#include <cstddef>

#include "PixFormats.h"

// The bytes of a file's beginning that the tests look at.
constexpr size_t kContentHeadSize = 32;

struct ContentFormat {
  const char *what;  // the file as a message names it: "a GIF file"
  // Whether a file beginning with `head` (`size` bytes, fewer when the
  // file is shorter) is of this format.
  bool (*matches)(const unsigned char *head, size_t size);
  PixReader reader;  // null: not a format this program reads
};

// The first format whose magic begins `head`, or null when none does.
const ContentFormat *formatOfContent(const unsigned char *head, size_t size);

#endif
