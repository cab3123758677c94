// Transforms the rows of a 4000 x 3000 8-bit RGB image into CMYK with the image row transform
// (TransformImageRows) over the stand-in's colour engine.
//
//   image_transform [rounds]
//
// Prints, best of the rounds:
//  - the row-transform phase (Decode mapping, TransformN, quantisation of every strip, the
//    strips as the call sizes them) on 1 and on 8 threads, and the speed-up (goal: at least 6);
//  - the same phase on 1 thread against a bare lcms2 cmsDoTransform of the same float buffer
//    with the same formats, profiles, intent and flags (goal: ratio at most 1.3);
//  - the whole call (reading, the phase, writing) on 1 and 8 threads, with the serial fraction
//    that the measured speed-up implies, and the growth of the peak resident size in the call;
//  - the whole image conversion of the colour manager (CColorManager::ConvertImage: the
//    decisions, the rows, the Flate encoding of the new samples and the new image) on 1 and 8
//    threads, with its serial fraction.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <lcms2.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/ICLTransform.h"
#include "color/ImageRows.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "platform/threadpool.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/color/ColorEngine.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/CoreLibrary.h"

namespace
{

// At three one-byte samples per pixel the image takes 36,000,000 bytes, about 34.3 MiB, the figure
// printed beside the memory growth at the end.
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// On Linux ru_maxrss is in KiB and is a high-water mark of the whole process that never falls when
// memory is freed. A difference of two readings is therefore 0 for a call that fits below the
// earlier peak.
long PeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The row phase of one whole image: every strip's input slots loaded from `samples` (not
// timed), then its rows transformed as TransformRowStrip does (timed).
double RowPhase(ICLTransform* t, const std::vector<std::uint8_t>& samples, qz::ThreadPool& pool)
{
    const std::uint32_t K = 3 * kWidth, J = 4 * kWidth;
    // Rows per strip, rounded up so that the 32-bit slots of both buffers together reach
    // kRowStripBytes, but no more than the image has. One row takes 4 x (12,000 + 16,000) =
    // 112,000 bytes, so a budget of 1,000,000 bytes would give 9 rows. The sizing has to follow
    // that of TransformImageRows, or the phase is timed on other strips than the call uses.
    const std::uint32_t R = std::min<std::uint32_t>(
        kHeight, std::uint32_t((kRowStripBytes + 4 * (K + J) - 1) / (4 * (K + J))));
    std::vector<std::uint32_t> input(std::size_t(R) * K), output(std::size_t(R) * J);
    // With offset 0 and scale 1/255 a sample of 51 becomes 0.2 and 255 becomes 1, the effect of a
    // Decode array of [0 1] for each component.
    std::vector<float> offsets(12, 0.0f), scales(12, 1.0f / 255.0f);
    HRESULT code = 1, writeFailure = S_OK;
    std::atomic<bool> converted{false};
    std::atomic<HRESULT> failure{S_OK};
    // The job needs a reader and a writer, but no data comes through them: the source reports 0
    // bytes and the sink ignores what it gets. The samples come from the slots filled below.
    BitReader reader([](std::uint8_t*, std::uint32_t) { return std::uint32_t(0); }, 64);
    BitWriter writer([](const std::uint8_t*, std::uint32_t) { return 0; }, 64);
    // The job refers to the atomics above, which cannot be copied, and they are read after the
    // last strip. Those locals have to outlive every TransformStripRows call.
    RowTransformJob job{nullptr,
                        nullptr,
                        code,
                        converted,
                        failure,
                        writeFailure,
                        input.data(),
                        reader,
                        8,
                        K,
                        0,
                        output.data(),
                        J,
                        offsets.data(),
                        scales.data(),
                        kWidth,
                        3,
                        12,
                        t,
                        8,
                        writer,
                        0,
                        &pool};
    double total = 0;
    for (std::uint32_t y = 0; y < kHeight; y += R) {
        // The last strip can be shorter: at 9 rows per strip, 333 strips cover 2,997 rows and the
        // last one holds 3.
        const std::uint32_t rows = std::min(R, kHeight - y);
        const std::uint8_t* src = &samples[std::size_t(y) * K];
        // Widening the bytes into slots takes the place of the reading stage and stays ahead of
        // the timer, so only transform work is counted.
        for (std::size_t i = 0; i < std::size_t(rows) * K; ++i)
            input[i] = src[i];
        const auto t0 = std::chrono::steady_clock::now();
        TransformStripRows(job, rows);
        total += Seconds(std::chrono::steady_clock::now() - t0);
    }
    // A failed row does not stop the run; with this message the row-phase figures do not describe
    // a complete image.
    if (failure.load() != S_OK || !converted.load()) std::fprintf(stderr, "a row failed\n");
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number reads as 0, and the lower bound turns that and negative counts into
    // one round. Without a round the starting values of 1e30 would be printed.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<BYTE> rgbProfile = qzk::DefaultProfileBytes(QZK_FAMILY_RGB);
    std::vector<BYTE> cmykProfile = qzk::DefaultProfileBytes(QZK_FAMILY_CMYK);
    if (cmykProfile.empty()) {
        std::fprintf(stderr, "no CMYK profile installed\n");
        return 1;
    }
    RegisterPdfNameAtoms(qzs::StructureLibrary().get());

    // A fixed seed makes every run transform the same samples, since the standard defines the
    // output of std::mt19937 exactly.
    std::mt19937 gen(7);
    std::vector<std::uint8_t> samples(std::size_t(kWidth) * kHeight * 3);
    for (auto& s : samples)
        s = std::uint8_t(gen() & 0xFF);

    // A one-page document holding the image, unencoded.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("image_transform_" + std::to_string(getpid()) + ".pdf");
    {
        // The scope frees qpdf's copy of the samples before memory and time are measured, and the
        // file is complete before it is opened below.
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>"));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        QPDFObjectHandle image = QPDFObjectHandle::newStream(
            &pdf, std::string(reinterpret_cast<const char*>(samples.data()), samples.size()));
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(kWidth));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(kHeight));
        image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        // The page does not refer to the image, and qpdf writes only objects that can be reached
        // from the trailer. An entry there keeps the image in the file and lets the lookup of Im
        // find it without walking the pages.
        pdf.getTrailer().replaceKey("/Im", pdf.makeIndirectObject(image));
        QPDFWriter w(pdf, file.string().c_str());
        // By default the writer would compress the stream, and the timed reading would then
        // include Flate decoding.
        w.setStreamDataMode(qpdf_s_preserve);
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
    context.qzs = qzs::StructureLibrary();
    auto log = qzhost::CreateMessageLog();
    context.aux = qzhost::CreateAuxLibrary(log);
    ComPtr<IQZK_ColorSpace> rgb, cmyk;
    doc->GetStdColorSpace(kSpaceDeviceRGB, rgb.put());
    doc->GetStdColorSpace(kSpaceDeviceCMYK, cmyk.put());
    StubPtr<CMConfig> config = CreateColorConfig(kModePDFX, 3);
    TransformBuilder builder;
    builder.SetConfig(config.get());
    builder.targetSpace = cmyk;
    // Intent 1 equals INTENT_RELATIVE_COLORIMETRIC of the bare transform, and the empty graphics
    // state brings in no transfer function, so the two transforms stay comparable.
    StubPtr<ICLTransform> t =
        BuildColorTransform(builder, rgb, 1, doc, &context, ComPtr<IQZK_GraphicsState>());
    ComPtr<IQZS_Document> cosDoc;
    doc->GetCosDocument(cosDoc.put());
    ComPtr<IQZS_Object> trailer, image;
    cosDoc->GetTrailer(trailer.put());
    trailer->GetByName("Im", image.put());
    std::vector<BYTE> a = rgbProfile, b = cmykProfile;
    cmsHPROFILE pa = cmsOpenProfileFromMem(a.data(), cmsUInt32Number(a.size()));
    cmsHPROFILE pb = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    // If a profile does not open, bare stays null and the check below ends the run. The RGB floats
    // run from 0 to 1, hence the factor 1/255 before each call; the CMYK scale does not matter, as
    // out is never read.
    cmsHTRANSFORM bare =
        pa && pb ? cmsCreateTransform(pa, TYPE_RGB_FLT, pb, TYPE_CMYK_FLT,
                                      INTENT_RELATIVE_COLORIMETRIC, qzk::EngineTransformFlags())
                 : nullptr;
    if (!t || !image || !bare) {
        std::fprintf(stderr, "cannot make the transforms or find the image\n");
        return 1;
    }

    StubPtr<CColorManager> manager = MakeStub<CColorManager>();
    manager->Init(&context, doc, config.get());
    manager->SetTargetSpace(cmyk);
    ComPtr<IQZK_Image> source;
    if (FAILED(doc->CreateImage(image.get(), source.put())) || !source) {
        std::fprintf(stderr, "cannot make the image\n");
        return 1;
    }

    qz::ThreadPool one(1), eight(8);
    double phase1 = 1e30, phase8 = 1e30, bareTime = 1e30, call1 = 1e30, call8 = 1e30;
    double convert1 = 1e30, convert8 = 1e30;
    long growth = 0;
    std::vector<float> in(std::size_t(kWidth) * 3), out(std::size_t(kWidth) * 4);
    for (int r = 0; r < rounds; ++r) {
        for (qz::ThreadPool* pool : {&one, &eight}) {
            ImageSampleTarget target;
            target.context = &context;
            target.document = doc;
            target.targetSpace = cmyk;
            target.pool = pool;
            ComPtr<IMemBlock> block;
            const long before = PeakKiB();
            const auto t0 = std::chrono::steady_clock::now();
            const HRESULT hr = TransformImageRows(target, image, rgb, {}, 8, t, block, {});
            const double s = Seconds(std::chrono::steady_clock::now() - t0);
            if (hr != S_OK) {
                std::fprintf(stderr, "TransformImageRows failed: 0x%08x\n", unsigned(hr));
                return 1;
            }
            // Memory that raised the peak once does not raise it again when reused, so later
            // passes tend to add little; the maximum keeps the pass that raised it most.
            growth = std::max(growth, PeakKiB() - before);
            (pool == &one ? call1 : call8) = std::min(pool == &one ? call1 : call8, s);
        }
        for (qz::ThreadPool* pool : {&one, &eight}) {
            // The manager takes the pool from this member and not as an argument, so it has to be
            // set before ConvertImage starts.
            manager->imagePool = pool;
            ComPtr<IQZK_Image> converted;
            const auto t0 = std::chrono::steady_clock::now();
            CoroutineTask task = manager->ConvertImage(source, converted);
            const HRESULT hr = task.Result();
            const double s = Seconds(std::chrono::steady_clock::now() - t0);
            if (hr != S_OK || !converted || converted.get() == source.get()) {
                std::fprintf(stderr, "ConvertImage failed: 0x%08x\n", unsigned(hr));
                return 1;
            }
            (pool == &one ? convert1 : convert8) = std::min(pool == &one ? convert1 : convert8, s);
        }
        phase1 = std::min(phase1, RowPhase(t.get(), samples, one));
        phase8 = std::min(phase8, RowPhase(t.get(), samples, eight));
        // Bare lcms2 over the same float rows (the Decode-mapped samples), one call per row.
        double total = 0;
        // lcms2 runs on this thread alone, so its time is set against phase1. The mapping to
        // floats stays outside the timer here but is part of the row phase, which uses up some of
        // the allowed ratio.
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            const std::uint8_t* src = &samples[std::size_t(y) * kWidth * 3];
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = float(src[i]) * (1.0f / 255.0f);
            const auto t0 = std::chrono::steady_clock::now();
            cmsDoTransform(bare, in.data(), out.data(), kWidth);
            total += Seconds(std::chrono::steady_clock::now() - t0);
        }
        bareTime = std::min(bareTime, total);
    }
    const double decodedMiB = double(samples.size()) / 1048576.0;
    const double speedupCall = call1 / call8;
    // Amdahl: speed-up S on p threads means a serial fraction f = (p/S - 1) / (p - 1).
    const double serial = (8.0 / speedupCall - 1.0) / 7.0;
    std::printf("%u x %u RGB 8-bit -> CMYK, best of %d rounds\n", kWidth, kHeight, rounds);
    std::printf("row phase   1 thread %.3f s  8 threads %.3f s  speed-up %.2f (goal >= 6)\n",
                phase1, phase8, phase1 / phase8);
    std::printf("row phase   1 thread %.3f s  bare lcms2 %.3f s  ratio %.3f (goal <= 1.3)\n",
                phase1, bareTime, phase1 / bareTime);
    std::printf("whole call  1 thread %.3f s  8 threads %.3f s  speed-up %.2f  serial fraction "
                "%.2f\n",
                call1, call8, speedupCall, serial);
    const double speedupConvert = convert1 / convert8;
    std::printf("ConvertImage 1 thread %.3f s  8 threads %.3f s  speed-up %.2f  serial fraction "
                "%.2f\n",
                convert1, convert8, speedupConvert, (8.0 / speedupConvert - 1.0) / 7.0);
    std::printf("peak resident growth in a call %.1f MiB (decoded image %.1f MiB)\n",
                double(growth) / 1024.0, decodedMiB);
    // The manager and the source image hold references to objects of the document, so they are
    // released before Close.
    source.reset();
    manager.reset();
    cmsDeleteTransform(bare);
    cmsCloseProfile(pa);
    cmsCloseProfile(pb);
    doc->Close(0);
    std::filesystem::remove(file);
    return 0;
}
