// The film process as a Hald CLUT image.
#include "hald_image.h"

#include <string>
#include <vector>

#include "FormatTable.h"

hald_entries hald_image(int level, const film_runner &run) {
  const int n = level * level;
  hald_entries h;
  h.total = (long)n * n * n;
  h.image = lattice_pixmap16(n, level * level * level);
  // Levels 2, 4 and 16 have only exact 8-bit grid colours, whose entries
  // the 8-bit run below gives: no 16-bit run is needed there.
  bool all_8bit = true;
  for (int i = 0; i < n; ++i) all_8bit = all_8bit && lattice_sample8(i, n) >= 0;
  if (!all_8bit) run(h.image);
  // The program rounds 8-bit images to 8 bits between its steps, so its
  // results for 16-bit input can land a level off its 8-bit results; the
  // 8-bit clients these images are for then get the 8-bit result exactly.
  h.from_8bit = replace_exact_8bit_entries(h.image, n, run);
  return h;
}

namespace {

// Whether the writer of a format keeps 16-bit RGB samples as they are, and
// other programs read its files.
bool holds_hald(const ImageFormat &f) {
  return (f.holds.depths & keeps16Bit) && !f.holds.ownFormat;
}

}  // namespace

bool hald_name_supported(const char *filename) {
  NameClaim claim;
  const ImageFormat *f = formatWritingName(filename, &claim);
  return f && holds_hald(*f) && claim == NameClaim::anySamples;
}

std::string hald_name_list() {
  // The formats that carry the picture's metadata too first.
  std::vector<const char *> names[2];
  for (const ImageFormat &f : imageFormats())
    for (const WriteName &n : f.writeNames)
      if (n.ext && holds_hald(f) && n.claims == NameClaim::anySamples)
        names[f.holds.metadata ? 0 : 1].push_back(n.ext);
  names[0].insert(names[0].end(), names[1].begin(), names[1].end());
  std::string list;
  for (size_t i = 0; i < names[0].size(); ++i)
    list += (i == 0 ? "" : i + 1 == names[0].size() ? " or " : ", ") + std::string(names[0][i]);
  return list;
}
