// Helpers of the content-model tests: opening a PDF for the model, the operator sequence of
// content bytes, small fixture documents, and page renders through pdftoppm.
#pragma once

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "standalone/content/ContentModel.h"
#include "standalone/cos/Cos.h"

namespace qzktest
{

struct OpenDoc {
    std::shared_ptr<QPDF> pdf;
    ComPtr<IQZS_Document> cos;
    std::shared_ptr<qzk::ContentDocument> content;
};

inline OpenDoc Wrap(std::shared_ptr<QPDF> pdf)
{
    OpenDoc d;
    d.pdf = std::move(pdf);
    d.cos = qzs::MakeDocument(d.pdf);
    d.content = std::make_shared<qzk::ContentDocument>(d.pdf, d.cos, nullptr);
    return d;
}

inline QPDFObjectHandle PageResources(QPDFObjectHandle page)
{
    QPDFObjectHandle r = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    return r.isDictionary() ? r : QPDFObjectHandle();
}

inline ComPtr<qzk::ContentObject> PageContent(OpenDoc& d, QPDFObjectHandle page)
{
    ComPtr<IQZK_Content> c =
        d.content->OpenContent(page.getKey("/Contents"), PageResources(page), qzk::kOwnerPage);
    return ComPtr<qzk::ContentObject>(qzk::AsContentObject(c.get()));
}

// The operators of content bytes, each as its operands' and its own text in qpdf's normal form
// (inline images with their data).
inline std::vector<std::string> Operators(const std::string& data)
{
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> ops;
        std::string cur;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isOperator()) {
                cur += o.getOperatorValue();
                ops.push_back(cur);
                cur.clear();
            } else if (o.isInlineImage())
                cur += "<inline " + o.getInlineImageValue() + "> ";
            else
                cur += o.unparse() + " ";
        }
        void handleEOF() override {}
    } collect;
    QPDF scratch;
    scratch.emptyPDF();
    scratch.setSuppressWarnings(true);
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&scratch, data);
    s.parseAsContents(&collect);
    return collect.ops;
}

// A one-page document whose page draws `content` with the given resources (a dictionary in
// PDF syntax) on a 200 x 200 media box.
inline std::shared_ptr<QPDF> OnePage(const std::string& content,
                                     const std::string& resources = "<< >>")
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
    page.replaceKey("/Resources", QPDFObjectHandle::parse(resources));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf.get(), content));
    QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(pdf->makeIndirectObject(page)),
                                         false);
    return pdf;
}

inline void Save(QPDF& pdf, const std::filesystem::path& path)
{
    QPDFWriter w(pdf, path.string().c_str());
    w.setStaticID(true);
    w.write();
}

// A gray raster of one page.
struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// Renders every page of a PDF with pdftoppm (gray, dpi); empty on failure.
inline std::vector<Raster> Render(const std::filesystem::path& pdf, int dpi)
{
    std::vector<Raster> pages;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("qzk-render-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    std::string cmd = "pdftoppm -q -gray -r " + std::to_string(dpi) + " '" + pdf.string() + "' '" +
                      (dir / "p").string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(dir))
            files.push_back(e.path());
        std::sort(files.begin(), files.end(), [](auto& a, auto& b) {
            auto num = [](const std::filesystem::path& p) {
                std::string s = p.stem().string();
                return std::stoi(s.substr(s.rfind('-') + 1));
            };
            return num(a) < num(b);
        });
        for (auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::string magic;
            Raster r;
            int maxv = 0;
            in >> magic >> r.width >> r.height >> maxv;
            in.get();
            r.pixels.resize(std::size_t(r.width) * r.height);
            in.read(reinterpret_cast<char*>(r.pixels.data()), std::streamsize(r.pixels.size()));
            if (magic == "P5" && in) pages.push_back(std::move(r));
        }
    }
    std::filesystem::remove_all(dir);
    return pages;
}

// The share of pixels that differ by more than `level` (0..1); 1 for rasters of other sizes.
inline double DiffShare(const Raster& a, const Raster& b, int level = 48)
{
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > level) ++n;
    return double(n) / double(a.pixels.size());
}

inline int Pixel(const Raster& r, int x, int y)
{
    return r.pixels[std::size_t(y) * r.width + x];
}

} // namespace qzktest
