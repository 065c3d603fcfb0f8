#ifndef SAVE_OPTIONS_H
#define SAVE_OPTIONS_H

// How an image is written, beyond the format its name chooses. Every field's
// default gives the file the program has always written; each writer reads
// the fields of its own format and ignores the others.

struct ImageMetadata;

enum class TiffCompression { none, lzw, deflate, jpeg };

struct SaveOptions {
  // JPEG (and lossy WebP) quality 1..100; 0: the format's default (JPEG 100).
  int quality = 0;
  // JPEG chroma subsampling: 444, 422 or 420; 0: chosen by the quality.
  int jpegSubsampling = 0;
  TiffCompression tiffCompression = TiffCompression::none;
  // zlib level 0..9 for PNG; -1: the default level.
  int pngLevel = -1;
  // EXR samples as 32-bit floats instead of half floats.
  bool exrFloat = false;
  // Threads a writer may use to compress (PNG); 0: its own rule.
  int threads = 0;
  // What travels with the picture (profile, EXIF, resolution...), written
  // where the format has a place for it; null: nothing.
  const ImageMetadata *metadata = nullptr;
};

// The quality of a JPEG save (JPEG files, JPEG-compressed TIFF): 100 unless
// asked otherwise.
inline int jpegQualityOf(const SaveOptions &opts) { return opts.quality > 0 ? opts.quality : 100; }

// The chroma subsampling of a JPEG save, 444, 422 or 420: as asked, else
// none at quality 90 and above (where halved chroma would be the largest
// error in the file, up to 25 levels at colour edges) and 4:2:0 below.
inline int jpegSubsamplingOf(const SaveOptions &opts) {
  if (opts.jpegSubsampling != 0) return opts.jpegSubsampling;
  return jpegQualityOf(opts) >= 90 ? 444 : 420;
}

#endif
