/*
 * Computes the icon from geometry instead of loading a picture, and resizes RGBA images by
 * averaging areas. The drawing runs once, on the first request, and later requests share that
 * image. Scaling works on any RgbaImage and returns a new one, leaving its source untouched.
 */
#include "app/host/app_icon.h"

#include <algorithm>
#include <cmath>

namespace vorlent::app::host {

namespace {

// Projects the point onto the line through a and b. Clamping t to 0..1 makes points beyond an end
// measure to that end, which gives the strokes round caps. The two ends must differ, or the
// division is by zero.
double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    const double cx = ax + t * dx - px, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

// A coverage value with a one-pixel soft edge: 1 inside, 0 outside.
double coverage(double signed_distance) { return std::clamp(0.5 - signed_distance, 0.0, 1.0); }

RgbaImage draw_app_icon() {
    RgbaImage image{kAppIconSide, kAppIconSide, std::vector<std::uint8_t>(kAppIconSide * kAppIconSide * 4)};
    const double side = kAppIconSide, margin = 24, radius = 96;
    for (int y = 0; y < kAppIconSide; ++y) {
        for (int x = 0; x < kAppIconSide; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Rounded square: distance to the inner rectangle minus the corner radius.
            const double lo = margin + radius, hi = side - margin - radius;
            // With lo = 120 and hi = 392, both offsets are 0 in the middle, one is positive beside
            // a straight edge and both are in a corner, so only the corners come out round.
            const double qx = std::max({lo - px, 0.0, px - hi}), qy = std::max({lo - py, 0.0, py - hi});
            // At mid-height, px = 24.5 gives 95.5 - 96 = -0.5 and full coverage, while px = 23.5
            // gives +0.5 and none.
            const double box = coverage(std::sqrt(qx * qx + qy * qy) - radius);
            // Teal-to-blue diagonal gradient.
            const double t = (px + py) / (2 * side);
            double r = 14 + t * (11 - 14), g = 165 + t * (94 - 165), b = 164 + t * (199 - 164);
            // A white "V" made of two thick strokes that meet at the bottom.
            const double stroke = 34;
            // The nearer stroke counts, so the two merge without a seam at their shared end (256,
            // 372).
            const double v = std::min(distance_to_segment(px, py, 150, 150, 256, 372),
                                      distance_to_segment(px, py, 362, 150, 256, 372));
            const double mark = coverage(v - stroke);
            r = r + (255 - r) * mark;
            g = g + (255 - g) * mark;
            b = b + (255 - b) * mark;
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * kAppIconSide + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(r));
            p[1] = static_cast<std::uint8_t>(std::lround(g));
            p[2] = static_cast<std::uint8_t>(std::lround(b));
            // Only alpha carries the square's outline; colour is stored at full strength, not
            // multiplied by alpha, which scale_image relies on.
            p[3] = static_cast<std::uint8_t>(std::lround(255 * box));
        }
    }
    return image;
}

}  // namespace

const RgbaImage& app_icon_image() {
    static const RgbaImage image = draw_app_icon();
    return image;
}

// Going from 512 to 16 makes sx and sy 32, so each target pixel averages 1024 source pixels.
RgbaImage scale_image(const RgbaImage& source, int width, int height) {
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // A source without area yields a fully transparent image of the requested size.
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) return out;
    const double sx = static_cast<double>(source.width) / width, sy = static_cast<double>(source.height) / height;
    for (int ty = 0; ty < height; ++ty) {
        const double y0 = ty * sy, y1 = (ty + 1) * sy;
        for (int tx = 0; tx < width; ++tx) {
            const double x0 = tx * sx, x1 = (tx + 1) * sx;
            double acc[4] = {0, 0, 0, 0}, area = 0;
            for (int y = static_cast<int>(y0); y < static_cast<int>(std::ceil(y1)) && y < source.height; ++y) {
                // The overlap of the source row with the target's span, at most 1. From 512 to 48,
                // the first target row spans 0 to 10.67, so source row 10 counts for about 0.67.
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(x0); x < static_cast<int>(std::ceil(x1)) && x < source.width; ++x) {
                    const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
                    const std::uint8_t* p = &source.pixels[(static_cast<std::size_t>(y) * source.width + x) * 4];
                    // Weighting colour by alpha keeps the hidden colour of transparent pixels from
                    // tinting the edges.
                    const double alpha = p[3] / 255.0;
                    acc[0] += p[0] * alpha * w;
                    acc[1] += p[1] * alpha * w;
                    acc[2] += p[2] * alpha * w;
                    acc[3] += alpha * w;
                    area += w;
                }
            }
            std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(ty) * width + tx) * 4];
            // With no alpha at all there is nothing to divide by, and the colour stays at its
            // initial zero.
            if (acc[3] > 0) {
                for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c] / acc[3], 0.0, 255.0)));
            }
            q[3] = area > 0 ? static_cast<std::uint8_t>(std::lround(std::clamp(255 * acc[3] / area, 0.0, 255.0))) : 0;
        }
    }
    return out;
}

}  // namespace vorlent::app::host
