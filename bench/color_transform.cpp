// Converts 12 megapixels RGB -> CMYK and CMYK -> RGB through the plug-in's transform chain
// (BuildColorTransform over the stand-in's colour engine) and through a bare lcms2 transform
// with the same profiles, float formats, intent and flags, on the same pixels in the same run.
//
//   color_transform [megapixels] [rounds]
//
// Rows of 4000 pixels go through TransformN one call per row, as the image code hands them
// over.  Prints the best time of each and the ratio chain / bare; the goal is at most 1.2.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "color/CMConfig.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "standalone/color/ColorEngine.h"
#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/CoreLibrary.h"

namespace
{

// Converts the same random pixels four ways, each direction once through a transform from
// BuildColorTransform and once through plain lcms2, and prints the best times and their ratios.
// The library takes its colour spaces from an open document, so main first writes a small PDF and
// opens it. Those spaces then serve as source and target of the two chains, and the bare
// transforms are made from the default profiles of the same families. All setup and pixel
// generation is done before the first clock starts, and the four runs share one output buffer.
constexpr std::size_t kRow = 4000;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Keeps the shortest of the rounds, so a round slowed by cold caches or other processes drops out
// when a faster one follows. The start value of 1e30 lies above any real time.
template <class F> double Best(int rounds, F run)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    }
    return best;
}

// Gives null when either profile cannot be opened or lcms2 refuses the pair. The profiles can be
// closed here because an lcms2 transform does not need them once it is made. The caller owns the
// result and frees it with cmsDeleteTransform.
cmsHTRANSFORM Bare(LONG from, cmsUInt32Number fromFormat, LONG to, cmsUInt32Number toFormat)
{
    std::vector<BYTE> a = qzk::DefaultProfileBytes(from), b = qzk::DefaultProfileBytes(to);
    cmsHPROFILE pa = cmsOpenProfileFromMem(a.data(), cmsUInt32Number(a.size()));
    cmsHPROFILE pb = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    cmsHTRANSFORM t =
        pa && pb ? cmsCreateTransform(pa, fromFormat, pb, toFormat, INTENT_RELATIVE_COLORIMETRIC,
                                      qzk::EngineTransformFlags())
                 : nullptr;
    if (pa) cmsCloseProfile(pa);
    if (pb) cmsCloseProfile(pb);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 0.1 megapixels, which still gives 25
    // rows.
    const double mpix = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 12.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The cast drops a partial row: 12 megapixels make 3000 rows, and 12.001 make 3000 as well.
    // The pixel count is then taken from the rows, so buffers and loops agree.
    const std::size_t rows = std::size_t(mpix * 1e6 / double(kRow));
    const std::size_t pixels = rows * kRow;
    if (qzk::DefaultProfileBytes(QZK_FAMILY_CMYK).empty()) {
        std::fprintf(stderr, "no CMYK profile installed\n");
        return 1;
    }

    // A one-page document gives the host's device spaces.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("color_transform_" + std::to_string(getpid()) + ".pdf");
    {
        // The inner block ends the qpdf objects before the library opens the same file by its
        // path.
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>"));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        QPDFWriter w(pdf, file.string().c_str());
        w.write();
    }
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    ComPtr<IQZK_Document> doc;
    Bstr path(std::string_view(file.string()));
    if (FAILED(lib->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0, doc.put()))) {
        std::fprintf(stderr, "cannot open %s\n", file.string().c_str());
        return 1;
    }
    CConfig context;
    context.qzk = lib;
    ComPtr<IQZK_ColorSpace> rgb, cmyk;
    doc->GetStdColorSpace(0, rgb.put());
    doc->GetStdColorSpace(1, cmyk.put());
    // Both builders receive this configuration as a raw pointer, and config keeps it alive until
    // main returns.
    StubPtr<CMConfig> config = CreateColorConfig(kModePDFX, 3);
    TransformBuilder toCmyk, toRgb;
    toCmyk.SetConfig(config.get());
    toRgb.SetConfig(config.get());
    toCmyk.targetSpace = cmyk;
    toRgb.targetSpace = rgb;
    // The target space sits in the builder while the source space is an argument, so each
    // direction needs its own builder.
    StubPtr<ICLTransform> chainToCmyk =
        BuildColorTransform(toCmyk, rgb, 1, doc, &context, ComPtr<IQZK_GraphicsState>());
    StubPtr<ICLTransform> chainToRgb =
        BuildColorTransform(toRgb, cmyk, 1, doc, &context, ComPtr<IQZK_GraphicsState>());
    cmsHTRANSFORM bareToCmyk = Bare(QZK_FAMILY_RGB, TYPE_RGB_FLT, QZK_FAMILY_CMYK, TYPE_CMYK_FLT);
    cmsHTRANSFORM bareToRgb = Bare(QZK_FAMILY_CMYK, TYPE_CMYK_FLT, QZK_FAMILY_RGB, TYPE_RGB_FLT);
    if (!chainToCmyk || !chainToRgb || !bareToCmyk || !bareToRgb) {
        std::fprintf(stderr, "cannot make the transforms\n");
        return 1;
    }

    // The fixed seed gives the same pixels on every run of the program.
    std::mt19937 gen(12);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> rgbIn(pixels * 3), cmykIn(pixels * 4), cmykIn100(pixels * 4);
    for (float& v : rgbIn)
        v = u(gen);
    // The chain takes ink as 0..1 and the bare transform takes the same ink in percent, so 0.25
    // goes to one as 0.25 and to the other as 25. Scaling here keeps that work out of the timed
    // loops.
    for (std::size_t i = 0; i < cmykIn.size(); ++i) {
        cmykIn[i] = u(gen);
        cmykIn100[i] = cmykIn[i] * 100.0f; // lcms2's float CMYK runs 0..100
    }
    // Sized for four channels; the RGB results fill only the first three quarters.
    std::vector<float> out(pixels * 4);

    // Input advances by 3 floats per pixel and output by 4, so row 2 starts at float 24000 of
    // rgbIn and float 32000 of out.
    const double chainRC = Best(rounds, [&] {
        for (std::size_t r = 0; r < rows; ++r)
            chainToCmyk->TransformN(&rgbIn[r * kRow * 3], &out[r * kRow * 4], kRow);
    });
    const double bareRC = Best(rounds, [&] {
        for (std::size_t r = 0; r < rows; ++r)
            cmsDoTransform(bareToCmyk, &rgbIn[r * kRow * 3], &out[r * kRow * 4], kRow);
    });
    const double chainCR = Best(rounds, [&] {
        for (std::size_t r = 0; r < rows; ++r)
            chainToRgb->TransformN(&cmykIn[r * kRow * 4], &out[r * kRow * 3], kRow);
    });
    const double bareCR = Best(rounds, [&] {
        for (std::size_t r = 0; r < rows; ++r)
            cmsDoTransform(bareToRgb, &cmykIn100[r * kRow * 4], &out[r * kRow * 3], kRow);
    });

    // A ratio above 1 means that the chain is slower than bare lcms2.
    const double mp = double(pixels) / 1e6;
    std::printf("%.1f Mpixels, rows of %zu, best of %d rounds\n", mp, kRow, rounds);
    std::printf(
        "RGB -> CMYK  chain %.3f s (%.1f Mpix/s)  bare lcms2 %.3f s (%.1f Mpix/s)  ratio %.3f\n",
        chainRC, mp / chainRC, bareRC, mp / bareRC, chainRC / bareRC);
    std::printf(
        "CMYK -> RGB  chain %.3f s (%.1f Mpix/s)  bare lcms2 %.3f s (%.1f Mpix/s)  ratio %.3f\n",
        chainCR, mp / chainCR, bareCR, mp / bareCR, chainCR / bareCR);
    cmsDeleteTransform(bareToCmyk);
    cmsDeleteTransform(bareToRgb);
    // The document is closed before its file is removed.
    doc->Close(0);
    std::filesystem::remove(file);
    return 0;
}
