/*
 * Draws the program's icon with cairo and hands it out as a surface, as raw pixels or as a PNG
 * file. The other two forms start from the surface function, which scales one fixed 64-unit
 * drawing to the requested size, so all three show the same picture.
 */
#include "platform/brand_icon.hpp"

#include <algorithm>
#include <cmath>

namespace kovalin::platform {
namespace {

// Splits 0xRRGGBB into the 0 to 1 range cairo wants: 0x1f5bff gives 31/255, 91/255 and 1.
void rgb(cairo_t* cr, unsigned hex) {
  cairo_set_source_rgb(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0);
}

// Cairo's y axis points down, so growing angles run clockwise: top right, bottom right, bottom
// left, top left. Each arc is joined to the one before by a straight side. The new sub-path keeps
// the first arc from being joined to an older point.
void rounded_square(cairo_t* cr, double side, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, side - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, side - r, side - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, side - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Drawn on a 64-unit square.
void draw(cairo_t* cr) {
  rounded_square(cr, 64, 17);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 64, 64);
  cairo_pattern_add_color_stop_rgb(g, 0.0, 0x0b / 255.0, 0x1f / 255.0, 0x5c / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 0.55, 0x1f / 255.0, 0x5b / 255.0, 0xff / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1.0, 0x7a / 255.0, 0x3c / 255.0, 0xff / 255.0);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);

  // The drop: a point at the top, a round belly below.
  cairo_move_to(cr, 32, 9);
  cairo_curve_to(cr, 32, 9, 19, 23, 19, 33);
  // Runs from the left point (19, 33) to the right point (45, 33) with falling angles, which leads
  // through the bottom at (32, 46). A plain cairo_arc would go over the top.
  cairo_arc_negative(cr, 32, 33, 13, M_PI, 0);
  cairo_curve_to(cr, 45, 23, 32, 9, 32, 9);
  cairo_close_path(cr);
  rgb(cr, 0xffffff);
  cairo_fill(cr);

  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 3.6);
  rgb(cr, 0x1f5bff);
  cairo_move_to(cr, 32, 22);
  cairo_line_to(cr, 32, 39);
  // Starts a second sub-path for the arrow head, so one stroke draws shaft and head together.
  cairo_move_to(cr, 26.5, 33.5);
  cairo_line_to(cr, 32, 39);
  cairo_line_to(cr, 37.5, 33.5);
  cairo_stroke(cr);

  cairo_set_line_width(cr, 4.2);
  rgb(cr, 0xf3b93a);
  cairo_move_to(cr, 20, 52);
  cairo_curve_to(cr, 27, 57.5, 37, 57.5, 44, 52);
  cairo_stroke(cr);
}

}  // namespace

// The caller owns the surface and must destroy it. Size 128 draws at scale 2. The flush completes
// pending drawing, so the pixels may be read directly afterwards.
cairo_surface_t* brand_icon_surface(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, size / 64.0, size / 64.0);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

// Returns rows from the top without padding, four bytes a pixel in the order alpha, red, green,
// blue, with the colours no longer multiplied by alpha.
std::vector<std::uint8_t> brand_icon_argb(int size) {
  cairo_surface_t* s = brand_icon_surface(size);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    // The stride is in bytes and may exceed size * 4, so each row's start is computed from it.
    // Reading whole 32-bit values makes the shifts below right for either byte order.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < size; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      // Undoes cairo's premultiplication, rounding to nearest: alpha 128 and stored 64 give (16320
      // + 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by zero.
      auto straight = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      out.push_back(static_cast<std::uint8_t>(a));
      out.push_back(static_cast<std::uint8_t>(straight((p >> 16) & 0xff)));
      out.push_back(static_cast<std::uint8_t>(straight((p >> 8) & 0xff)));
      out.push_back(static_cast<std::uint8_t>(straight(p & 0xff)));
    }
  }
  cairo_surface_destroy(s);
  return out;
}

Status write_brand_icon_png(const std::filesystem::path& file, int size) {
  cairo_surface_t* s = brand_icon_surface(size);
  // Cairo keeps an earlier failure in the surface, so one from creating it also shows up in this
  // status.
  const cairo_status_t st = cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return fail(Error::message("cannot write " + file.string(), cairo_status_to_string(st)));
  return {};
}

}  // namespace kovalin::platform
