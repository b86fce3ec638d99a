#pragma once
// The program's icon, the brand mark of the UI drawn with cairo at any
// size: a rounded square in the blue-to-violet gradient, a white drop with
// a blue arrow pointing down, and a gold arc under it. The window, the tray
// and the installed hicolor icons all come from here.
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.hpp"

namespace kovalin::platform {

// A new ARGB32 image surface of `size` × `size`; the caller destroys it.
cairo_surface_t* brand_icon_surface(int size);
// Straight (not premultiplied) ARGB, one big-endian 32-bit word per pixel,
// rows top to bottom: the StatusNotifierItem pixmap form.
std::vector<std::uint8_t> brand_icon_argb(int size);
Status write_brand_icon_png(const std::filesystem::path& file, int size);

}  // namespace kovalin::platform
