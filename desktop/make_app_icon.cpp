// Writes the application's icon files from the picture the tray shows (app/host/app_icon.h):
//   vorlent.ico   the program file's icon: six 32-bit images, 16, 32, 48, 64, 128 and 256
//                 pixels square (the largest as PNG, the others as bitmaps with their mask)
//   app-icon.png  the page's icon: the whole 512-pixel picture
// scripts/make-app-icon runs it when the picture changes; the host suite checks that the built
// program and the page still carry this picture.
//   vorlent-make-app-icon.exe <vorlent.ico> <app-icon.png>

#include "app/host/app_icon.h"

#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using vorlent::app::host::RgbaImage;

constexpr int kIconSides[] = {16, 32, 48, 64, 128, 256};

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put32_big_endian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
    put32_big_endian(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    put32_big_endian(out, static_cast<std::uint32_t>(
                              crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// RGBA, 8 bits per channel, not interlaced; every row unfiltered.
std::string encode_png(const RgbaImage& image) {
    std::string rows;
    for (int y = 0; y < image.height; ++y) {
        rows += '\0';
        rows.append(reinterpret_cast<const char*>(&image.pixels[static_cast<std::size_t>(y) * image.width * 4]),
                    static_cast<std::size_t>(image.width) * 4);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(rows.size()), 9) != Z_OK) {
        throw std::runtime_error("cannot compress the picture");
    }
    packed.resize(packed_size);

    std::string header;
    put32_big_endian(header, static_cast<std::uint32_t>(image.width));
    put32_big_endian(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", "");
    return out;
}

// A bitmap icon image: the header (twice the height: colour and mask), the BGRA rows bottom
// up, then the mask rows (a set bit where the picture is fully transparent, for renderers
// that ignore alpha), each padded to four bytes.
std::string encode_icon_bitmap(const RgbaImage& image) {
    const int mask_stride = (image.width + 31) / 32 * 4;
    std::string out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(image.width));
    put32(out, static_cast<std::uint32_t>(image.height * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // BI_RGB
    put32(out, static_cast<std::uint32_t>(image.width * image.height * 4 + mask_stride * image.height));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            out += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(p[3])};
        }
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::string row(mask_stride, '\0');
        for (int x = 0; x < image.width; ++x) {
            if (image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] == 0) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out += row;
    }
    return out;
}

std::string encode_ico(const RgbaImage& picture) {
    std::string directory, images;
    put16(directory, 0);
    put16(directory, 1);  // icon
    put16(directory, std::size(kIconSides));
    const std::size_t first_image = 6 + 16 * std::size(kIconSides);
    for (int side : kIconSides) {
        const RgbaImage image = vorlent::app::host::scale_image(picture, side, side);
        const std::string bytes = side >= 256 ? encode_png(image) : encode_icon_bitmap(image);
        directory += static_cast<char>(side >= 256 ? 0 : side);  // 0 stands for 256
        directory += static_cast<char>(side >= 256 ? 0 : side);
        directory += std::string(2, '\0');  // no palette, reserved
        put16(directory, 1);                // planes
        put16(directory, 32);               // bits per pixel
        put32(directory, static_cast<std::uint32_t>(bytes.size()));
        put32(directory, static_cast<std::uint32_t>(first_image + images.size()));
        images += bytes;
    }
    return directory + images;
}

void write_file(const char* path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vorlent-make-app-icon <vorlent.ico> <app-icon.png>\n", stderr);
        return 2;
    }
    try {
        const RgbaImage& picture = vorlent::app::host::app_icon_image();
        write_file(argv[1], encode_ico(picture));
        write_file(argv[2], encode_png(picture));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
