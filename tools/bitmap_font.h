// A 5x7 pixel font for the labels of the report pictures: digits, letters
// (lower case drawn as upper case) and a little punctuation.
#pragma once

#include <string_view>

#include "png_image.h"

namespace tools {

constexpr int glyphHeight = 7;

// Each pixel of the font becomes a `scale` x `scale` square; (x, y) is the top left.
void drawText(Image& image, int x, int y, std::string_view text, Rgb color, int scale = 1);
int textWidth(std::string_view text, int scale = 1);

}  // namespace tools
