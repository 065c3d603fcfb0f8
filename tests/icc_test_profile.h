#ifndef ICC_TEST_PROFILE_H
#define ICC_TEST_PROFILE_H

// A small display profile that readers accept as a whole ICC profile (a
// header, a white point and a description), for the tests that check a
// profile travels as its bytes.

#include <cstdint>
#include <string>

namespace icctest {

inline void putBig32(std::string &s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// `description` tells profiles apart; `padding` bytes of zeros after it
// make the profile as large as a test needs; `space` is the colour space of
// the samples it describes ("RGB ", "GRAY", "CMYK").
inline std::string testIccProfile(const std::string &description, size_t padding = 400,
                                  const std::string &space = "RGB ") {
  std::string white = "XYZ ";
  putBig32(white, 0);
  for (uint32_t v : {63190u, 65536u, 54061u}) putBig32(white, v);
  std::string desc = "desc";
  putBig32(desc, 0);
  putBig32(desc, static_cast<uint32_t>(description.size()));
  desc += description + std::string(padding, '\0');
  while (desc.size() % 4) desc += '\0';
  const uint32_t tableEnd = 128 + 4 + 2 * 12;
  const uint32_t size = tableEnd + static_cast<uint32_t>(white.size() + desc.size());

  std::string p;
  putBig32(p, size);
  p += "none";
  p += std::string("\x02\x10\0\0", 4);
  p += "mntr" + space + "XYZ ";
  p += std::string(12, '\0');  // date
  p += "acspAPPL";
  p += std::string(20, '\0');                                  // flags, maker, model, attributes
  putBig32(p, 0);                                              // perceptual
  for (uint32_t v : {63190u, 65536u, 54061u}) putBig32(p, v);  // D50
  p += std::string(48, '\0');                                  // creator, ID, reserved
  putBig32(p, 2);
  p += "wtpt";
  putBig32(p, tableEnd);
  putBig32(p, static_cast<uint32_t>(white.size()));
  p += "desc";
  putBig32(p, tableEnd + static_cast<uint32_t>(white.size()));
  putBig32(p, static_cast<uint32_t>(desc.size()));
  return p + white + desc;
}

}  // namespace icctest

#endif
