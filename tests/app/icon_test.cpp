// The window icon, the desktop's 32-pixel icon and the page icon's 32-pixel image are one picture:
// the same 4,096 bytes of straight-alpha RGBA once decoded.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_context.hpp"

namespace tolvara {
namespace {

using Pixels = std::vector<std::uint8_t>;

Pixels readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads four bytes, lowest first: 20 00 00 00 in hex gives 32. A position past the end makes at()
// throw, which fails the test.
std::uint32_t le32(const Pixels& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// Rows of RGBA, top row first, from a pixbuf with an alpha channel.
Pixels rgbaOf(GdkPixbuf* pixbuf) {
  Pixels out;
  // An image that is missing or has no alpha gives an empty result, which cannot equal the 4096
  // bytes expected below.
  if (pixbuf == nullptr || !gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) return out;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guint8* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    // The stride may be larger than the pixels of a row, so only width * 4 bytes are copied and
    // padding is left out.
    out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return out;
}

Pixels decodePng(const char* path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, nullptr);
  Pixels out = rgbaOf(pixbuf);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return out;
}

// The 32 x 32 image of an ICO file: a 32-bit bitmap (BGRA rows, bottom row first) or a PNG.
Pixels decodeIco32(const Pixels& ico) {
  const std::size_t count = static_cast<std::size_t>(ico.at(4)) | static_cast<std::size_t>(ico.at(5)) << 8;
  for (std::size_t i = 0; i < count; ++i) {
    // A 6-byte header comes first, then directory entries of 16 bytes: the second entry starts at
    // 22. The first entry of 32 x 32 is the one decoded.
    const std::size_t entry = 6 + 16 * i;
    if (ico.at(entry) != 32 || ico.at(entry + 1) != 32) continue;
    const std::size_t size = le32(ico, entry + 8);
    const std::size_t offset = le32(ico, entry + 12);
    if (offset + size > ico.size()) return {};
    if (size >= 8 && std::memcmp(ico.data() + offset, "\x89PNG", 4) == 0) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      gdk_pixbuf_loader_write(loader, ico.data() + offset, size, nullptr);
      gdk_pixbuf_loader_close(loader, nullptr);
      // The pixbuf belongs to the loader, so its pixels are copied out before the loader is
      // released.
      Pixels out = rgbaOf(gdk_pixbuf_loader_get_pixbuf(loader));
      g_object_unref(loader);
      return out;
    }
    // The bitmap header begins with its own size, and the pixel rows are read from right behind
    // it.
    const std::size_t header = le32(ico, offset);
    if (le32(ico, offset + 4) != 32 || ico.at(offset + 14) != 32) return {};  // 32 wide, 32 bits a pixel
    Pixels out(32 * 32 * 4);
    for (std::size_t y = 0; y < 32; ++y) {
      // Turns the picture the right way up: output row 0 is read from stored row 31.
      const std::size_t row = offset + header + (31 - y) * 32 * 4;
      for (std::size_t x = 0; x < 32; ++x) {
        const std::size_t from = row + x * 4;
        const std::size_t to = (y * 32 + x) * 4;
        // Red and blue change places and alpha stays last, so stored bytes B G R A become R G B A.
        out[to] = ico.at(from + 2);
        out[to + 1] = ico.at(from + 1);
        out[to + 2] = ico.at(from);
        out[to + 3] = ico.at(from + 3);
      }
    }
    return out;
  }
  return {};
}

TEST(WindowIcon, IsTheDesktopIconAndThePageIconAt32Pixels) {
  auto context = buildAppContext();
  ASSERT_TRUE(context.ok()) << context.error();
  const IconImage& icon = context.value().windowIcon;
  const Pixels window(icon.rgba.begin(), icon.rgba.end());
  // With the size settled first, an empty result from a failed decode cannot pass as equal.
  ASSERT_EQ(window.size(), 4096u);
  EXPECT_EQ(decodePng(TOLVARA_DESKTOP_ICON_32), window) << TOLVARA_DESKTOP_ICON_32;
  EXPECT_EQ(decodeIco32(readFile(TOLVARA_PAGE_ICON)), window) << TOLVARA_PAGE_ICON;
}

}  // namespace
}  // namespace tolvara
