#include "standalone/doc/PageTreeRepair.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "platform/limits.h"

namespace qzk
{
namespace
{

bool HasType(QPDFObjectHandle h, const char* type)
{
    QPDFObjectHandle t = h.getKey("/Type");
    return t.isName() && t.getName() == type;
}

// An intermediate node of a page tree as far as the repair trusts one: an indirect dictionary
// with a /Kids array that is not itself a page.
bool IsNode(QPDFObjectHandle h)
{
    return h.isIndirect() && h.isDictionary() && h.getKey("/Kids").isArray() &&
           !HasType(h, "/Page");
}

// The surviving nodes above page, nearest first: the /Parent chain as long as it names nodes,
// without loops and no deeper than the page tree limit.
std::vector<QPDFObjectHandle> SurvivingAncestors(QPDFObjectHandle page)
{
    std::vector<QPDFObjectHandle> chain;
    std::set<QPDFObjGen> seen{page.getObjGen()};
    QPDFObjectHandle node = page.getKey("/Parent");
    while (chain.size() < std::size_t(qz::limits::kMaxPageTreeDepth) && IsNode(node) &&
           seen.insert(node.getObjGen()).second) {
        chain.push_back(node);
        node = node.getKey("/Parent");
    }
    return chain;
}

// Appends to out, in /Kids order (depth first), the pages of `wanted` found under node that
// are not taken yet.
void CollectKids(QPDFObjectHandle node, const std::set<QPDFObjGen>& wanted,
                 std::set<QPDFObjGen>& taken, std::set<QPDFObjGen>& visited, int depth,
                 std::vector<QPDFObjectHandle>& out)
{
    if (depth > qz::limits::kMaxPageTreeDepth || !visited.insert(node.getObjGen()).second) return;
    QPDFObjectHandle kids = node.getKey("/Kids");
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        if (!kid.isIndirect()) continue;
        if (wanted.count(kid.getObjGen())) {
            if (taken.insert(kid.getObjGen()).second) out.push_back(kid);
        } else if (IsNode(kid)) {
            CollectKids(kid, wanted, taken, visited, depth + 1, out);
        }
    }
}

// The attributes a page inherits through its ancestors (ISO 32000 7.7.3.4).
constexpr const char* kInheritable[] = {"/MediaBox", "/Resources", "/Rotate", "/CropBox"};

} // namespace

PageTreeState CheckPageTree(QPDF& pdf)
{
    try {
        if (!pdf.getRoot().getKey("/Pages").isDictionary()) return PageTreeState::kUnusable;
        pdf.updateAllPagesCache();
        return pdf.getAllPages().empty() ? PageTreeState::kEmpty : PageTreeState::kUsable;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return PageTreeState::kUnusable; // qpdf could not walk it
    }
}

std::size_t RebuildPageTree(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> pages;
    std::vector<QPDFObjectHandle> linearization;
    for (QPDFObjectHandle& h : pdf.getAllObjects()) {
        if (!h.isDictionary()) continue;
        if (HasType(h, "/Page"))
            pages.push_back(h);
        else if (h.hasKey("/Linearized"))
            linearization.push_back(h);
    }
    if (pages.empty()) return 0;
    std::sort(pages.begin(), pages.end(), [](QPDFObjectHandle& a, QPDFObjectHandle& b) {
        return a.getObjGen() < b.getObjGen();
    });

    // The first page, when a single linearization dictionary names one of the pages.
    int firstPage = -1;
    if (linearization.size() == 1 && linearization[0].getKey("/O").isInteger()) {
        const long long o = linearization[0].getKey("/O").getIntValue();
        for (const QPDFObjectHandle& p : pages)
            if (p.getObjectID() == o) {
                firstPage = p.getObjectID();
                break;
            }
    }

    // Runs: the pages below one surviving topmost node; a page without one is a run by itself.
    // Built in object-number order, so each run's first entry is its lowest object number.
    struct Run {
        QPDFObjectHandle top;
        std::vector<QPDFObjectHandle> pages;
        QPDFObjGen lowest;
        bool first = false;
    };
    std::vector<Run> runs;
    std::map<QPDFObjGen, std::size_t> runOfTop;
    std::vector<std::vector<std::pair<const char*, QPDFObjectHandle>>> inherited;
    std::map<QPDFObjGen, std::size_t> pageIndex;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle& page = pages[i];
        pageIndex[page.getObjGen()] = i;
        std::vector<QPDFObjectHandle> ancestors = SurvivingAncestors(page);

        // What the page inherits from surviving nodes, read before any /Parent changes.
        inherited.emplace_back();
        for (const char* key : kInheritable) {
            if (page.hasKey(key) && !page.getKey(key).isNull()) continue;
            for (QPDFObjectHandle& node : ancestors)
                if (node.hasKey(key) && !node.getKey(key).isNull()) {
                    QPDFObjectHandle v = node.getKey(key);
                    inherited.back().emplace_back(key, v.isIndirect() ? v : v.shallowCopy());
                    break;
                }
        }

        const bool isFirst = page.getObjectID() == firstPage;
        if (ancestors.empty()) {
            runs.push_back(Run{QPDFObjectHandle(), {page}, page.getObjGen(), isFirst});
            continue;
        }
        QPDFObjectHandle top = ancestors.back();
        auto [it, added] = runOfTop.try_emplace(top.getObjGen(), runs.size());
        if (added) runs.push_back(Run{top, {}, page.getObjGen(), false});
        runs[it->second].pages.push_back(page);
        runs[it->second].first = runs[it->second].first || isFirst;
    }

    // Within a run, the order of the node's /Kids; pages it does not list follow.
    for (Run& run : runs) {
        if (!run.top.isInitialized()) continue;
        std::set<QPDFObjGen> wanted, taken, visited;
        for (QPDFObjectHandle& p : run.pages)
            wanted.insert(p.getObjGen());
        std::vector<QPDFObjectHandle> ordered;
        CollectKids(run.top, wanted, taken, visited, 0, ordered);
        for (QPDFObjectHandle& p : run.pages)
            if (!taken.count(p.getObjGen())) ordered.push_back(p);
        run.pages = std::move(ordered);
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        if (a.first != b.first) return a.first;
        return a.lowest < b.lowest;
    });
    std::vector<QPDFObjectHandle> order;
    for (Run& run : runs)
        order.insert(order.end(), run.pages.begin(), run.pages.end());
    auto first = std::find_if(order.begin(), order.end(),
                              [&](QPDFObjectHandle& p) { return p.getObjectID() == firstPage; });
    if (first != order.end()) std::rotate(order.begin(), first, first + 1);

    // The new tree.
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (QPDFObjectHandle& page : order) {
        for (auto& [key, value] : inherited[pageIndex.at(page.getObjGen())])
            page.replaceKey(key, value);
        page.replaceKey("/Parent", root);
        kids.appendItem(page);
    }
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    root.replaceKey("/Kids", kids);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(order.size())));
    pdf.getRoot().replaceKey("/Pages", root);
    pdf.updateAllPagesCache();

    // Recorded as a warning: the document was repaired, and its save flags say so.
    pdf.warn(qpdf_e_damaged_pdf, "", 0,
             "the page tree is missing or unusable; rebuilt from " + std::to_string(order.size()) +
                 " page objects");
    return order.size();
}

} // namespace qzk
