#ifndef CLI_OUTPUT_FORMATS_H
#define CLI_OUTPUT_FORMATS_H

// What the command line says and checks about image formats, read from the
// pixmap library's format table (FormatTable.h).

#include <string>

namespace cli {

// Whether --format takes `ext` (without its dot, in any case): an extension
// some writer claims.
bool is_output_format(const char *ext);

// Every extension some writer claims, in the table's order, without dots:
// "ppm, pgm, ..., webp".
std::string output_format_list();

// The formats by name for the help: those read and written, then those
// written only ("PNM, PAM, ...; PIC for output only").
std::string image_format_summary();

// Whether the writer a file name selects is the TIFF writer.
bool names_tiff_output(const std::string &filename);

// `text` broken into lines of at most `width` columns at its spaces, every
// line after the first indented by `indent` spaces; the first line begins
// `first_column` columns in.
std::string wrapped(const std::string &text, size_t first_column, size_t indent, size_t width = 78);

}  // namespace cli

#endif
