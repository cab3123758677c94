#include "graphics/PDFA_ResourceConvertor.h"

#include <memory>
#include <set>

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "graphics/PDFA_ExtendedGraphicsStateConverter.h"
#include "platform/limits.h"

namespace
{

// Identities of objects, each held so that its identity stays its own while it is in the set.
class IdentitySet
{
public:
    // True when object was not in the set; it is then added.
    bool Insert(IQZS_Object* object)
    {
        ComPtr<IUnknown> identity = ComPtr<IUnknown>::FromUnknown(object);
        if (!identity) _com_issue_error(E_NOINTERFACE);
        if (!ids_.insert(identity.get()).second) return false;
        held_.push_back(std::move(identity));
        return true;
    }

private:
    std::set<IUnknown*> ids_;
    std::vector<ComPtr<IUnknown>> held_;
};

// The resources a page uses: its own "Resources", else those of its nearest ancestor that has
// them.  The chain is followed while its nodes are new and within the page-tree depth limit.
CosObj PageResources(IQZS_Object* pageDict)
{
    IdentitySet visited;
    CosObj node(pageDict);
    for (int depth = 0; node.HasDictionary() && depth <= qz::limits::kMaxPageTreeDepth; ++depth) {
        if (!visited.Insert(node.get())) break;
        if (CosObj resources = node.Key(PdfNameAtom("Resources"))) return resources;
        node = node.Key(PdfNameAtom("Parent"));
    }
    return nullptr;
}

} // namespace

void PDFA_ResourceConvertor::Init()
{
    pageNumber_ = -1;
    AddConverter(std::make_unique<PDFA_ExtendedGraphicsStateConverter>(GetContext(), 401));
}

std::vector<ComPtr<IQZS_Object>> PDFA_ResourceConvertor::CollectResources(IQZS_Object* resources)
{
    std::vector<ComPtr<IQZS_Object>> found;
    IdentitySet foundIds;
    IdentitySet searched;

    // One resource dictionary being searched: where the search stands in it.
    struct Frame {
        CosObj resources;
        int categoryCount = 0;
        int category = -1; // the entry being searched; -1 before the first
        CosObj items;      // that entry's value, when it is a dictionary
        int itemCount = 0;
        int item = 0; // the next item of the entry
    };
    std::vector<Frame> stack;
    const auto enter = [&](const CosObj& dict) {
        if (!dict.HasDictionary() || !searched.Insert(dict.get())) return;
        Frame frame;
        frame.resources = dict;
        frame.categoryCount = dict.Count();
        stack.push_back(std::move(frame));
    };
    enter(CosObj(resources));

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.item >= frame.itemCount) {
            // The next category that is a dictionary or a stream; the others (ProcSet) hold no
            // resource objects.
            if (++frame.category >= frame.categoryCount) {
                stack.pop_back();
                continue;
            }
            frame.items = frame.resources.Item(frame.category);
            frame.item = 0;
            frame.itemCount = frame.items.HasDictionary() ? frame.items.Count() : 0;
            continue;
        }
        const CosObj item = frame.items.Item(frame.item++);
        if (!item || !foundIds.Insert(item.get())) continue;
        found.push_back(item.ptr());
        // frame is not used after this: enter may move the stack.
        enter(item.KeyIfDict(PdfNameAtom("Resources")));
    }
    return found;
}

bool PDFA_ResourceConvertor::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(object);
    if (!page) return false;
    LONG number = -1;
    CheckHr(page->GetNumber(&number));
    pageNumber_ = number;

    ComPtr<IQZS_Object> pageDict;
    CheckHr(page->GetDictionary(pageDict.put()));
    bool result = true;
    if (pageDict) {
        const CosObj resources = PageResources(pageDict.get());
        for (const ComPtr<IQZS_Object>& item : CollectResources(resources.get()))
            result = ConvertChildren(item.get()) && result;
    }
    return Finish() && result;
}
