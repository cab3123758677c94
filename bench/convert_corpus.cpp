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
// Each figure is the best of N rounds (default 1), as wall time and as the processor time of
// the process (user and system; steadier on a busy machine).  The conversions run under the
// tests' pinned font configuration when the build has one.
#include <sys/resource.h>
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

// The cost of one run: wall time and the processor time (user and system) of the process.
struct Cost {
    double wall = 0, cpu = 0;
    bool ok = false;
};

// Runs argv (no shell, outputs to /dev/null) and measures it; ok when it exited with 0.
Cost Run(std::vector<std::string> argv)
{
    Cost cost;
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout); // the child would write what is still buffered a second time
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return cost;
    if (pid == 0) {
        if (fs::exists(QZ_FONTCONFIG_FILE)) setenv("FONTCONFIG_FILE", QZ_FONTCONFIG_FILE, 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {
    };
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

// The best of `rounds` runs (wall and processor time each at its minimum); not ok when any
// run failed.
Cost Best(const std::vector<std::string>& argv, int rounds)
{
    Cost best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              true};
    for (int r = 0; r < rounds; ++r) {
        const Cost c = Run(argv);
        best.ok = best.ok && c.ok;
        best.wall = std::min(best.wall, c.wall);
        best.cpu = std::min(best.cpu, c.cpu);
    }
    return best;
}

std::vector<std::string> ConvertArgs(const fs::path& in, const fs::path& out, const char* target)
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
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            corpus = a;
    }
    if (!fs::is_directory(corpus)) {
        std::fprintf(stderr, "convert_corpus: no corpus folder %s\n", corpus.c_str());
        return 2;
    }
    if (!Run({"mutool", "-v"}).ok) {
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

    // The corpus, per file: best PDF/A-2b, mutool and PDF/A-1b costs.
    Cost sum2b, sumClean, sum1b;
    int both = 0, converted1b = 0;
    auto shown = [](const Cost& c) {
        char text[48];
        if (c.ok)
            std::snprintf(text, sizeof text, "%6.3f s (cpu %6.3f)", c.wall, c.cpu);
        else
            std::snprintf(text, sizeof text, "%-21s", "failed");
        return std::string(text);
    };
    for (const fs::path& f : files) {
        const Cost c2b = Best(ConvertArgs(f, out, "pdfa-2b"), rounds);
        const Cost clean = Best(CleanArgs(f, out), rounds);
        const Cost c1b = Best(ConvertArgs(f, out, "pdfa-1b"), rounds);
        if (c2b.ok && clean.ok) {
            sum2b.wall += c2b.wall, sum2b.cpu += c2b.cpu;
            sumClean.wall += clean.wall, sumClean.cpu += clean.cpu;
            ++both;
        }
        if (c1b.ok) {
            sum1b.wall += c1b.wall, sum1b.cpu += c1b.cpu;
            ++converted1b;
        }
        std::printf("%-34s pdfa-2b %s  mutool %s  pdfa-1b %s\n", f.filename().c_str(),
                    shown(c2b).c_str(), shown(clean).c_str(), shown(c1b).c_str());
    }
    std::printf("\n%d of %zu files converted to PDF/A-2b and cleaned by mutool (best of %d)\n",
                both, files.size(), rounds);
    std::printf("                      wall time    processor time\n");
    std::printf("PDF/A-2b conversion   %8.2f s   %8.2f s\n", sum2b.wall, sum2b.cpu);
    std::printf("mutool clean -s       %8.2f s   %8.2f s\n", sumClean.wall, sumClean.cpu);
    std::printf("ratio                 %8.2f     %8.2f     (goal <= 3)\n",
                sumClean.wall > 0 ? sum2b.wall / sumClean.wall : 0,
                sumClean.cpu > 0 ? sum2b.cpu / sumClean.cpu : 0);
    std::printf("PDF/A-1b conversion   %8.2f s   %8.2f s (%d files converted; no goal)\n",
                sum1b.wall, sum1b.cpu, converted1b);

    // Cost per page at 50 and 500 pages.
    Cost perPage[2];
    const int sizes[2] = {50, 500};
    for (int k = 0; k < 2; ++k) {
        const fs::path doc = scratch / ("pages-" + std::to_string(sizes[k]) + ".pdf");
        if (!BuildRepeated(files, sizes[k], doc)) {
            std::fprintf(stderr, "convert_corpus: cannot build the %d-page document\n", sizes[k]);
            fs::remove_all(scratch);
            return 1;
        }
        const Cost c = Best(ConvertArgs(doc, out, "pdfa-2b"), rounds);
        if (!c.ok) {
            std::fprintf(stderr, "convert_corpus: the %d-page document did not convert\n",
                         sizes[k]);
            fs::remove_all(scratch);
            return 1;
        }
        perPage[k] = {c.wall / sizes[k], c.cpu / sizes[k], true};
        std::printf("%3d pages: %7.2f s (cpu %7.2f s), %6.1f ms per page (cpu %6.1f ms), "
                    "output %ju bytes (input %ju)\n",
                    sizes[k], c.wall, c.cpu, perPage[k].wall * 1000, perPage[k].cpu * 1000,
                    std::uintmax_t(fs::file_size(out)), std::uintmax_t(fs::file_size(doc)));
    }
    std::printf("per-page ratio 500 / 50: %.2f wall, %.2f processor (goal <= 1.2)\n",
                perPage[1].wall / perPage[0].wall, perPage[1].cpu / perPage[0].cpu);
    fs::remove_all(scratch);
    return 0;
}
