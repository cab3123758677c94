// What the conformance tests share: a scratch folder, name lists, the validator's batch result
// and a pool that runs work items on every core.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standalone/app/Xml.h"

namespace conformance
{
namespace fs = std::filesystem;

// A private folder under the system's temporary directory, removed with its contents however
// the test ends.
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string templ = (fs::temp_directory_path() / "qz-ratchet-XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a list file, trimmed; blank lines and lines starting with '#' are skipped.
inline std::set<std::string> ReadNameList(const fs::path& file)
{
    std::set<std::string> names;
    std::istringstream in(ReadText(file));
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const auto last = line.find_last_not_of(" \t\r");
        names.insert(line.substr(first, last - first + 1));
    }
    return names;
}

struct Verdict {
    bool valid = false;
    std::vector<std::string> failures; // "code: details", one per failed rule
};

inline const qzhost::XmlElement* Child(const qzhost::XmlElement& e, std::string_view name)
{
    for (const auto& c : e.children)
        if (c->name == name) return c.get();
    return nullptr;
}

// The validator's batch result: one "preflight" element per file it could read, named by the
// file's name, holding "isValid" and, for an invalid file, "errors" with "code" and "details",
// or "exceptionThrown" with the "message" of the validator's own failure on that file.
inline std::map<std::string, Verdict> ReadBatchResult(const std::string& xml)
{
    std::map<std::string, Verdict> out;
    auto root = qzhost::ParseXml(xml, "validator result");
    for (const auto& p : root->children) {
        if (p->name != "preflight") continue;
        const std::string* name = p->Attribute("name");
        if (!name) continue;
        Verdict v;
        if (const auto* valid = Child(*p, "isValid")) v.valid = valid->text == "true";
        if (const auto* errors = Child(*p, "errors"))
            for (const auto& e : errors->children) {
                const auto* code = Child(*e, "code");
                const auto* details = Child(*e, "details");
                v.failures.push_back((code ? code->text : "?") + ": " +
                                     (details ? details->text : ""));
            }
        if (const auto* thrown = Child(*p, "exceptionThrown")) {
            const auto* message = Child(*thrown, "message");
            v.valid = false;
            v.failures.push_back("the validator failed on it: " +
                                 (message ? message->text : std::string("?")));
        }
        out[*name] = std::move(v);
    }
    return out;
}

// Runs work(i) for i in [0, count), as many at a time as there are cores.
inline void RunOnAllCores(std::size_t count, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    const std::size_t workers =
        std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;)
                work(i);
        });
    for (auto& t : threads)
        t.join();
}

} // namespace conformance
