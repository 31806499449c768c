#pragma once
// The application icon as pixels, built into the program: 512 x 512 RGBA, 8 bits per
// channel, rows top to bottom. The tray scales it to the size Windows asks for.

#include <cstdint>
#include <vector>

namespace vorlent::app::host {

inline constexpr int kAppIconSide = 512;
// The program file carries the same picture as its icon group of this id (the id Windows asks
// a program for by default), six images of 16 to 256 pixels.
inline constexpr int kAppIconResource = 32512;

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, R G B A
};

const RgbaImage& app_icon_image();

// Area-averaging scale (each target pixel is the alpha-weighted mean of the source pixels it
// covers), so that a 512-pixel picture stays smooth at 16 or 32 pixels.
RgbaImage scale_image(const RgbaImage& source, int width, int height);

}  // namespace vorlent::app::host
