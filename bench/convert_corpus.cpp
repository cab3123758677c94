// Whole-run performance over the corpus, one process per file as a user runs it.
//
//   convert_corpus [--rounds N] [corpus folder]
//
// 1. Converts every corpus file to PDF/A-2b with pdfa-convert and cleans every file with
//    `mutool clean -s` (which parses and rewrites every content stream, forms and appearances
//    included: the floor for a tool that edits content), and prints both times and their
//    ratio (goal: at most 3).  Files that either tool refuses are left out of both sums.
// 2. Prints the time of the PDF/A-1b conversions of the same files (no goal: part 1 flattens
//    transparency, which renders pages).
// 3. Builds a 50-page and a 500-page document by repeating the corpus pages (the copies of a
//    page share its content streams and resources, as the pages of a long generated document
//    do), converts both to PDF/A-2b and prints the time per page of each and their ratio
//    (goal: the 500-page time per page at most 1.2 times the 50-page one).
//
// Each time is the best of N rounds (default 1).  The conversions run under the tests' pinned
// font configuration when the build has one.
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Runs argv (no shell, outputs to /dev/null); true when it exited with 0.
bool Run(std::vector<std::string> argv)
{
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout); // the child would write what is still buffered a second time
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (fs::exists(QZ_FONTCONFIG_FILE)) setenv("FONTCONFIG_FILE", QZ_FONTCONFIG_FILE, 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Wall time of one run; a negative value when the run failed.
double Timed(const std::vector<std::string>& argv)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Run(argv);
    const double t = Seconds(std::chrono::steady_clock::now() - start);
    return ok ? t : -1;
}

std::vector<std::string> ConvertArgs(const fs::path& in, const fs::path& out,
                                     const char* target)
{
    return {QZ_CLI_PATH, "--quiet", "--to", target, in.string(), out.string()};
}

std::vector<std::string> CleanArgs(const fs::path& in, const fs::path& out)
{
    return {"mutool", "clean", "-s", in.string(), out.string()};
}

// A document of `count` pages, made by repeating the pages of the corpus files in order.  A
// page is copied into the new document once; each further use is a new page dictionary over
// the same content streams and resources.
bool BuildRepeated(const std::vector<fs::path>& files, int count, const fs::path& out)
{
    QPDF target;
    target.emptyPDF();
    QPDFPageDocumentHelper targetPages(target);
    std::vector<std::unique_ptr<QPDF>> sources;
    std::vector<QPDFObjectHandle> copied;
    for (const fs::path& f : files) {
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        try {
            q->processFile(f.string().c_str());
            QPDFPageDocumentHelper pages(*q);
            pages.pushInheritedAttributesToPage();
            for (QPDFPageObjectHelper& page : pages.getAllPages())
                copied.push_back(target.copyForeignObject(page.getObjectHandle()));
        } catch (const std::exception&) {
            continue; // a file qpdf cannot read (the password-protected one) adds no pages
        }
        sources.push_back(std::move(q));
    }
    if (copied.empty()) return false;
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle page = copied[std::size_t(i) % copied.size()];
        if (std::size_t(i) >= copied.size()) page = target.makeIndirectObject(page.shallowCopy());
        targetPages.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(target, out.string().c_str());
    w.setStaticID(true);
    w.write();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 1;
    fs::path corpus = QZ_CORPUS_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else
            corpus = a;
    }
    if (!fs::is_directory(corpus)) {
        std::fprintf(stderr, "convert_corpus: no corpus folder %s\n", corpus.c_str());
        return 2;
    }
    if (!Run({"mutool", "-v"})) {
        std::fprintf(stderr, "convert_corpus: mutool is missing (scripts/install-deps installs "
                             "mupdf-tools)\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(corpus))
        if (e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    char templ[] = "/tmp/qz-convert-corpus-XXXXXX";
    if (!::mkdtemp(templ)) return 2;
    const fs::path scratch = templ;
    const fs::path out = scratch / "out.pdf";

    // The corpus, per file: best PDF/A-2b, mutool and PDF/A-1b times.
    const double inf = std::numeric_limits<double>::infinity();
    double sum2b = 0, sumClean = 0, sum1b = 0;
    int both = 0, converted1b = 0;
    for (const fs::path& f : files) {
        double best2b = inf, bestClean = inf, best1b = inf;
        bool ok2b = true, okClean = true, ok1b = true;
        for (int r = 0; r < rounds; ++r) {
            const double t2b = Timed(ConvertArgs(f, out, "pdfa-2b"));
            const double tc = Timed(CleanArgs(f, out));
            const double t1b = Timed(ConvertArgs(f, out, "pdfa-1b"));
            ok2b = ok2b && t2b >= 0;
            okClean = okClean && tc >= 0;
            ok1b = ok1b && t1b >= 0;
            best2b = std::min(best2b, t2b);
            bestClean = std::min(bestClean, tc);
            best1b = std::min(best1b, t1b);
        }
        if (ok2b && okClean) {
            sum2b += best2b;
            sumClean += bestClean;
            ++both;
        }
        if (ok1b) {
            sum1b += best1b;
            ++converted1b;
        }
        std::printf("%-36s pdfa-2b %s  mutool %s  pdfa-1b %s\n", f.filename().c_str(),
                    ok2b ? (std::to_string(best2b).substr(0, 6) + " s").c_str() : "failed  ",
                    okClean ? (std::to_string(bestClean).substr(0, 6) + " s").c_str()
                            : "failed  ",
                    ok1b ? (std::to_string(best1b).substr(0, 6) + " s").c_str() : "failed");
    }
    std::printf("\n%d of %zu files converted to PDF/A-2b and cleaned by mutool (best of %d)\n",
                both, files.size(), rounds);
    std::printf("PDF/A-2b conversion   %8.2f s\n", sum2b);
    std::printf("mutool clean -s       %8.2f s\n", sumClean);
    std::printf("ratio                 %8.2f (goal <= 3)\n", sumClean > 0 ? sum2b / sumClean : 0);
    std::printf("PDF/A-1b conversion   %8.2f s (%d files converted; no goal)\n", sum1b,
                converted1b);

    // Cost per page at 50 and 500 pages.
    double perPage[2] = {0, 0};
    const int sizes[2] = {50, 500};
    for (int k = 0; k < 2; ++k) {
        const fs::path doc = scratch / ("pages-" + std::to_string(sizes[k]) + ".pdf");
        if (!BuildRepeated(files, sizes[k], doc)) {
            std::fprintf(stderr, "convert_corpus: cannot build the %d-page document\n",
                         sizes[k]);
            fs::remove_all(scratch);
            return 1;
        }
        double best = inf;
        for (int r = 0; r < rounds; ++r) {
            const double t = Timed(ConvertArgs(doc, out, "pdfa-2b"));
            if (t < 0) {
                std::fprintf(stderr, "convert_corpus: the %d-page document did not convert\n",
                             sizes[k]);
                fs::remove_all(scratch);
                return 1;
            }
            best = std::min(best, t);
        }
        perPage[k] = best / sizes[k];
        std::printf("%3d pages: %7.2f s, %6.1f ms per page, output %ju bytes (input %ju)\n",
                    sizes[k], best, perPage[k] * 1000, std::uintmax_t(fs::file_size(out)),
                    std::uintmax_t(fs::file_size(doc)));
    }
    std::printf("per-page ratio 500 / 50: %.2f (goal <= 1.2)\n", perPage[1] / perPage[0]);
    fs::remove_all(scratch);
    return 0;
}
