#ifndef PNG_FIXTURE_H
#define PNG_FIXTURE_H

// PNG files written by libpng itself, for the tests of the PNG reader.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// A PNG file as libpng writes it from packed rows (bytes as they stand in
// the file: 16-bit samples most significant byte first).
struct PngFixture {
  png_uint_32 w, h;
  int depth, colourType;
  std::vector<std::string> rows;
  std::vector<png_color> palette = {};
  std::string transparency = "";  // tRNS alpha values for palette entries
  bool interlaced = false;
  // Text chunks after the image data: keyword and text (iTXt for the XMP
  // keyword, tEXt for others).
  std::vector<std::pair<std::string, std::string>> textAfterImage = {};
};

inline void writePngFixture(const std::string &path, const PngFixture &f) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, fp);
  png_set_IHDR(png, info, f.w, f.h, f.depth, f.colourType,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), f.palette.size());
  if (!f.transparency.empty())
    png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(f.transparency.data()),
                 f.transparency.size(), nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const std::string &r : f.rows)
    rows.push_back(reinterpret_cast<png_bytep>(const_cast<char *>(r.data())));
  png_write_image(png, rows.data());
  std::vector<png_text> text;
  for (const auto &t : f.textAfterImage) {
    png_text one = {};
    one.compression = t.first == "XML:com.adobe.xmp" ? PNG_ITXT_COMPRESSION_NONE : -1;
    one.key = const_cast<char *>(t.first.c_str());
    one.text = const_cast<char *>(t.second.c_str());
    one.text_length = t.second.size();
    one.itxt_length = t.second.size();
    text.push_back(one);
  }
  if (!text.empty()) png_set_text(png, info, text.data(), static_cast<int>(text.size()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

#endif
