// Converts every file of the corpus twice with pdfa-convert, with font subsets and with
// --no-subset, and counts the bytes of the font programs the conversions embedded (programs
// that the input does not hold: those of substituted fonts).
//
//   font_bytes [corpus folder]
//
// Prints, per file with such programs and in total, their decoded bytes whole and subset, and
// the ratio subset / whole.  The goal is a ratio of at most 20%.  The conversions run under the
// tests' pinned font configuration when the build has one, so the substitutes are the same on
// every machine.
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace
{
using H = QPDFObjectHandle;

// Runs pdfa-convert with the arguments (no shell); true when it converted.
bool Convert(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{QZ_CLI_PATH, "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout); // the child would write what is still buffered a second time
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (std::filesystem::exists(QZ_FONTCONFIG_FILE))
            setenv("FONTCONFIG_FILE", QZ_FONTCONFIG_FILE, 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The decoded font programs of every font descriptor of a file; a program that cannot be
// decoded counts as empty.
std::vector<std::string> Programs(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(file.string().c_str());
    std::set<QPDFObjGen> seen;
    auto descriptor = [&](H d) {
        if (!d.isDictionary()) return;
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            H s = d.getKey(key);
            if (!s.isStream() || !seen.insert(s.getObjGen()).second) continue;
            try {
                std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
                out.emplace_back(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
            } catch (const std::exception&) {
                out.emplace_back();
            }
        }
    };
    for (H o : q.getAllObjects()) {
        if (!o.isDictionary()) continue;
        if (o.getKey("/Type").isNameAndEquals("/FontDescriptor")) descriptor(o);
        descriptor(o.getKey("/FontDescriptor"));
        H kids = o.getKey("/DescendantFonts");
        if (kids.isArray())
            for (H kid : kids.aitems())
                if (kid.isDictionary()) descriptor(kid.getKey("/FontDescriptor"));
    }
    return out;
}

// Bytes of the programs of `file` that `input` does not hold.
std::size_t NewProgramBytes(const std::vector<std::string>& input,
                            const std::filesystem::path& file)
{
    std::size_t n = 0;
    for (const std::string& p : Programs(file))
        if (std::find(input.begin(), input.end(), p) == input.end()) n += p.size();
    return n;
}
} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path corpus = argc > 1 ? argv[1] : QZ_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) {
        std::fprintf(stderr, "font_bytes: no corpus folder %s\n", corpus.string().c_str());
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(corpus))
        if (e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());

    char folder[] = "/tmp/font-bytes-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::filesystem::path tmp = folder;
    const std::filesystem::path subset = tmp / "subset.pdf", whole = tmp / "whole.pdf";
    std::size_t totalWhole = 0, totalSubset = 0, converted = 0;
    std::printf("%-44s %12s %12s %7s\n", "file", "whole", "subset", "ratio");
    for (const auto& f : files) {
        std::filesystem::remove(subset);
        std::filesystem::remove(whole);
        if (!Convert({f.string(), subset.string()}) ||
            !Convert({"--no-subset", f.string(), whole.string()}))
            continue;
        ++converted;
        try {
            const std::vector<std::string> input = Programs(f);
            const std::size_t w = NewProgramBytes(input, whole);
            const std::size_t s = NewProgramBytes(input, subset);
            if (w == 0 && s == 0) continue;
            totalWhole += w;
            totalSubset += s;
            std::printf("%-44s %12zu %12zu %6.1f%%\n", f.filename().string().c_str(), w, s,
                        w ? 100.0 * double(s) / double(w) : 0.0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", f.filename().string().c_str(), e.what());
        }
    }
    std::filesystem::remove_all(tmp);
    std::printf("%-44s %12zu %12zu %6.1f%%\n", "total", totalWhole, totalSubset,
                totalWhole ? 100.0 * double(totalSubset) / double(totalWhole) : 0.0);
    std::printf("%zu of %zu files converted both ways; goal: subset at most 20%% of whole\n",
                converted, files.size());
    return 0;
}
