// The command line's lists of formats, read from the format table.
#include "output_formats.h"

#include <strings.h>

#include "FormatTable.h"
#include "PixFormats.h"

namespace cli {

// `ext` must not be null. The table's extensions begin with a character that is skipped here, so
// "PPM" matches but ".ppm" does not.
bool is_output_format(const char *ext) {
  for (const ImageFormat &f : imageFormats())
    for (const WriteName &n : f.writeNames)
      if (n.ext && strcasecmp(ext, n.ext + 1) == 0) return true;
  return false;
}

std::string output_format_list() {
  std::string list;
  for (const ImageFormat &f : imageFormats())
    for (const WriteName &n : f.writeNames)
      if (n.ext) list += (list.empty() ? "" : ", ") + std::string(n.ext + 1);
  return list;
}

std::string image_format_summary() {
  std::string both, written;
  for (const ImageFormat &f : imageFormats()) {
    if (!f.code.writer) continue;
    // Formats without a writer were skipped above, so one that can only be read appears in neither
    // list.
    std::string &list = f.code.reader ? both : written;
    list += (list.empty() ? "" : ", ") + std::string(f.name);
  }
  return written.empty() ? both : both + "; " + written + " for output only";
}

bool names_tiff_output(const std::string &filename) {
  const ImageFormat *f = formatWritingName(filename.c_str());
  // The writer function is compared, not the format's name, and a null result, when no format is
  // found, gives false.
  return f && f->code.writer == saveTIFF;
}

// Greedy filling by bytes: with first_column 2, indent 4 and width 8, "aa bb cc" keeps "aa bb"
// (2+2+1+2 = 7), then breaks before "cc" (2+5+1+2 = 10).
std::string wrapped(const std::string &text, size_t first_column, size_t indent, size_t width) {
  std::string out, line;
  size_t column = first_column;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    // An empty line never breaks, so a word wider than the space stands whole on its own line.
    if (!line.empty() && column + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
      column = indent;
    }
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  return out + line;
}

}  // namespace cli
