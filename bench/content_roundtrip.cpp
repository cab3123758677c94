// Parses and rewrites the content of every page of the corpus through the content model, and
// times qpdf's own content tokenization of the same pages in the same run.
//
//   content_roundtrip [corpus folder] [rounds]
//
// Prints pages per second of the model's round trip (decode, parse into elements, serialise),
// the time of qpdf's tokenization alone (decode and parse with an empty callback), and their
// ratio.  The goal is a ratio under 3.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standalone/content/ContentModel.h"
#include "standalone/cos/Cos.h"

namespace
{

// Collects the pages of every readable PDF in a folder, then visits them all several times in two
// timed loops. The first opens each page's content in the content model and serialises it; the
// second feeds the same /Contents objects to qpdf's parser with a callback that only counts.
// Loading happens before the clocks start. A Page shares its ContentDocument with the other pages
// of its file, and pdfs holds the qpdf documents through both loops.
struct Page {
    std::shared_ptr<qzk::ContentDocument> doc;
    QPDFObjectHandle contents, resources;
};

// Operands and operators both arrive through handleObject, so n counts more than the operators.
struct Null : QPDFObjectHandle::ParserCallbacks {
    std::size_t n = 0;
    void handleObject(QPDFObjectHandle) override { ++n; }
    void handleEOF() override {}
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Without an argument the folder is found from the path this source had when it was compiled,
    // not from the working directory.
    std::filesystem::path dir = argc > 1 ? argv[1]
                                         : std::filesystem::path(__FILE__).parent_path() / ".." /
                                               ".." / "shared" / "corpus";
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::filesystem::path> files;
    // With an error code a missing folder gives an empty iteration instead of an exception, and
    // the check for no files reports it.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".pdf") files.push_back(e.path());
    // Directory order is unspecified; sorting makes runs visit the pages in the same order.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no PDF files in %s\n", dir.string().c_str());
        return 1;
    }
    std::vector<std::shared_ptr<QPDF>> pdfs;
    std::vector<Page> pages;
    for (auto& f : files) {
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        // A file qpdf cannot open is skipped, so the printed file count can be lower than the
        // number of PDFs found.
        try {
            pdf->processFile(f.string().c_str());
        } catch (const std::exception&) {
            continue;
        }
        auto doc = std::make_shared<qzk::ContentDocument>(pdf, qzs::MakeDocument(pdf), nullptr);
        for (auto& ph : QPDFPageDocumentHelper(*pdf).getAllPages()) {
            // Resources can be inherited from the page tree, which a plain getKey on the page
            // would miss.
            QPDFObjectHandle r = ph.getAttribute("/Resources", false);
            pages.push_back({doc, ph.getObjectHandle().getKey("/Contents"), r});
        }
        pdfs.push_back(pdf);
    }
    std::size_t bytes = 0, operators = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (auto& p : pages) {
            ComPtr<IQZK_Content> c = p.doc->OpenContent(p.contents, p.resources, qzk::kOwnerPage);
            std::string out = qzk::AsContentObject(c.get())->Serialize();
            // Added up in the first round only, so both totals are per round.
            if (r == 0)
                bytes += out.size(), operators += qzk::AsContentObject(c.get())->OperatorCount();
        }
    auto t1 = std::chrono::steady_clock::now();
    std::size_t tokens = 0;
    for (int r = 0; r < rounds; ++r)
        for (auto& p : pages) {
            Null cb;
            // A page without /Contents adds no tokens but still counts as a page.
            if (p.contents.isStream() || p.contents.isArray())
                QPDFObjectHandle::parseContentStream(p.contents, &cb);
            tokens += cb.n;
        }
    auto t2 = std::chrono::steady_clock::now();
    double model = Seconds(t1 - t0), qpdf = Seconds(t2 - t1);
    // Counts page visits: 10 pages in 5 rounds make 50.
    std::size_t n = pages.size() * std::size_t(rounds);
    std::printf("pages: %zu (%zu files, %d rounds), operators per round: %zu, bytes written per "
                "round: %zu\n",
                pages.size(), pdfs.size(), rounds, operators, bytes);
    std::printf("content model round trip: %.3f s, %.1f pages/s\n", model, n / model);
    std::printf("qpdf content tokenization: %.3f s, %.1f pages/s (%zu tokens)\n", qpdf, n / qpdf,
                tokens / rounds);
    std::printf("ratio (model / qpdf): %.2f (goal < 3)\n", model / qpdf);
    return 0;
}
