/*
 * Keeps a picture as packed RGB bytes and turns it into a PNG file. Drawing ends in set, which
 * does the bounds check, so the pixel buffer is never indexed outside its size. writePng copies
 * the rows into a filtered byte stream, compresses it with zlib, wraps it in chunks in memory and
 * writes the file in one go.
 */
#include "png_image.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tools {

// The casts come before the multiplication so that the byte count is computed in size_t rather
// than int.
Image::Image(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
  fill(0, 0, width, height, background);
}

void Image::set(int x, int y, Rgb color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Rows are stored top to bottom without padding: in an image 10 wide, point (2, 1) starts at
  // byte (10 + 2) * 3 = 36.
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
  pixels_[at] = color.r;
  pixels_[at + 1] = color.g;
  pixels_[at + 2] = color.b;
}

// Clamping the loop bounds keeps a rectangle far larger than the image cheap; an empty or reversed
// one draws nothing.
void Image::fill(int x0, int y0, int x1, int y1, Rgb color) {
  for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) set(x, y, color);
  }
}

namespace {

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk is length, type, data and a CRC over type and data.
void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  putBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  // The array holds four letters and a terminating NUL, which must stay out of the chunk.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  putBe32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

bool writePng(const std::string& path, const Image& image, std::string* error) {
  const auto width = static_cast<std::size_t>(image.width());
  const auto height = static_cast<std::size_t>(image.height());
  // Every scanline starts with its filter type; 0 leaves the bytes as they are.
  std::vector<std::uint8_t> raw;
  // One extra byte per row: a 2 x 2 image needs 2 * (1 + 6) = 14 bytes.
  raw.reserve(height * (1 + width * 3));
  for (std::size_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = image.pixels().begin() + static_cast<std::ptrdiff_t>(y * width * 3);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width * 3));
  }
  // packedSize goes into compress2 as the buffer's capacity and comes back as the length used,
  // hence the resize afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    *error = "zlib could not compress the image";
    return false;
  }
  packed.resize(packedSize);

  std::vector<std::uint8_t> header;
  putBe32(header, static_cast<std::uint32_t>(width));
  putBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // depth 8, RGB, deflate, adaptive filters, no interlace

  std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", packed);
  putChunk(file, "IEND", {});

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // Closing flushes buffered bytes, so the stream is tested only after it.
  out.close();
  if (!out) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tools
