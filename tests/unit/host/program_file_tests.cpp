// What the built vorlent.exe says of itself: its icon (group 32512: six 32-bit images of 16 to
// 256 pixels, the picture the tray shows), the page's icon (the same picture), the icon of the
// program's own window class, and the maker named in its version information and window title.

#include "app/host/app_context.h"
#include "app/host/app_icon.h"
#include "app/host/main_loop.h"
#include "app/host/window_handles.h"
#include "built_programs.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlent::app::host {
namespace {

// Compares the built executable and the page's icon file with the picture the program draws for
// the tray, and checks the names and version they carry. resource_bytes copies raw resources out
// of the executable, decode_icon_image turns an icon into RGBA pixels and passes PNG data on to
// decode_png, and the result must equal the tray's picture scaled to the same side. The decoders
// accept only the formats expected here and return an empty image for others, which then fails the
// size checks in the tests. The remaining tests look at the window class's icon, the version
// resource and the application context.
constexpr const char* kRedraw = "the icon files show another picture than the tray: run scripts/make-app-icon";

std::filesystem::path built_desktop_program() { return testing::build_tree() / "bin" / "vorlent.exe"; }

// Puts the highest byte in first: the byte at the lowest offset for big endian (PNG), the one at
// the highest offset otherwise (icons and bitmaps). The bytes 28 00 00 00 read as 40 in little
// endian. The cast to uint8_t stops bytes from 0x80 up from being sign-extended, and at() throws
// past the end.
std::uint32_t read32(const std::string& bytes, std::size_t at, bool big_endian = false) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes.at(at + (big_endian ? i : 3 - i)));
        value = value << 8 | byte;
    }
    return value;
}

// Little endian only: the bytes 20 00 give 32.
std::uint16_t read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                      static_cast<std::uint8_t>(bytes.at(at + 1)) << 8);
}

// A PNG of 8-bit RGBA rows, every row unfiltered, as the icon generator writes them; anything
// else comes back empty.
RgbaImage decode_png(const std::string& bytes) {
    // Input shorter than the signature compares unequal, so an empty file is refused here too.
    if (bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return {};
    RgbaImage image;
    std::string packed;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12 bytes on
    // top of the length. The first chunk starts at 8; with IHDR's 13 bytes of data the next one
    // starts at 33.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = read32(bytes, at, true);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IHDR") {
            image.width = static_cast<int>(read32(bytes, at + 8, true));
            image.height = static_cast<int>(read32(bytes, at + 12, true));
            // Depth 8, colour type 6 (RGBA), then the standard compression and filter methods and
            // no interlacing. The length is given because the literal contains zero bytes, which
            // would otherwise end the string early.
            if (bytes.substr(at + 16, 5) != std::string("\x08\x06\x00\x00\x00", 5)) return {};
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks and can be unpacked only once
            // they are joined.
            packed += bytes.substr(at + 8, length);
        }
        at += 12 + length;
    }
    // Each row has one filter byte before its pixels: 16 pixels make 16 * 4 + 1 = 65 bytes.
    // Without an IHDR the height is 0, rows stays empty and the next check refuses the file.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4 + 1;
    std::string rows(stride * image.height, '\0');
    // Goes in as the room available and comes back as the number of bytes written, so a stream
    // with too little data is caught by comparing it with rows.size() afterwards.
    uLongf size = static_cast<uLongf>(rows.size());
    if (rows.empty() || uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                                   static_cast<uLong>(packed.size())) != Z_OK || size != rows.size()) {
        return {};
    }
    for (int y = 0; y < image.height; ++y) {
        // Any other filter stores differences from neighbouring pixels, which this decoder does
        // not undo.
        if (rows[y * stride] != 0) return {};
        image.pixels.insert(image.pixels.end(), rows.begin() + y * stride + 1, rows.begin() + (y + 1) * stride);
    }
    return image;
}

// An icon image: PNG, or a 32-bit bitmap (BGRA rows bottom up, then the mask).
RgbaImage decode_icon_image(const std::string& bytes) {
    // The first byte tells the two forms apart: a PNG starts with 0x89, a bitmap with its header
    // size, 40.
    if (bytes.size() >= 8 && bytes[0] == '\x89') return decode_png(bytes);
    if (bytes.size() < 40 || read32(bytes, 0) != 40 || read16(bytes, 14) != 32) return {};
    // The height in an icon's bitmap header covers the picture and the mask below it, so a
    // 32-pixel icon states 64.
    RgbaImage image{static_cast<int>(read32(bytes, 4)), static_cast<int>(read32(bytes, 8)) / 2, {}};
    // Only the colour rows must be present, as the mask is not read.
    if (bytes.size() < 40 + static_cast<std::size_t>(image.width) * image.height * 4) return {};
    // The last stored row is the top of the picture. Rows of 32-bit pixels always end on a 4-byte
    // boundary, so there is no padding to skip.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const char* p = &bytes[40 + (static_cast<std::size_t>(y) * image.width + x) * 4];
            // Swaps blue and red, turning the stored BGRA into RGBA.
            image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[1]),
                                                     static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[3])});
        }
    }
    return image;
}

using UniqueModule = platform::UniqueHandleOf<platform::NullableHandleTraits<HMODULE, &FreeLibrary>>;

// Returns a copy, as the locked data belongs to the module and goes when it is freed. A resource
// that is missing or cannot be loaded gives an empty string. LockResource needs no matching
// unlock.
std::string resource_bytes(HMODULE module, int id, LPCWSTR type) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    return data ? std::string(static_cast<const char*>(data), SizeofResource(module, found)) : std::string();
}

TEST(ProgramFile, CarriesTheTraysPictureAsIconGroup32512InSixSizes) {
    // Maps the executable as data: none of its code runs and its imports are not loaded.
    UniqueModule program(LoadLibraryExW(built_desktop_program().c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(program) << built_desktop_program();
    const std::string group = resource_bytes(program.get(), kAppIconResource, RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u) << "vorlent.exe has no icon group 32512";
    ASSERT_EQ(read16(group, 2), 1) << "an icon group";
    const int count = read16(group, 4);
    // A 6-byte header and 14 bytes for each image, so six images take 90 bytes. This check keeps
    // the reads in the loop below within the group.
    ASSERT_EQ(group.size(), 6u + 14u * count);

    std::vector<int> sides;
    for (int i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 14 * i;
        // The side is stored in one byte, which cannot hold 256, so 0 stands for it.
        const int side = static_cast<std::uint8_t>(group[entry]) == 0 ? 256 : static_cast<std::uint8_t>(group[entry]);
        sides.push_back(side);
        EXPECT_EQ(static_cast<std::uint8_t>(group[entry + 1]), side == 256 ? 0 : side) << "square";
        EXPECT_EQ(read16(group, entry + 6), 32) << side;
        // The group holds only descriptions. The number at offset 12 of an entry is the id of the
        // RT_ICON resource with the picture, and offset 8 holds its size in bytes.
        const std::string bytes = resource_bytes(program.get(), read16(group, entry + 12), RT_ICON);
        ASSERT_EQ(bytes.size(), read32(group, entry + 8)) << side;

        const RgbaImage image = decode_icon_image(bytes);
        // Also stops on an image the decoders refused, whose width is 0.
        ASSERT_EQ(image.width, side);
        ASSERT_EQ(image.height, side);
        // An exact match, so the icon files must come from the same drawing and the same scaling.
        // Comparing inside EXPECT_TRUE makes a failure print the side and the hint, not all the
        // pixels.
        EXPECT_TRUE(image.pixels == scale_image(app_icon_image(), side, side).pixels) << side << ": " << kRedraw;
        // Windows takes the image as it stands.
        UniqueIcon icon(CreateIconFromResourceEx(
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()), TRUE,
            0x00030000, side, side, LR_DEFAULTCOLOR));
        EXPECT_TRUE(icon) << side;
    }
    // The order within the group counts as well as the sizes.
    EXPECT_EQ(sides, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

TEST(ProgramFile, ThePagesIconIsTheTraysPicture) {
    // Binary mode matters: the PNG signature contains a CR LF pair that text mode would change. If
    // the file is missing, the decoder gets an empty string and the width check fails.
    std::ifstream file(testing::source_tree() / "ui" / "public" / "app-icon.png", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const RgbaImage image = decode_png(bytes.str());
    ASSERT_EQ(image.width, kAppIconSide);
    ASSERT_EQ(image.height, kAppIconSide);
    EXPECT_TRUE(image.pixels == app_icon_image().pixels) << kRedraw;
}

TEST(ProgramFile, TheHostWindowsClassTakesTheProgramsIcon) {
    // This test program carries the same icon group (tests/unit/host/suite.cmake).
    MainLoop loop(L"Vorlent.Tests.ProgramFile.Icon");
    EXPECT_NE(GetClassLongPtrW(loop.window(), GCLP_HICON), 0);
    EXPECT_NE(GetClassLongPtrW(loop.window(), GCLP_HICONSM), 0);
}

// Looks a string up under one fixed language and code page, so text stored under another is not
// found. The value points into info and is copied. A missing or empty entry gives "(none)", which
// shows up in the failed comparison.
std::wstring version_text(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ProgramFile, VersionInformationNamesTheMakerAndTheVersion) {
    const std::wstring program = built_desktop_program().wstring();
    DWORD ignored = 0;
    // The size is 0 when the file has no version resource, which leaves the vector empty.
    std::vector<char> info(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(info.empty()) << "vorlent.exe has no version information";
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    EXPECT_EQ(version_text(info, L"CompanyName"), L"Mabrix");
    EXPECT_EQ(version_text(info, L"LegalCopyright"), L"Copyright (C) Mabrix");
    EXPECT_EQ(version_text(info, L"ProductName"), L"Vorlent");
    EXPECT_EQ(version_text(info, L"FileDescription"), L"Vorlent");
    EXPECT_EQ(version_text(info, L"ProductVersion"), L"1.2.0");
    EXPECT_EQ(version_text(info, L"OriginalFilename"), L"vorlent.exe");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The fixed block packs two numbers into each half: 1.2 is 1 * 65536 + 2 = 65538, and the rest
    // is 0.0. A new version has to be changed here and in the ProductVersion line above.
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 2u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

TEST(AppContext, TheWindowAndThePackageNameOneMaker) {
    const AppContext context = build_app_context({});
    EXPECT_EQ(context.main_window().title, "Vorlent - Mabrix PC Care");
    EXPECT_EQ(context.identifier, "com.mabrix.vorlent");
    EXPECT_EQ(context.package.authors, "Mabrix <support@mabrix.com>");
    EXPECT_EQ(context.package.description, "Vorlent by Mabrix: a system maintenance and cleaning tool for Windows");
    // The start page carries the window's title as its own.
    std::ifstream page(testing::source_tree() / "ui" / "index.html", std::ios::binary);
    std::stringstream html;
    html << page.rdbuf();
    // The whole element must match, so even a space inside the tags fails. A page that could not
    // be read is an empty string and fails too.
    EXPECT_NE(html.str().find("<title>" + context.main_window().title + "</title>"), std::string::npos);
}

}  // namespace
}  // namespace vorlent::app::host
