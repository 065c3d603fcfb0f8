#ifndef FORMAT_TABLE_H
#define FORMAT_TABLE_H

// Every image format the library knows, one row each: its names, its magic,
// its reader, band reader, writer and row writer, and what its files hold.
// Loading by content and by name, saving by name, the band readers and row
// writers, and the command line's lists of formats are all read from these
// rows (FormatTable.cpp); a format is added by adding its row.

#include <cstddef>
#include <memory>

#include "BandReader.h"
#include "PixFormats.h"

// The bytes of a file's beginning that the magic tests look at.
constexpr size_t kContentHeadSize = 32;

// Up to this many read names and write names per format.
constexpr int kMaxFormatNames = 4;

typedef std::unique_ptr<PixmapBandReader> (*PixBandOpener)(const char *filename,
                                                           ImageMetadata *meta);

// A name's extension is compared without regard to case (".PNG" is ".png"),
// from the last "." of the whole path to its end.
enum class NameMatch {
  whole,   // the whole extension is the name
  prefix,  // the extension begins with the name (".tif" takes ".tiff", ".tifx")
};

struct ReadName {
  const char *ext = nullptr;  // with its dot; null ends the list
  NameMatch match = NameMatch::whole;
  // The entry point this name gives, where it is not the row's reader (each
  // PNM name has one of its own).
  PixReader reader = nullptr;

  constexpr ReadName() = default;
  constexpr ReadName(const char *e, NameMatch m = NameMatch::whole, PixReader r = nullptr)
      : ext(e), match(m), reader(r) {}
};

// What a written file's name says about its samples.
enum class NameClaim { anySamples, grey, bitmap };

struct WriteName {
  const char *ext = nullptr;  // with its dot; null ends the list
  NameClaim claims = NameClaim::anySamples;

  constexpr WriteName() = default;
  constexpr WriteName(const char *e, NameClaim c = NameClaim::anySamples) : ext(e), claims(c) {}
};

// The sample depths a writer keeps as they are (flags).
enum : unsigned {
  keeps8Bit = 1u << 0,
  keeps16Bit = 1u << 1,
  keepsHalf = 1u << 2,
  keepsFloat = 1u << 3,
};

// The kinds of metadata a writer carries from the input (flags).
enum : unsigned {
  carriesIcc = 1u << 0,
  carriesExif = 1u << 1,
  carriesXmp = 1u << 2,
  carriesResolution = 1u << 3,
  carriesOrientation = 1u << 4,
  carriesColourChunks = 1u << 5,  // gamma, chromaticities, sRGB intent
};

struct FormatCode {
  PixReader reader;          // null: not a format this program reads
  PixBandOpener bandReader;  // null: never read in bands
  PixWriter writer;          // null: not written
  PixRowWriter rowWriter;    // null: written from a whole pixmap only
};

struct FormatHolds {
  unsigned depths;    // keeps* flags of what the writer keeps
  bool alpha;         // the writer keeps an alpha channel
  unsigned metadata;  // carries* flags
  bool ownFormat;     // the library's own raw layout, which other programs do not read
};

// The README's formats table: one line per format read or written.
struct FormatNotes {
  const char *read, *write, *depths, *alpha, *metadata;
};

struct ImageFormat {
  const char *name;  // "TIFF", as lists and tables name it
  const char *what;  // "a TIFF file", as a refusal names it
  // Whether a file beginning with `head` (`size` bytes, fewer when the file
  // is shorter) is of this format; null for a format found by another
  // row's magic (PAM, by PNM's) or by its name only.
  bool (*matches)(const unsigned char *head, size_t size);
  // The name decides before the content: a format without magic whose first
  // bytes may look like any other's (PIX begins with its width).
  bool nameFirst;
  // The writer of every name no row claims (with a note on standard error).
  bool writesUnclaimedNames;
  ReadName readNames[kMaxFormatNames];
  WriteName writeNames[kMaxFormatNames];
  FormatCode code;
  FormatHolds holds;
  FormatNotes notes;
};

// The rows, in the order their magic tests are tried.
const ImageFormat *imageFormatsBegin();
const ImageFormat *imageFormatsEnd();

struct ImageFormatRows {
  const ImageFormat *begin() const { return imageFormatsBegin(); }
  const ImageFormat *end() const { return imageFormatsEnd(); }
};
inline ImageFormatRows imageFormats() { return {}; }

// The first format whose magic begins `head`, or null when none does.
const ImageFormat *formatOfContent(const unsigned char *head, size_t size);

// The format that reads a file by its name, and the reader the name gives;
// null when no row's read name claims it.
const ImageFormat *formatReadingName(const char *filename, PixReader *reader = nullptr);

// The format whose write names claim the file name, and the name's claim;
// null when none does (the file is then written by unclaimedNameFormat()).
const ImageFormat *formatWritingName(const char *filename, NameClaim *claim = nullptr);

// The format written for a name that no row claims.
const ImageFormat &unclaimedNameFormat();

// From the last "." of the whole path to its end; empty without a dot.
const char *extensionOf(const char *filename);

#endif
