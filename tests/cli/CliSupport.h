// Running pdfa-convert and the tools that check its output (qpdf, pdftoppm) as separate
// processes, and reading what they produce.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace clitest
{

struct Result {
    int exitCode = -1;     // -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // killed because it ran past its time limit
    std::string output;    // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with argv, extra environment entries ("NAME=value") added,
// standard input from /dev/null and both outputs into a file read back afterwards.  With a
// time limit the process runs in a process group of its own, which is killed as a whole once
// the limit has passed (the result then says timedOut).
inline Result RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds limit = std::chrono::milliseconds(0))
{
    Result r;
    char logName[] = "/tmp/qzcli-output-XXXXXX";
    int log = ::mkstemp(logName);
    if (log < 0) return r;
    ::unlink(logName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& x : env)
            if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1))
                replaced = true;
        if (!replaced) envStrings.push_back(entry);
    }
    for (const auto& x : env)
        envStrings.push_back(x);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (limit.count() > 0) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc == 0) {
        int status = 0;
        pid_t done = 0;
        if (limit.count() > 0) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done == 0) {
                ::kill(-pid, SIGKILL);
                r.timedOut = true;
            }
        }
        while (done != pid && (done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    ::lseek(log, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(log, buffer, sizeof buffer)) > 0;)
        r.output.append(buffer, std::size_t(n));
    ::close(log);
    return r;
}

inline bool HaveTool(const char* name)
{
    return RunProcess({"sh", "-c", std::string("command -v ") + name}).exitCode == 0;
}

// A rendered page: 8-bit gray samples.
struct Page {
    int width = 0, height = 0;
    std::vector<unsigned char> gray;
};

// Reads a binary PGM (P5, maxval 255) as pdftoppm -gray writes it.
inline std::optional<Page> ReadPgm(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Page page;
    in >> magic >> page.width >> page.height >> maxval;
    if (magic != "P5" || maxval != 255 || page.width <= 0 || page.height <= 0) return std::nullopt;
    in.get();
    page.gray.resize(std::size_t(page.width) * std::size_t(page.height));
    in.read(reinterpret_cast<char*>(page.gray.data()), std::streamsize(page.gray.size()));
    if (!in) return std::nullopt;
    return page;
}

// Renders every page of pdf at `dpi` in gray into folder/prefix-N.pgm; the pages in order.
inline std::vector<Page> Render(const std::filesystem::path& pdf,
                                const std::filesystem::path& folder, const std::string& prefix,
                                int dpi)
{
    std::vector<Page> pages;
    Result r = RunProcess(
        {"pdftoppm", "-r", std::to_string(dpi), "-gray", pdf.string(), (folder / prefix).string()});
    if (r.exitCode != 0) return pages;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix + "-", 0) == 0 &&
            e.path().extension() == ".pgm")
            files.push_back(e.path());
    // pdftoppm pads page numbers to a common width, so names sort in page order.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (auto p = ReadPgm(f)) pages.push_back(std::move(*p));
        std::filesystem::remove(f);
    }
    return pages;
}

// The mean absolute difference of two equally sized pages, in gray levels (0 to 255).
inline double MeanDifference(const Page& a, const Page& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.gray.size(); ++i)
        sum += std::abs(int(a.gray[i]) - int(b.gray[i]));
    return a.gray.empty() ? 0 : sum / double(a.gray.size());
}

} // namespace clitest
