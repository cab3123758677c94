/*
 * Carries errors across the host-call boundary: the exception in flight becomes an HRESULT, and
 * its text is kept per thread after registered paths have been replaced by their shown names. The
 * shown names form one table for the whole process, guarded by g_shownMutex, while t_lastError is
 * thread-local and needs no lock. HrFromCurrentException rethrows to find the type, so it may run
 * only inside a catch handler, as in UntrackedHostCall.
 */
#include "standalone/common/Boundary.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/bstr.h"

namespace qzhost
{
namespace detail
{
std::atomic<std::uint64_t> g_hostEpoch{0};
std::atomic<long> g_hostCallsRunning{0};
} // namespace detail

namespace
{
thread_local std::string t_lastError;

struct ShownName {
    const void* owner;
    std::string shownAs;
};
std::mutex g_shownMutex;
std::map<std::string, ShownName> g_shownNames; // by path
} // namespace

void SetShownFileName(const void* owner, const std::string& path,
                      const std::string& shownAs) noexcept
{
    if (path.empty()) return;
    try {
        std::lock_guard lock(g_shownMutex);
        auto it = g_shownNames.find(path);
        if (shownAs.empty() || shownAs == path) {
            if (it != g_shownNames.end() && it->second.owner == owner) g_shownNames.erase(it);
        } else {
            // The latest registration takes the path over from an earlier owner, whose own release
            // then finds a different owner and removes nothing.
            g_shownNames[path] = ShownName{owner, shownAs};
        }
    } catch (...) {
        // Without memory for the entry the file keeps its own name in messages.
    }
}

std::string ShowFileNames(std::string text)
{
    std::vector<std::pair<std::string, std::string>> names;
    {
        std::lock_guard lock(g_shownMutex);
        for (const auto& [path, shown] : g_shownNames)
            names.emplace_back(path, shown.shownAs);
    }
    // Longer first: a path that begins another one must not replace part of it.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // The search resumes behind the inserted name, so a shown name that contains its path, such as
    // "a.pdf" shown as "old a.pdf", does not loop for ever.
    for (const auto& [path, shownAs] : names) {
        for (std::size_t at = text.find(path); at != std::string::npos;
             at = text.find(path, at + shownAs.size()))
            text.replace(at, path.size(), shownAs);
    }
    return text;
}

const std::string& LastErrorMessage() noexcept
{
    return t_lastError;
}

void SetLastErrorMessage(std::string message) noexcept
{
    try {
        t_lastError = ShowFileNames(std::move(message));
    } catch (...) {
    }
}

HRESULT HrFromCurrentException() noexcept
{
    // HostError derives from std::exception, so its handler has to come first; otherwise its own
    // code would be lost and E_FAIL returned.
    try {
        throw;
    } catch (const HostError& e) {
        SetLastErrorMessage(e.what());
        return e.code();
    } catch (const _com_error& e) {
        SetLastErrorMessage(e.what());
        return e.Error();
    } catch (const std::bad_alloc&) {
        SetLastErrorMessage("out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        SetLastErrorMessage(e.what());
        return E_FAIL;
    } catch (...) {
        SetLastErrorMessage("unknown error");
        return E_FAIL;
    }
}
} // namespace qzhost
