// Page rasters for tests that compare renders: pages rendered by pdftoppm (poppler-utils, from
// scripts/install-deps), and the comparison that tolerates anti-aliased edges.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qztest
{

// Interleaved 8-bit pixels, rows top to bottom: 1 channel gray or 3 channels red, green, blue.
struct PageRaster {
    int width = 0, height = 0, channels = 1;
    std::vector<unsigned char> pixels;
    unsigned char At(int x, int y, int c = 0) const
    {
        return pixels[(std::size_t(y) * width + x) * channels + c];
    }
};

// Renders page `page` (1-based) of pdf with pdftoppm at dpi, in gray or in colour; an empty
// raster (width 0) when pdftoppm fails.
inline PageRaster RenderWithPdftoppm(const std::filesystem::path& pdf, int dpi, bool gray,
                                     int page = 1)
{
    PageRaster r;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("qz-raster-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    const std::string cmd = std::string("pdftoppm -q ") + (gray ? "-gray " : "") + "-r " +
                            std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                            std::to_string(page) + " -singlefile '" + pdf.string() + "' '" +
                            (dir / "p").string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(dir / (gray ? "p.pgm" : "p.ppm"), std::ios::binary);
        std::string magic;
        int maxValue = 0;
        in >> magic >> r.width >> r.height >> maxValue;
        in.get();
        r.channels = gray ? 1 : 3;
        r.pixels.resize(std::size_t(r.width) * r.height * r.channels);
        in.read(reinterpret_cast<char*>(r.pixels.data()), std::streamsize(r.pixels.size()));
        if (!in || magic != (gray ? "P5" : "P6")) r = PageRaster{};
    }
    std::filesystem::remove_all(dir);
    return r;
}

// The mean absolute difference per channel of a and b over the pixels that are not on an edge
// of the reference b (a pixel whose 3 x 3 neighbourhood in b spans more than edgeLevel in some
// channel is left out), so anti-aliasing that differs between renderers does not count.  -1 for
// rasters of different shapes or when every pixel is an edge.
inline double MeanDiffOutsideEdges(const PageRaster& a, const PageRaster& b, int edgeLevel = 48)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.width == 0)
        return -1;
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            bool edge = false;
            for (int c = 0; c < b.channels && !edge; ++c) {
                int lo = 255, hi = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::clamp(x + dx, 0, b.width - 1);
                        const int yy = std::clamp(y + dy, 0, b.height - 1);
                        lo = std::min<int>(lo, b.At(xx, yy, c));
                        hi = std::max<int>(hi, b.At(xx, yy, c));
                    }
                edge = hi - lo > edgeLevel;
            }
            if (edge) continue;
            for (int c = 0; c < b.channels; ++c)
                sum += std::abs(int(a.At(x, y, c)) - int(b.At(x, y, c)));
            n += std::size_t(b.channels);
        }
    }
    return n ? sum / double(n) : -1;
}

} // namespace qztest
