// An RGB raster and its PNG encoding (8 bits per channel, no alpha).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

class Image {
 public:
  Image(int width, int height, Rgb background);
  int width() const { return width_; }
  int height() const { return height_; }
  // Points outside the image are ignored, so callers may draw past the edges.
  void set(int x, int y, Rgb color);
  void fill(int x0, int y0, int x1, int y1, Rgb color);  // [x0, x1) x [y0, y1)
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

// False with `error` set when the file cannot be written.
bool writePng(const std::string& path, const Image& image, std::string* error);

}  // namespace tools
