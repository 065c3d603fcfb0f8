// The format table against what the writers do, and the documents' lists of
// formats against the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ExifBlock.h"
#include "FormatTable.h"
#include "PixFileIO.h"
#include "hald_image.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "output_formats.h"
#include "test_preamble.h"

using namespace cli;

namespace {

// Every run of white space as one space.
std::string collapsed(const std::string &text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && !out.empty() && out.back() == ' ') continue;
    out += space ? ' ' : c;
  }
  return out;
}

// What a row says its writer keeps is what a file written and read back
// holds: an RGBA 16-bit image with a profile, EXIF and XMP, through every
// format that is both read and written.
TEST(FormatTable, WritersKeepWhatTheirRowsSay) {
  TempDir dir;
  imgtest::Owned img(imgtest::patternPixmap(5, 3, 4, 16));
  ImageMetadata meta;
  meta.icc = icctest::testIccProfile("table");
  meta.exif = exifWithOrientation("", 6);
  meta.orientation = 6;
  meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  meta.xResolution = meta.yResolution = 300;
  meta.resolutionUnit = ResolutionUnit::inch;
  SaveOptions opts;
  opts.metadata = &meta;
  int checked = 0;
  for (const ImageFormat &f : imageFormats()) {
    if (!f.code.reader || !f.code.writer) continue;
    SCOPED_TRACE(f.name);
    const std::string name = dir.file(std::string("out") + f.writeNames[0].ext);
    testing::internal::CaptureStderr();
    const bool saved = savePixmap(img.p, name.c_str(), opts);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved);
    ImageMetadata back;
    imgtest::Owned p(loadPixmap(name.c_str(), &back));
    ASSERT_NE(p.p.data, nullptr);
    EXPECT_EQ(p.p.spp == 4, f.holds.alpha);
    EXPECT_EQ(p.p.bps == 16 && std::memcmp(p.p.data, img.p.data, 6) == 0,
              (f.holds.depths & keeps16Bit) != 0);
    EXPECT_EQ(back.icc == meta.icc, (f.holds.metadata & carriesIcc) != 0);
    EXPECT_EQ(!back.exif.empty(), (f.holds.metadata & carriesExif) != 0);
    EXPECT_EQ(back.xmp == meta.xmp, (f.holds.metadata & carriesXmp) != 0);
    EXPECT_EQ(back.orientation == 6, (f.holds.metadata & carriesOrientation) != 0);
    EXPECT_EQ(back.hasResolution(), (f.holds.metadata & carriesResolution) != 0);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

std::string cell(const char *text) { return std::string(" ") + text + " |"; }

// The README's formats table as the format table gives it.
std::string readmeTable() {
  std::string t = "| format | read | write | bit depths | alpha | metadata carried |\n"
                  "|---|---|---|---|---|---|\n";
  for (const ImageFormat &f : imageFormats()) {
    if (!f.code.reader && !f.code.writer) continue;
    t += "| " + std::string(f.name);
    for (const WriteName &n : f.writeNames)
      if (n.ext) t += std::string(" `") + n.ext + "`";
    t += " |" + cell(f.notes.read) + cell(f.notes.write) + cell(f.notes.depths) +
         cell(f.notes.alpha) + cell(f.notes.metadata) + "\n";
  }
  return t;
}

// The README's formats table is made from the format table: on a change of
// a row, put the text this test prints between the two marker lines.
TEST(FormatTable, ReadmeShowsTheTable) {
  const std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
  const std::string begin = "<!-- formats table: made from the format table -->\n";
  const std::string end = "<!-- end of formats table -->\n";
  const size_t from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string expected = readmeTable();
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), expected)
      << "The README's formats table, as the format table gives it:\n"
      << expected;
}

// The names --format takes and the Hald names, as the README and the man
// page list them.
TEST(FormatTable, DocumentsListTheTablesNames) {
  const std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
  const std::string man = readFile(std::string(SOURCE_DIR) + "/programs/main/main.1");
  const std::string formats = "(" + output_format_list() + ")";
  EXPECT_NE(collapsed(readme).find("write the outputs as EXT " + formats), std::string::npos)
      << formats;
  EXPECT_NE(collapsed(man).find("\\fIEXT\\fR " + formats), std::string::npos) << formats;

  // ".png, .tif or .pam" as `.png`, `.tif` or `.pam` and \fI.png\fR, ...
  std::string inReadme, inMan;
  const std::string hald = hald_name_list();
  for (size_t i = 0; i < hald.size();) {
    const size_t dot = hald.find('.', i);
    if (dot == std::string::npos) break;
    size_t endOfName = hald.find_first_of(", ", dot);
    if (endOfName == std::string::npos) endOfName = hald.size();
    const std::string between = hald.substr(i, dot - i), name = hald.substr(dot, endOfName - dot);
    inReadme += between + "`" + name + "`";
    inMan += between + "\\fI" + name + "\\fR";
    i = endOfName;
  }
  EXPECT_NE(collapsed(readme).find(inReadme), std::string::npos) << inReadme;
  EXPECT_NE(collapsed(man).find(inMan), std::string::npos) << inMan;
}

}  // namespace
