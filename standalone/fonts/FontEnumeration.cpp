/*
 * Walks the resource dictionaries of a page range and hands each font it meets to a callback. One
 * Walker serves the whole call: for each page EnumDocumentFonts clears its set of visited objects,
 * then runs the page's resources and after them its annotations. False from a Walker method means
 * stop, and it passes up through every level of the recursion to the page loop. The failure field
 * then tells a requested stop from a callback error.
 */
#include "standalone/fonts/FontEnumeration.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/doc/CoreDocument.h"

namespace qzfonts
{
namespace
{

class Walker
{
public:
    Walker(qzk::DocState& state, IQZK_Document* document, IQZK_FontEnumCallback* callback)
        : state_(state), document_(document), callback_(callback)
    {
    }

    // False once the callback asked to stop.
    bool Resources(QPDFObjectHandle resources, int depth)
    {
        // Missing resources or too deep a nesting only end this branch; the result is true so that
        // the walk goes on elsewhere.
        if (!resources.isDictionary() || depth > qz::limits::kMaxContentNesting) return true;
        QPDFObjectHandle fonts = resources.getKey("/Font");
        if (fonts.isDictionary()) {
            for (const std::string& key : fonts.getKeys()) {
                QPDFObjectHandle font = fonts.getKey(key);
                // Enter marks the object before it is reported, so when /F1 and /F2 name the same
                // indirect font, only the first leads to a callback.
                if (!font.isDictionary() || !Enter(font)) continue;
                if (!Font(font)) return false;
                // Glyph procedures of a Type 3 font can draw with other fonts, so its own
                // resources are walked too, even when Font passed the dictionary over.
                if (font.getKey("/Subtype").isNameAndEquals("/Type3") &&
                    !Resources(font.getKey("/Resources"), depth + 1))
                    return false;
            }
        }
        for (const char* category : {"/XObject", "/Pattern"}) {
            QPDFObjectHandle group = resources.getKey(category);
            if (!group.isDictionary()) continue;
            for (const std::string& key : group.getKeys()) {
                QPDFObjectHandle item = group.getKey(key);
                // The visited set also breaks cycles, such as a form whose resources name the form
                // itself.
                if (!item.isStream() || !Enter(item)) continue;
                QPDFObjectHandle dict = item.getDict();
                const bool form = dict.getKey("/Subtype").isNameAndEquals("/Form");
                const bool tiling = dict.getKey("/PatternType").isInteger() &&
                                    dict.getKey("/PatternType").getIntValue() == 1;
                if ((form || tiling) && !Resources(dict.getKey("/Resources"), depth + 1))
                    return false;
            }
        }
        return true;
    }

    bool Annotations(QPDFObjectHandle page)
    {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) return true;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (!annot.isDictionary()) continue;
            QPDFObjectHandle ap = annot.getKey("/AP");
            if (!ap.isDictionary()) continue;
            for (const std::string& kind : ap.getKeys()) {
                QPDFObjectHandle v = ap.getKey(kind);
                std::vector<QPDFObjectHandle> streams;
                // An appearance entry is either one stream or a dictionary of streams by state,
                // such as /On and /Off. Every state is walked, not just the one currently shown.
                if (v.isStream()) {
                    streams.push_back(v);
                } else if (v.isDictionary()) {
                    for (const std::string& state : v.getKeys())
                        if (v.getKey(state).isStream()) streams.push_back(v.getKey(state));
                }
                // Depth 1 counts the appearance as a form drawn by the page. One already reached
                // through the page's resources is not walked again.
                for (QPDFObjectHandle s : streams)
                    if (Enter(s) && !Resources(s.getDict().getKey("/Resources"), 1)) return false;
            }
        }
        return true;
    }

    // Must run before each page, or a font shared by two pages would be reported for the first
    // only.
    void NewPage() { seen_.clear(); }
    HRESULT failure = S_OK;

private:
    // Indirect objects are visited once per page; direct ones every time they are met.
    bool Enter(QPDFObjectHandle h) { return !h.isIndirect() || seen_.insert(h.getObjGen()).second; }

    bool Font(QPDFObjectHandle dict)
    {
        ComPtr<IQZS_Object> object = state_.Wrap(dict);
        ComPtr<IQZK_Font> font;
        // A dictionary the content model does not take as a font is passed over.
        if (FAILED(document_->GetFontByObject(object.get(), font.put())) || !font) return true;
        // Preset so that a callback which leaves it untouched lets the enumeration continue.
        VARIANT_BOOL stop = VARIANT_FALSE;
        const HRESULT hr = callback_->OnFont(font.get(), &stop);
        // Checked before the stop flag, so a failing callback's error is kept whatever it put in
        // stop.
        if (FAILED(hr)) {
            failure = hr;
            return false;
        }
        return !stop;
    }

    qzk::DocState& state_;
    // Plain pointers without a reference of their own; the Walker lives only within one
    // EnumDocumentFonts call.
    IQZK_Document* document_;
    IQZK_FontEnumCallback* callback_;
    std::set<QPDFObjGen> seen_;
};

} // namespace

HRESULT EnumDocumentFonts(IQZK_Document* document, IQZK_FontEnumCallback* callback, LONG first,
                          LONG last, LONG)
{
    return qzhost::HostCall([&] {
        if (!callback) return E_POINTER;
        qzk::DocState* state = qzk::StateOf(document);
        std::vector<QPDFObjectHandle> pages = state->Pdf().getAllPages();
        if (first < 0) first = 0;
        // With 5 pages, a range of -1 to 9 becomes 0 to 4. An empty document makes last -1, so the
        // loop does not run.
        if (last >= LONG(pages.size())) last = LONG(pages.size()) - 1;
        Walker walker(*state, document, callback);
        for (LONG i = first; i <= last; ++i) {
            walker.NewPage();
            QPDFPageObjectHelper page(pages[std::size_t(i)]);
            // Looks the resources up through the page's ancestors when the page has none; false
            // keeps qpdf from copying shared ones into the page, so enumerating does not alter the
            // document.
            if (!walker.Resources(page.getAttribute("/Resources", false), 0) ||
                !walker.Annotations(pages[std::size_t(i)]))
                break;
        }
        return walker.failure;
    });
}

} // namespace qzfonts
