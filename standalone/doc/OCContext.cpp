// Optional-content contexts: group states over the documents' default configurations.
#include <map>
#include <mutex>
#include <utility>

#include "standalone/doc/DocObjects.h"
#include "standalone/doc/OCContext.h"

namespace qzk
{
namespace
{

// Membership expressions nest; real ones are two or three levels deep.  Deeper is a loop.
constexpr int kMaxVisibilityExpressionDepth = 32;

// A missing or non-name /Type gives false, so such a dictionary passes for neither a group nor a
// membership.
bool IsType(QPDFObjectHandle d, const char* type)
{
    if (!d.isDictionary()) return false;
    QPDFObjectHandle t = d.getKey("/Type");
    return t.isName() && t.getName() == type;
}

// Matches by object and generation number, not by content, so a direct dictionary in the array
// never matches. The numbers mean something only within one document: array and og must come from
// the same one.
bool InArray(QPDFObjectHandle array, const QPDFObjGen& og)
{
    if (!array.isArray()) return false;
    for (auto& item : array.aitems())
        if (item.isIndirect() && item.getObjGen() == og) return true;
    return false;
}

} // namespace

bool DefaultGroupState(QPDFObjectHandle group)
{
    // The configuration lists groups by reference, so a direct dictionary cannot be looked up
    // there and counts as visible.
    QPDF* pdf = group.isIndirect() ? group.getOwningQPDF() : nullptr;
    if (!pdf) return true;
    QPDFObjectHandle d = pdf->getRoot().getKey("/OCProperties").getKey("/D");
    if (!d.isDictionary()) return true;
    const QPDFObjGen og = group.getObjGen();
    QPDFObjectHandle base = d.getKey("/BaseState");
    // Only /OFF starts groups hidden; a missing or different /BaseState counts as on. With base
    // /OFF, group 12 0 is on only if /ON lists it. With base on, only /OFF is read, so a group in
    // both arrays is off.
    bool on = !(base.isName() && base.getName() == "/OFF");
    // /ON and /OFF name the exceptions to the base state.
    if (on) {
        if (InArray(d.getKey("/OFF"), og)) on = false;
    } else if (InArray(d.getKey("/ON"), og)) {
        on = true;
    }
    return on;
}

namespace
{

// Answers visibility from states set by SetVisible, falling back to the owning document's default
// configuration. Setting a state changes this context alone, never the PDF.
class OCContext final : public cCoClassUnknownT<OCContext, IQZK_OCContext>
{
public:
    HRESULT IsVisible(IQZK_Document*, IQZS_Object* oc, LONG* visible) override
    {
        return HostCall([&] {
            if (!visible) return E_POINTER;
            *visible = Visible(Unwrapped(oc), 0) ? 1 : 0;
            return S_OK;
        });
    }
    // Takes any dictionary as a group without checking /Type, whereas IsVisible reports an untyped
    // one as visible.
    HRESULT IsOCGroupVisible(IQZS_Object* group, LONG* visible) override
    {
        return HostCall([&] {
            if (!visible) return E_POINTER;
            QPDFObjectHandle g = Unwrapped(group);
            if (!g.isDictionary())
                throw HostError(E_INVALIDARG, "an optional-content group is a dictionary");
            *visible = GroupOn(g) ? 1 : 0;
            return S_OK;
        });
    }
    HRESULT IsOCMembershipVisible(IQZS_Object* membership, LONG* visible) override
    {
        return HostCall([&] {
            if (!visible) return E_POINTER;
            QPDFObjectHandle m = Unwrapped(membership);
            if (!m.isDictionary())
                throw HostError(E_INVALIDARG, "a membership dictionary is a dictionary");
            *visible = MembershipOn(m, 0) ? 1 : 0;
            return S_OK;
        });
    }
    HRESULT SetVisible(IQZK_Document*, IQZS_Object* group, LONG state) override
    {
        return HostCall([&] {
            QPDFObjectHandle g = Unwrapped(group);
            // States are stored under the object number, so a direct dictionary has no key of its
            // own to be found by later.
            if (!g.isDictionary() || !g.isIndirect())
                throw HostError(E_INVALIDARG,
                                "an optional-content group is an indirect dictionary");
            std::lock_guard lk(m_);
            states_[{g.getOwningQPDF(), g.getObjGen()}] = state != 0;
        });
    }
    HRESULT Clone(IQZK_OCContext** copy) override
    {
        return HostCall([&] {
            if (!copy) return E_POINTER;
            auto* c = new OCContext;
            // Holds the new context while the map is copied, so an exception there releases it;
            // Detach then hands the reference to the caller.
            ComPtr<IQZK_OCContext> hold(c);
            {
                std::lock_guard lk(m_);
                // The states are copied, so later SetVisible calls on either context leave the
                // other alone; the callback objects are shared.
                c->states_ = states_;
                c->ci_ = ci_;
                c->annots_ = annots_;
            }
            *copy = hold.Detach();
            return S_OK;
        });
    }
    HRESULT SetCIVisibilityCallback(IQZK_CIVisibilityCallback* callback) override
    {
        std::lock_guard lk(m_);
        ci_ = callback;
        return S_OK;
    }
    HRESULT SetAnnotsVisibilityCallback(IQZK_AnnotsVisibilityCallback* callback) override
    {
        std::lock_guard lk(m_);
        annots_ = callback;
        return S_OK;
    }
    HRESULT GetCIVisibilityCallback(IQZK_CIVisibilityCallback** callback) override
    {
        if (!callback) return E_POINTER;
        std::lock_guard lk(m_);
        return ReturnObject(ci_, callback);
    }
    HRESULT GetAnnotsVisibilityCallback(IQZK_AnnotsVisibilityCallback** callback) override
    {
        if (!callback) return E_POINTER;
        std::lock_guard lk(m_);
        return ReturnObject(annots_, callback);
    }

private:
    // Takes m_ itself, and std::mutex is not recursive, so callers must not hold the lock.
    bool GroupOn(QPDFObjectHandle g)
    {
        if (g.isIndirect()) {
            std::lock_guard lk(m_);
            auto it = states_.find({g.getOwningQPDF(), g.getObjGen()});
            if (it != states_.end()) return it->second;
        }
        return DefaultGroupState(g);
    }

    bool Visible(QPDFObjectHandle oc, int depth)
    {
        if (IsType(oc, "/OCG")) return GroupOn(oc);
        if (IsType(oc, "/OCMD")) return MembershipOn(oc, depth);
        return true;
    }

    // An OCMD: /VE when present, else the /P policy over /OCGs (AnyOn by default).
    bool MembershipOn(QPDFObjectHandle m, int depth)
    {
        // An array in /VE decides alone; /OCGs and /P are then not read.
        QPDFObjectHandle ve = m.getKey("/VE");
        if (ve.isArray()) return Expression(ve, depth + 1);
        QPDFObjectHandle ocgs = m.getKey("/OCGs");
        std::vector<bool> states;
        if (ocgs.isDictionary())
            states.push_back(GroupOn(ocgs));
        else if (ocgs.isArray())
            for (auto& g : ocgs.aitems())
                if (g.isDictionary()) states.push_back(GroupOn(g));
        if (states.empty()) return true; // no groups: the membership does not hide anything
        QPDFObjectHandle p = m.getKey("/P");
        const std::string policy = p.isName() ? p.getName() : "/AnyOn";
        // For states on, off, on there are two on and one off: /AnyOn and /AnyOff show the
        // content, /AllOn and /AllOff hide it.
        auto count = [&](bool v) {
            int n = 0;
            for (bool s : states)
                n += (s == v);
            return n;
        };
        if (policy == "/AllOn") return count(false) == 0;
        if (policy == "/AnyOff") return count(false) > 0;
        if (policy == "/AllOff") return count(true) == 0;
        // An unknown policy name is treated as /AnyOn too.
        return count(true) > 0;
    }

    bool Expression(QPDFObjectHandle e, int depth)
    {
        // An array can reach itself through an indirect reference, which would recurse without
        // end. The outermost expression has depth 1, so 32 levels pass and the 33rd throws.
        if (depth > kMaxVisibilityExpressionDepth)
            throw HostError(E_BAD_PDF, "the visibility expression nests too deep (a loop?)");
        if (e.isDictionary()) return GroupOn(e);
        // A malformed expression counts as visible, but an enclosing /Not turns that into hidden.
        if (!e.isArray() || e.getArrayNItems() < 1 || !e.getArrayItem(0).isName()) return true;
        const std::string op = e.getArrayItem(0).getName();
        const int n = e.getArrayNItems();
        // Operands after the first are ignored.
        if (op == "/Not") return n >= 2 ? !Expression(e.getArrayItem(1), depth + 1) : true;
        if (op == "/And") {
            // Stops at the first hidden operand, so later ones are not evaluated or checked for
            // depth.
            for (int i = 1; i < n; ++i)
                if (!Expression(e.getArrayItem(i), depth + 1)) return false;
            return true;
        }
        if (op == "/Or") {
            for (int i = 1; i < n; ++i)
                if (Expression(e.getArrayItem(i), depth + 1)) return true;
            // Reached when no operand was on: false if there were operands, true for a bare [/Or].
            return n < 2;
        }
        return true;
    }

    std::mutex m_;
    // The document is part of the key because object numbers repeat between files: 5 0 in two PDFs
    // names two groups.
    std::map<std::pair<QPDF*, QPDFObjGen>, bool> states_;
    ComPtr<IQZK_CIVisibilityCallback> ci_;
    ComPtr<IQZK_AnnotsVisibilityCallback> annots_;
};

} // namespace

// A new context holds no states, so it gives the documents' defaults until SetVisible is called.
ComPtr<IQZK_OCContext> NewOCContext()
{
    return MakeCom<OCContext, IQZK_OCContext>();
}

} // namespace qzk
