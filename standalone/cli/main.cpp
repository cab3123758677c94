// pdfa-convert: converts a PDF file to PDF/A or PDF/X through the plug-in, as the editor would.
//
// The plug-in library is loaded with dlopen and driven through its exported entry like a host
// does (Init, Setup, RegisterObjects ... Shutdown).  The input is opened through the stand-in
// host and converted by the plug-in's conversion operation; the operation's output file is
// then moved to the output path by writing a temporary file beside it and renaming it, so the
// output appears complete or not at all.  The input is never written.
//
// Exit codes: 0 converted, 1 conversion failed, 2 usage error, 3 input cannot be read
// (including "password required"), 130 cancelled (Ctrl-C).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "standalone/app/Application.h"
#include "standalone/app/Progress.h"
#include "standalone/common/Boundary.h"
#include "standalone/ui/ReportOutput.h"
#include "standalone/ui/Ui.h"

#ifndef QZ_PLUGIN_BUILD_PATH
#define QZ_PLUGIN_BUILD_PATH "pdfa-plugin.so"
#endif

namespace
{

// None of the exit codes is negative, which lets ParseArguments and CheckProfileName return -1 for
// "go on".
constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;
// The shell's convention for a program ended by Ctrl-C: 128 plus the number of SIGINT, 2.
constexpr int kExitCancelled = 130;

// The environment variable that names the plug-in library when --plugin does not.
constexpr const char* kPluginEnv = "PDFA_CONVERT_PLUGIN";

const char* const kUsage =
    "usage: pdfa-convert [options] INPUT.pdf OUTPUT.pdf\n"
    "\n"
    "Converts INPUT to PDF/A or PDF/X and writes the result to OUTPUT.  INPUT is never\n"
    "modified; OUTPUT is written only when the conversion succeeds.\n"
    "\n"
    "options:\n"
    "  --to TARGET        pdfa-1a pdfa-1b pdfa-2a pdfa-2b pdfa-2u pdfa-3a pdfa-3b pdfa-3u\n"
    "                     pdfa-4 pdfa-4e pdfa-4f pdfa-auto pdfx-1a pdfx-3 pdfx-4\n"
    "                     (the PDF/A ones also without \"pdfa-\"; default pdfa-2b)\n"
    "  --profile NAME     output-intent ICC profile: part of an installed profile's name, or\n"
    "                     sRGB / SWOP for the host's RGB / CMYK default\n"
    "  --dpi N            resolution of rasterised content, 72 to 4800 (default 300)\n"
    "  --no-subset        embed whole fonts instead of subsets\n"
    "  --remove-alternates  remove alternate presentations (PDF/A)\n"
    "  --no-rasterize     do not rasterise what cannot be converted otherwise (text of\n"
    "                     fonts that cannot be embedded then fails the conversion)\n"
    "  --remove-print-area-annots  remove annotations inside the printable area (PDF/X)\n"
    "  --quiet            no progress bar, no warnings and no notes; errors are still shown\n"
    "  --report FILE      write the conversion report to FILE (HTML when FILE ends in .html,\n"
    "                     else text); when the result was not saved FILE says so\n"
    "  --show-options     print the options dialog's controls with the values the conversion\n"
    "                     uses (INPUT and OUTPUT may then be left out)\n"
    "  --plugin PATH      the plug-in library to load (default: $PDFA_CONVERT_PLUGIN, else the\n"
    "                     one built with this program)\n"
    "  --help             this text\n"
    "\n"
    "exit codes: 0 converted, 1 conversion failed, 2 usage error, 3 input cannot be read,\n"
    "130 cancelled\n";

// Which fields count depends on pdfx: when it is set only standard is used, otherwise only
// autoLevel, part and conformance. The initial values amount to pdfa-2b, the default named in the
// usage text.
struct Target {
    bool pdfx = false;
    int part = 2;        // PDF/A
    int conformance = 1; // PDF/A: 0 a (part 4: plain), 1 b (e), 2 u (f)
    bool autoLevel = false;
    int standard = 3; // PDF/X: 1 X-1a, 2 X-3, 3 X-4
};

// An empty optional means that the option was not given, and Convert then leaves the operation's
// own setting alone. Without --dpi, for instance, RasterDPI is not set at all.
struct Options {
    Target target;
    std::optional<std::string> profile;
    std::optional<int> dpi;
    bool noSubset = false;
    bool removeAlternates = false;
    bool noRasterize = false;
    bool removePrintAreaAnnots = false;
    bool quiet = false;
    std::optional<std::string> report;
    bool showOptions = false;
    std::string plugin;
    std::string input, output;
    // Test hooks of the stand-in's console monitor (not in --help).
    std::optional<long long> cancelAfterPolls;
    std::optional<long long> interruptAfterPolls;
};

// Messages go to stderr, so that stdout carries only the help text and the --show-options listing.
void Say(const std::string& text)
{
    std::fprintf(stderr, "pdfa-convert: %s\n", text.c_str());
}

int UsageError(const std::string& text)
{
    Say(text);
    std::fputs("Try 'pdfa-convert --help'.\n", stderr);
    return kExitUsage;
}

// Maps a --to value to the numbers that the operation's options take, or gives nothing for an
// unknown name. "pdfa-3u" loses its prefix, '3' becomes part 3 and "u" becomes conformance 2.
std::optional<Target> ParseTarget(std::string_view v)
{
    Target t;
    if (v.starts_with("pdfx-")) {
        t.pdfx = true;
        std::string_view s = v.substr(5);
        if (s == "1a")
            t.standard = 1;
        else if (s == "3")
            t.standard = 2;
        else if (s == "4")
            t.standard = 3;
        else
            return std::nullopt;
        return t;
    }
    if (v.starts_with("pdfa-")) v.remove_prefix(5);
    if (v == "auto") {
        t.autoLevel = true;
        return t;
    }
    // The empty string is refused first, since v[0] is read right after.
    if (v.empty() || v[0] < '1' || v[0] > '4') return std::nullopt;
    t.part = v[0] - '0';
    std::string_view level = v.substr(1);
    // Part 4 has its own levels: a bare "4" is valid and gives 0, whereas a bare "2" falls through
    // the other branch and is refused.
    if (t.part == 4) {
        if (level.empty())
            t.conformance = 0;
        else if (level == "e")
            t.conformance = 1;
        else if (level == "f")
            t.conformance = 2;
        else
            return std::nullopt;
    } else {
        // Part 1 has no "u" level, so "1u" is refused while "2u" gives 2.
        if (level == "a")
            t.conformance = 0;
        else if (level == "b")
            t.conformance = 1;
        else if (level == "u" && t.part != 1)
            t.conformance = 2;
        else
            return std::nullopt;
    }
    return t;
}

// Accepts digits only, so signs, spaces and fractions give nothing.
std::optional<long long> ParseNumber(std::string_view text)
{
    // Twelve digits make at most 999999999999, so the sum below cannot overflow a long long.
    if (text.empty() || text.size() > 12) return std::nullopt;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Parses argv into *o; returns -1 to go on, or an exit code.
int ParseArguments(int argc, char** argv, Options* o)
{
    std::vector<std::string> positional;
    bool targetGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Takes the next argument as the option's value and advances i past it, so the loop does
        // not read it again as an option. The value may itself begin with '-': "--report --quiet"
        // names a report file "--quiet".
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            (void)name;
            return std::string(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitConverted;
        } else if (a == "--to") {
            std::optional<std::string> v = value("--to");
            if (!v) return UsageError("--to needs a value");
            std::optional<Target> t = ParseTarget(*v);
            if (!t) return UsageError("unknown conversion target \"" + *v + "\"");
            // A repeated option replaces the earlier value, so the last --to wins.
            o->target = *t;
            targetGiven = true;
        } else if (a == "--profile") {
            std::optional<std::string> v = value("--profile");
            if (!v || v->empty()) return UsageError("--profile needs a profile name");
            o->profile = *v;
        } else if (a == "--dpi") {
            std::optional<std::string> v = value("--dpi");
            if (!v) return UsageError("--dpi needs a value");
            std::optional<long long> n = ParseNumber(*v);
            // The range is checked on the long long, before the narrowing to int below could
            // change the value.
            if (!n || *n < 72 || *n > 4800)
                return UsageError("--dpi takes a whole number from 72 to 4800, not \"" + *v + "\"");
            o->dpi = int(*n);
        } else if (a == "--no-subset") {
            o->noSubset = true;
        } else if (a == "--remove-alternates") {
            o->removeAlternates = true;
        } else if (a == "--no-rasterize") {
            o->noRasterize = true;
        } else if (a == "--remove-print-area-annots") {
            o->removePrintAreaAnnots = true;
        } else if (a == "--quiet" || a == "-q") {
            o->quiet = true;
        } else if (a == "--report") {
            std::optional<std::string> v = value("--report");
            if (!v || v->empty()) return UsageError("--report needs a file name");
            o->report = *v;
        } else if (a == "--show-options") {
            o->showOptions = true;
        } else if (a == "--plugin") {
            std::optional<std::string> v = value("--plugin");
            if (!v || v->empty()) return UsageError("--plugin needs a path");
            o->plugin = *v;
        } else if (a == "--test-cancel-after-polls" || a == "--test-interrupt-after-polls") {
            std::optional<std::string> v = value("");
            std::optional<long long> n = v ? ParseNumber(*v) : std::nullopt;
            if (!n) return UsageError(std::string(a) + " needs a number");
            (a == "--test-cancel-after-polls" ? o->cancelAfterPolls : o->interruptAfterPolls) = *n;
        } else if (a == "--") {
            // Everything after "--" is a file name, even when it starts with '-'. The inner loop
            // uses up i, which also ends the outer one.
            for (++i; i < argc; ++i)
                positional.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here, because of the size test; it counts as a file name.
            return UsageError("unknown option \"" + std::string(a) + "\"");
        } else {
            positional.emplace_back(a);
        }
    }
    (void)targetGiven;
    // Here input and output stay empty, which Convert takes as the sign to show the options and
    // convert nothing. With --report both files are still required, because a report needs a run.
    if (o->showOptions && positional.empty() && !o->report) return -1;
    if (positional.size() != 2) return UsageError("expected an input and an output file");
    o->input = positional[0];
    o->output = positional[1];
    if (o->report && (*o->report == o->input || *o->report == o->output))
        return UsageError("the report file must not be the input or the output");
    // Checked after the loop, so the order of --to and the options tied to one family does not
    // matter.
    if (o->target.pdfx && o->removeAlternates)
        return UsageError("--remove-alternates applies to PDF/A targets only");
    if (!o->target.pdfx && o->removePrintAreaAnnots)
        return UsageError("--remove-print-area-annots applies to PDF/X targets only");
    return -1;
}

std::string HrText(HRESULT hr)
{
    char buf[16];
    // The cast gives a failing code, which is negative as an HRESULT, its usual form such as
    // 0x80070057. Ten characters and the terminator fit the buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}

// The stand-in's text for the last failure on this thread, or the code.
std::string Describe(HRESULT hr)
{
    const std::string& last = qzhost::LastErrorMessage();
    return last.empty() ? "error " + HrText(hr) : last;
}

// Compares device and inode instead of names, so links and different spellings of one path are
// recognised. A path that does not exist yet, as is usual for the output, gives false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    // "out.pdf" gives ".", "/out.pdf" gives "/" and "a/out.pdf" gives "a". Without the first two
    // cases the result would be the whole name or an empty string.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Copies `from` to a new temporary file in the output's folder and renames it over `to`, so a
// reader of `to` sees the old file or the whole new one.  False with *why on failure (no
// temporary file is left then).
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string* why)
{
    // The source is only read here; Convert's FileRemover deletes it afterwards, whether or not
    // the copy succeeded.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *why = "cannot read the converted file: " + std::string(std::strerror(errno));
        return false;
    }
    // The temporary file must be in the output's own folder, since rename works only within one
    // file system. mkstemp writes the final name over the X characters, so temp is the real path
    // from then on.
    std::string temp = FolderOf(to) + "/.pdfa-convert-XXXXXX";
    int out = ::mkstemp(temp.data());
    if (out < 0) {
        *why = "cannot create a file beside \"" + to + "\": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        // A signal may interrupt the call before any data has moved; that is no error and the read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = "cannot read the converted file: " + std::string(std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        // A write may take only part of the block: if 40000 of 65536 bytes go out, the next round
        // writes the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                *why = "cannot write \"" + to + "\": " + std::strerror(errno);
                ok = false;
                break;
            }
            done += w;
        }
        // The break in the write loop leaves only that loop; this one ends the copying.
        if (!ok) break;
    }
    ::close(in);
    // The new file gets the permissions a newly created file would (mkstemp makes it 0600).
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask can be read only by setting it, hence the two calls above. With a mask of 022 the
    // file gets 0644.
    if (ok && ::fchmod(out, 0666 & ~mask) != 0) {
        *why = "cannot set the permissions of \"" + to + "\": " + std::strerror(errno);
        ok = false;
    }
    // Flushed before the rename, so that the output's name does not come to stand for data that
    // never reached the disk.
    if (ok && ::fsync(out) != 0) {
        *why = "cannot write \"" + to + "\": " + std::strerror(errno);
        ok = false;
    }
    // The file is closed even after a failure, but a failing close is reported only when nothing
    // went wrong before, which keeps the first reason in *why.
    if (::close(out) != 0 && ok) {
        *why = "cannot write \"" + to + "\": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), to.c_str()) != 0) {
        *why = "cannot replace \"" + to + "\": " + std::strerror(errno);
        ok = false;
    }
    // After a successful rename the temporary name no longer exists, so it is removed only on
    // failure.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Fetches a named item of a parameter node and never returns null: a failing call or a missing
// item is raised and ends up in main's handlers.
ComPtr<IAUX_CabNode> Child(IAUX_CabNode* node, const char16_t* name)
{
    ComPtr<IAUX_CabNode> child;
    CheckHr(node->GetItem(Variant(name).get(), child.put()));
    if (!child) _com_issue_error(E_UNEXPECTED, u"operation parameters without an expected item");
    return child;
}

// The plug-in module and the objects made from it; everything made from the module is released
// before it is unloaded.
class PluginHost
{
public:
    // The order matters. The plug-in shuts down while the host application still exists, then the
    // registrations and both references go, and the library is unloaded last because the objects'
    // code is in it. Members may be null here, since Convert can return at any stage of the
    // set-up.
    ~PluginHost()
    {
        if (plugin) plugin->Shutdown();
        if (app) app->ReleaseRegistrations();
        plugin.reset();
        app.reset();
        if (module) ::dlclose(module);
    }

    void* module = nullptr;
    ComPtr<qzhost::HostApplication> app;
    ComPtr<IQZW_Plugin> plugin;
};

// Writes text to path through a temporary file beside it, so the file appears whole or not
// at all.  False with *why on failure.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string* why)
{
    std::string temp = FolderOf(path) + "/.pdfa-convert-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *why = "cannot create a file beside \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    // Continues after partial writes, and is skipped for an empty text, which still produces an
    // empty file.
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            done += std::size_t(w);
    }
    // Setting the mask is the only way to read it, so it is cleared and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
    // The close stands to the left of && so that it runs even after a failed write; the rename
    // below runs only when everything before it succeeded.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = "cannot write \"" + path + "\": " + std::strerror(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first, because the subtraction would wrap round for a text shorter than
    // the suffix. The comparison is case-sensitive, so "r.HTML" does not end in ".html".
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The option names that stand for the host's default profile of their family whatever the
// installed profiles are called: the RGB default (PDF/A) and the CMYK default (PDF/X).
constexpr std::string_view kDefaultProfileNames[] = {"sRGB", "SWOP"};

// Checks --profile against the host's profile list as the output-intent converters match it
// (a default name, or part of an installed profile's name), so that a name matching nothing
// fails before the run instead of silently giving the default.  -1 to go on, else the usage
// exit code after naming the installed profiles.
int CheckProfileName(IQZK_Library* core, const std::string& name)
{
    // The default names must match exactly; "sRG" goes on to the search in the installed names.
    for (std::string_view d : kDefaultProfileNames)
        if (name == d) return -1;
    ComPtr<IQZK_ColorManagement> management;
    CheckHr(core->GetColorManagement(management.put()));
    std::vector<std::string> names;
    LONG count = 0;
    // Without a colour management object count stays 0, so any name other than the defaults ends
    // in the usage error with an empty list.
    if (management) CheckHr(management->GetProfileCount(&count));
    for (LONG i = 0; i < count; ++i) {
        Bstr profile;
        LONG family = 0;
        CheckHr(management->GetProfileInfo(i, profile.put(), &family));
        names.push_back(profile.utf8());
        // The search is case-sensitive and stops at the first match. The names gathered until then
        // are needed only for the message when nothing matches.
        if (names.back().find(name) != std::string::npos) return -1;
    }
    std::string text = "no installed ICC profile matches \"" + name + "\"; --profile takes";
    for (std::string_view d : kDefaultProfileNames)
        text += " \"" + std::string(d) + "\"";
    text += " (the host's defaults) or any part of an installed profile's name:";
    for (const std::string& n : names)
        text += "\n  " + n;
    return UsageError(text);
}

// Runs the whole job: checks the paths, loads and sets up the plug-in, opens the input, fills in
// the operation's parameters, executes it and puts the result in place. Returns the exit code;
// failures raised by CheckHr pass through to main while the local guards clean up.
int Convert(const Options& o)
{
    // The input is empty only for --show-options without files, as ParseArguments lets nothing
    // else through.
    const bool convert = !o.input.empty();
    // Nothing is read or written before the arguments are known to be usable.
    struct stat st {
    };
    if (convert) {
        if (::stat(o.input.c_str(), &st) != 0) {
            Say("cannot read \"" + o.input + "\": " + std::strerror(errno));
            return kExitUnreadable;
        }
        // A directory passes stat as well, so the kind of file is checked separately.
        if (!S_ISREG(st.st_mode)) {
            Say("\"" + o.input + "\" is not a file");
            return kExitUnreadable;
        }
        if (SameFile(o.input, o.output)) return UsageError("the output must not be the input file");
        struct stat dst {
        };
        // The temporary file is created in this folder, so a missing one is reported now and not
        // after a long conversion.
        if (::stat(FolderOf(o.output).c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
            return UsageError("the folder of \"" + o.output + "\" does not exist");
        if (o.report && (::stat(FolderOf(*o.report).c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)))
            return UsageError("the folder of \"" + *o.report + "\" does not exist");
    }

    // Declared ahead of every reference to a plug-in or host object. Locals are destroyed in
    // reverse order, so those references are released before this destructor unloads the library.
    PluginHost host;
    std::string pluginPath = o.plugin;
    if (pluginPath.empty()) {
        if (const char* env = std::getenv(kPluginEnv); env && *env) pluginPath = env;
    }
    if (pluginPath.empty()) pluginPath = QZ_PLUGIN_BUILD_PATH;
    // RTLD_NOW resolves all functions at once, so a library with missing ones fails here and not
    // in the middle of a run. RTLD_LOCAL keeps its symbols out of later look-ups by other
    // libraries.
    host.module = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!host.module) {
        // dlerror may return null, and adding a null pointer to a string is undefined, hence the
        // fallback text.
        const char* e = ::dlerror();
        Say("cannot load the plug-in \"" + pluginPath + "\": " + (e ? e : "unknown error"));
        return kExitFailed;
    }
    auto entry = reinterpret_cast<QZKN_GetPluginFn>(::dlsym(host.module, "QZKN_GetPlugin"));
    if (!entry) {
        Say("\"" + pluginPath + "\" is not a conversion plug-in (no QZKN_GetPlugin)");
        return kExitFailed;
    }

    host.app = qzhost::CreateApplication();
    host.app->MessageLog()->SetEcho(false); // the log is printed here, filtered by --quiet
    HRESULT hr = entry(nullptr, nullptr, host.plugin.put());
    if (FAILED(hr) || !host.plugin) {
        Say("the plug-in could not be created (" + HrText(hr) + ")");
        return kExitFailed;
    }
    // Each step runs only when the one before it succeeded, and hr keeps the code of the step that
    // failed.
    if (FAILED(hr = host.plugin->Init(host.app.get())) || FAILED(hr = host.plugin->Setup()) ||
        FAILED(hr = host.plugin->RegisterObjects())) {
        Say("the plug-in could not be set up: " + Describe(hr));
        return kExitFailed;
    }

    // The dialogs run without a user: the non-interactive driver accepts what they show, and
    // keeps the report dialog's tree for --report.
    ComPtr<IUnknown> uixExt;
    host.app->GetExtension(u"UIX", uixExt.put());
    qzui::UiControls* ui = qzui::ControlsOf(uixExt.get());
    std::optional<qzui::TreeLine> reportTree;
    std::u16string reportTitle;
    // The driver below refers to this flag, so setting it around EditOptions limits the printing
    // to the options dialog.
    bool printOptions = false;
    if (ui)
        ui->SetDriver(qzui::NonInteractiveDriver([&](qzui::Window& w) {
            // The report dialog is recognised by its layout and its tree control. Its tree and
            // title are kept for after the run; should it appear again, the later content replaces
            // the earlier.
            if (w.LayoutId() == u"ReportDialog" && w.HasControl(u"rep_messages_tree")) {
                reportTree = w.Tree(u"rep_messages_tree");
                reportTitle = w.Title();
            } else if (printOptions) {
                std::fputs(qzui::DescribeControls(w).c_str(), stdout);
            }
        }));
    // Declared after the variables that the driver uses, so it is destroyed before them on every
    // way out of the function.
    struct DriverReset {
        qzui::UiControls* ui;
        ~DriverReset()
        {
            if (ui) ui->SetDriver(nullptr); // the driver refers to this frame's variables
        }
    } resetDriver{ui};

    // The input, through the stand-in's core library.
    ComPtr<IUnknown> ext;
    hr = host.app->GetExtension(u"QZK", ext.put());
    ComPtr<IQZK_Library> core = ComPtr<IQZK_Library>::FromUnknown(ext.get());
    if (!core) {
        Say("the host offers no core library");
        return kExitFailed;
    }
    if (o.profile) {
        // Zero and above is an exit code to pass on; -1 means that the name is usable.
        if (int code = CheckProfileName(core.get(), *o.profile); code >= 0) return code;
    }
    Bstr inputPath(qz::Utf8ToUtf16(o.input));
    ComPtr<IQZK_Document> input;
    if (convert)
        hr = core->OpenDocumentFromFile(inputPath.get(), nullptr, nullptr, 0, 0, input.put());
    // Tested ahead of the general failure, so that a protected file gets its own message.
    if (hr == E_PASSWORD_REQUIRED) {
        Say("\"" + o.input + "\": password required");
        return kExitUnreadable;
    }
    if (convert && (FAILED(hr) || !input)) {
        Say("cannot open \"" + o.input + "\": " + Describe(hr));
        return kExitUnreadable;
    }
    // Closes the input on every return and on exceptions. It holds a plain pointer, which works
    // because it is declared after input and so runs while that reference is still held.
    struct InputCloser {
        IQZK_Document* doc;
        ~InputCloser()
        {
            if (doc) doc->Close(0);
        }
    } closeInput{input.get()};
    host.app->SetActiveDocument(input.get());

    // The plug-in's conversion operation with the chosen options.
    ATOM32 opId = 0;
    // PDF/A and PDF/X are separate operations with different options, so the target decides the
    // name here and the settings made further down.
    CheckHr(host.app->StrToID(
        o.target.pdfx ? u"op.document.convertToPDFX" : u"op.document.convertToPDFA", -1, &opId));
    ComPtr<IOperation> op;
    if (FAILED(hr = host.app->CreateOperation(opId, op.put())) || !op) {
        Say("the plug-in offers no conversion operation: " + Describe(hr));
        return kExitFailed;
    }
    ComPtr<IAUX_Cab> params;
    CheckHr(op->GetParams(params.put()));
    ComPtr<IAUX_CabNode> root;
    CheckHr(params->GetRoot(root.put()));
    ComPtr<IAUX_CabNode> inputs = Child(root.get(), u"Input");
    ComPtr<IAUX_CabNode> first;
    CheckHr(inputs->GetItem(Variant(std::int32_t(0)).get(), first.put()));
    if (!first) _com_issue_error(E_UNEXPECTED, u"no input item");
    // When only the options are shown there is no document, and the item keeps what the operation
    // put there.
    if (input) CheckHr(first->PutUnknown(input.get()));
    // Kept until the end, because ErrorMessage is read from this same node after the run.
    ComPtr<IAUX_CabNode> options = Child(root.get(), u"Options");
    if (o.target.pdfx) {
        CheckHr(options->SetInt(u"Standard", o.target.standard));
        if (o.removePrintAreaAnnots)
            CheckHr(options->SetBool(u"RemoveAnnotsFromPrintableArea", VARIANT_TRUE));
    } else {
        // Part and Conformance are set even for pdfa-auto; they then hold the defaults of Target,
        // 2 and 1.
        CheckHr(options->SetBool(u"AutoPDFAConformance", ToVariantBool(o.target.autoLevel)));
        CheckHr(options->SetInt(u"Part", o.target.part));
        CheckHr(options->SetInt(u"Conformance", o.target.conformance));
        if (o.removeAlternates)
            CheckHr(options->SetBool(u"RemoveAlternatePresentations", VARIANT_TRUE));
    }
    if (o.profile) {
        Bstr profile(qz::Utf8ToUtf16(*o.profile));
        CheckHr(options->SetString(u"Profile", profile.get()));
    }
    // From here on only what was asked for is set, so an absent option leaves the operation's own
    // value in force.
    if (o.dpi) CheckHr(options->SetInt(u"RasterDPI", *o.dpi));
    if (o.noSubset) CheckHr(options->SetBool(u"EmbedSubset", VARIANT_FALSE));
    if (o.noRasterize) CheckHr(options->SetBool(u"RasterizeOnError", VARIANT_FALSE));
    // The report dialog is the source of the --report text: the driver captures its tree when it
    // is shown.
    if (o.report) CheckHr(options->SetInt(u"ShowReport", 1));

    // Comes after all the settings above, so the printed controls include the choices from the
    // command line.
    if (o.showOptions) {
        printOptions = true;
        if (FAILED(hr = op->EditOptions(nullptr, 0))) {
            Say("the options dialog could not be shown: " + Describe(hr));
            return kExitFailed;
        }
        printOptions = false;
        // With an input the run goes on and converts after the listing.
        if (!convert) return kExitConverted;
    }

    ComPtr<qzhost::ConsoleProgress> progress = qzhost::CreateConsoleProgress(o.quiet ? -1 : 2);
    if (o.cancelAfterPolls) progress->SetCancelAfterPolls(*o.cancelAfterPolls);
    if (o.interruptAfterPolls) progress->SetInterruptAfterPolls(*o.interruptAfterPolls);
    CheckHr(options->SetUnknown(u"Progress", progress.get()));

    // A failure is not returned at once: the messages, the result file and the report are dealt
    // with first.
    hr = op->Execute(0);
    // An interrupt that comes too late to stop the operation still counts as cancelling, even if
    // Execute succeeded. The finished file is then removed and not moved to the output.
    const bool cancelled = hr == E_CANCELLED || qzhost::InterruptReceived();

    // The run's errors and warnings.
    for (const qzhost::LoggedMessage& m : host.app->MessageLog()->Messages()) {
        // Errors are shown with --quiet too; warnings are not, and other kinds of message are
        // never printed.
        if (m.type == AUX_MSG_ERROR)
            std::fprintf(stderr, "error: %s\n", m.text.c_str());
        else if (m.type == AUX_MSG_WARNING && !o.quiet)
            std::fprintf(stderr, "warning: %s\n", m.text.c_str());
    }

    // The operation's result document and its file.
    ComPtr<IQZK_Document> result;
    if (SUCCEEDED(hr)) {
        ComPtr<IAUX_CabNode> outputs = Child(root.get(), u"Output");
        ComPtr<IAUX_CabNode> item;
        CheckHr(outputs->GetItem(Variant(std::int32_t(0)).get(), item.put()));
        ComPtr<IUnknown> value;
        if (item) CheckHr(item->GetUnknown(value.put()));
        // Stays null when the item holds nothing or something that is not a document. resultFile
        // is then empty, which is reported below as a failed conversion.
        result = ComPtr<IQZK_Document>::FromUnknown(value.get());
    }
    std::string resultFile;
    if (result) {
        ComPtr<IQZK_DocFileInfo> info;
        CheckHr(result->GetFileInfo(info.put()));
        Bstr path;
        if (info) CheckHr(info->GetSourcePath(path.put()));
        // The path is read before the document is closed and released, as it is needed for the
        // move.
        resultFile = path.utf8();
        result->Close(0); // the run saved it; it is moved, never saved again
        result.reset();
    }
    // Deletes the operation's file on every return from here on, including the successful one,
    // since MoveIntoPlace only copies it. An empty path means that there is nothing to delete.
    struct FileRemover {
        std::string path;
        ~FileRemover()
        {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } removeResult{resultFile};

    // Stands before the report, so a cancelled run leaves neither an output nor a report.
    if (cancelled) {
        Say("cancelled; nothing was written");
        return kExitCancelled;
    }
    // Written before success is checked, so a failed conversion also leaves a report.
    if (o.report) {
        const bool html = EndsWith(*o.report, ".html");
        std::string text;
        // There is a tree only if the report dialog was shown; otherwise the file carries the
        // operation's error message.
        if (reportTree) {
            text = html ? qzui::ReportTreeHtml(reportTitle, *reportTree)
                        : qzui::ReportTreeText(*reportTree);
        } else {
            Bstr message;
            options->GetString(u"ErrorMessage", u"", message.put());
            text = html ? qzui::NoReportHtml(message.utf8()) : qzui::NoReportText(message.utf8());
        }
        std::string why;
        // A report that cannot be written is only announced; the exit code still follows the
        // conversion.
        if (!WriteFileWhole(*o.report, text, &why)) Say(why);
    }
    if (FAILED(hr)) {
        Bstr message;
        options->GetString(u"ErrorMessage", u"", message.put());
        // The operation's own message is preferred, and the host's last error or the bare code
        // stands in when it is empty.
        Say("\"" + o.input +
            "\": conversion failed: " + (message.empty() ? Describe(hr) : message.utf8()));
        return kExitFailed;
    }
    if (resultFile.empty()) {
        Say("\"" + o.input + "\": conversion failed: the operation gave no document");
        return kExitFailed;
    }
    std::string why;
    // The only place where the output path is written, reached after every earlier failure has
    // returned.
    if (!MoveIntoPlace(resultFile, o.output, &why)) {
        Say(why);
        return kExitFailed;
    }
    return kExitConverted;
}

} // namespace

int main(int argc, char** argv)
{
    // First of all, so an early Ctrl-C already cancels instead of killing half-way.
    qzhost::InstallInterruptHandler();
    Options o;
    // ParseArguments has already printed the help or the usage error, so its code is simply
    // returned.
    if (int code = ParseArguments(argc, argv, &o); code >= 0) return code;
    // Convert's locals are destroyed before a handler runs, so by then the input is closed and the
    // plug-in has been shut down.
    try {
        return Convert(o);
    } catch (const _com_error& e) {
        Say("converting \"" + o.input + "\" failed: " + Describe(e.Error()));
        return kExitFailed;
    } catch (const std::exception& e) {
        Say("converting \"" + o.input + "\" failed: " + e.what());
        return kExitFailed;
    }
}
