// The structure library object ("QZS" extension) and the filter list.
#include <cmath>

#include "standalone/cos/CosInternal.h"

#include <qpdf/QUtil.hh>

#include "platform/bstr.h"
#include "platform/limits.h"

namespace qzs
{
namespace
{

// The factory behind the interfaces: it turns names into atoms and back, and makes new PDF objects
// for a document the caller passes in. It holds no data of its own, so one instance can serve all
// callers. The object makers share a pattern: check the out pointer, null it so that a failure
// leaves no stale pointer, build a qpdf handle, then let Make file it with the document and hand
// out the wrapper. NewStream goes to the document itself, and NewFilterList needs no document.
class CosLibrary : public cCoClassUnknownT<CosLibrary, IQZS_Library>
{
public:
    // The name comes without its slash, as NameBytes and KeyOf also treat atoms. The atom is
    // written last, so an empty or null name leaves the caller's variable as it was.
    HRESULT StrToAtom(const char* name, ATOM32* atom) override
    {
        return HostCall([&] {
            Require(name);
            Require(atom);
            if (!*name) throw HostError(E_INVALIDARG, "a PDF name cannot be empty");
            *atom = Atom(name);
        });
    }
    // The BSTR passes to the caller, who frees it. Since the result is nulled first, an atom that
    // AtomName rejects leaves null there.
    HRESULT AtomToStr(ATOM32 atom, BSTR* text) override
    {
        return HostCall([&] {
            Require(text);
            *text = nullptr;
            *text = qz::AllocBstr(qz::Utf8ToUtf16(AtomName(atom)));
        });
    }
    // Nonzero flags make the dictionary an indirect object with its own number; with 0 it is
    // direct and belongs nowhere until it is stored in a container.
    HRESULT NewDictionary(IQZS_Document* doc, int flags, IQZS_Object** dict) override
    {
        return HostCall([&] {
            Require(dict);
            *dict = nullptr;
            Make(doc, QPDFObjectHandle::newDictionary(), flags != 0, dict);
        });
    }
    // The array starts empty whatever capacity says; the insert methods of CosObject grow it. The
    // flags work as in NewDictionary.
    HRESULT NewArray(int capacity, IQZS_Document* doc, int flags, IQZS_Object** array) override
    {
        return HostCall([&] {
            Require(array);
            *array = nullptr;
            Make(doc, QPDFObjectHandle::newArray(), flags != 0, array);
        });
    }
    // There is no choice between direct and indirect here, because a PDF stream has to be an
    // indirect object; newStream already numbers it.
    HRESULT NewStream(IQZS_Document* doc, IQZS_Object** stream) override
    {
        return HostCall([&] {
            Require(stream);
            *stream = nullptr;
            CosDocument* d = AsCosDocument(doc);
            // With (empty) data from the start, so the stream can be written even when the
            // caller never sets any.
            Hand(d->WrapHandle(d->Pdf().newStream(std::string())), stream);
            // The document gained an object, so cached key lists have to be seen as out of date.
            d->NoteChanged();
        });
    }
    // The string is made direct whatever flags says, so creating it does not alter the document or
    // move the epoch. Null text gives an empty string.
    HRESULT NewString(LPCOLESTR text, IQZS_Document* doc, int flags, IQZS_Object** string) override
    {
        return HostCall([&] {
            Require(string);
            *string = nullptr;
            Make(doc, MakeTextString(text), false, string);
        });
    }
    // KeyOf throws for 0 or an unknown atom before an object is made, and supplies the slash that
    // newName expects.
    HRESULT NewName(ATOM32 name, IQZS_Document* doc, IQZS_Object** object) override
    {
        return HostCall([&] {
            Require(object);
            *object = nullptr;
            Make(doc, QPDFObjectHandle::newName(KeyOf(name)), false, object);
        });
    }
    HRESULT NewInteger(std::int64_t value, IQZS_Document* doc, IQZS_Object** object) override
    {
        return HostCall([&] {
            Require(object);
            *object = nullptr;
            // The cast matters where int64_t is long: qpdf takes long long, a distinct type even
            // at equal width.
            Make(doc, QPDFObjectHandle::newInteger(static_cast<long long>(value)), false, object);
        });
    }
    HRESULT NewReal(double value, int precision, IQZS_Document* doc, IQZS_Object** object) override
    {
        return HostCall([&] {
            Require(object);
            *object = nullptr;
            Make(doc, MakeReal(value, precision), false, object);
        });
    }
    HRESULT NewFilterList(IQZS_FilterList** list) override
    {
        return HostCall([&] {
            Require(list);
            *list = nullptr;
            Hand(MakeCom<CosFilterList, IQZS_FilterList>(), list);
        });
    }

private:
    // Wraps h for doc and passes the reference to the caller. A direct object needs the document
    // too, as its wrapper is cached there and keeps the document alive.
    static void Make(IQZS_Document* doc, QPDFObjectHandle h, bool indirect, IQZS_Object** out)
    {
        // Done first, so a foreign document throws before the object is added to a file.
        CosDocument* d = AsCosDocument(doc);
        if (indirect) {
            // This adds the object to the QPDF at once, even if nothing refers to it yet, hence
            // the note that follows. A direct object changes the document later, when a setter
            // stores it.
            h = d->Pdf().makeIndirectObject(h);
            d->NoteChanged();
        }
        Hand(d->WrapHandle(h), out);
    }
};

} // namespace

// The static is built on the first call, which C++ makes thread-safe, and its own reference keeps
// the library alive between callers.
ComPtr<IQZS_Library> StructureLibrary()
{
    static ComPtr<IQZS_Library> library = MakeCom<CosLibrary, IQZS_Library>();
    return library;
}

// Entries keep the order of the calls. They are checked completely before the push, so a failed
// call leaves the list unchanged.
HRESULT CosFilterList::Add(ATOM32 filter, IQZS_Object* decodeParms)
{
    return HostCall([&] {
        AtomName(filter); // rejects 0 and unknown atoms
        Entry e{filter, {}};
        if (decodeParms) {
            QPDFObjectHandle p = Unwrap(decodeParms);
            if (!p.isDictionary() && !p.isNull())
                throw HostError(E_INVALIDARG, "decode parameters must be a dictionary");
            // A null object counts as no parameters, like a null pointer: parms stays
            // uninitialized.
            if (p.isDictionary()) e.parms = p;
        }
        entries_.push_back(e);
    });
}

HRESULT CosFilterList::GetCount(int* count)
{
    return HostCall([&] {
        Require(count);
        *count = int(entries_.size());
    });
}

// ----------------------------------------------------------------------------- helpers
std::string KeyOfText(const char* name)
{
    Require(name);
    if (!*name) throw HostError(E_INVALIDARG, "a PDF name cannot be empty");
    return std::string("/") + name;
}

QPDFObjectHandle MakeReal(double value, int precision)
{
    if (!std::isfinite(value))
        throw HostError(E_INVALIDARG, "a PDF number cannot be NaN or infinite");
    // qpdf writes fixed notation (never an exponent, which PDF does not accept); 0 decimals
    // asks for its default of six.
    if (precision < 0 || precision > 15) precision = 0;
    // The last argument trims trailing zeros: 1.5 at precision 3 is written as 1.5, not 1.500.
    return QPDFObjectHandle::newReal(value, precision, true);
}

// Null text is taken as empty. qpdf picks PDFDocEncoding when the text fits it and UTF-16
// otherwise.
QPDFObjectHandle MakeTextString(LPCOLESTR text)
{
    std::u16string_view t = text ? std::u16string_view(text) : std::u16string_view();
    return QPDFObjectHandle::newUnicodeString(qz::Utf16ToUtf8(t));
}

// Identity, not equality: two integers 5 made separately are different objects. Uninitialized
// handles match nothing, not even each other.
bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b)
{
    if (!a.isInitialized() || !b.isInitialized()) return false;
    // Indirect objects are compared by number, generation and owning QPDF, as object 7 of one file
    // has nothing to do with object 7 of another.
    if (a.isIndirect() || b.isIndirect())
        return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen() &&
               a.getOwningQPDF() == b.getOwningQPDF();
    return a.getObjectPtr() == b.getObjectPtr();
}

QPDFObjectHandle DeepCopyDirect(QPDFObjectHandle h, int depth)
{
    if (depth > qz::limits::kMaxDirectObjectNesting)
        throw HostError(E_FAIL, "objects nest too deeply to copy");
    // Tested before the container types, because isArray and isDictionary look through a
    // reference. Stopping here also keeps the copy out of reference cycles, such as a page and its
    // parent.
    if (!h.isInitialized() || h.isIndirect() || h.isStream()) return h;
    if (h.isArray()) {
        auto out = QPDFObjectHandle::newArray();
        for (auto& item : h.getArrayAsVector())
            out.appendItem(DeepCopyDirect(item, depth + 1));
        return out;
    }
    if (h.isDictionary()) {
        auto out = QPDFObjectHandle::newDictionary();
        for (auto& key : h.getKeys())
            out.replaceKey(key, DeepCopyDirect(h.getKey(key), depth + 1));
        return out;
    }
    // Scalars get a new object too, so the copy has an identity of its own for SameObject.
    return h.shallowCopy();
}

// Depth 0 is the pair the caller asked about: there an indirect dictionary may equal another one
// by content. Deeper down references are compared by identity, which also ends cycles.
bool EqualObjects(QPDFObjectHandle a, QPDFObjectHandle b, int depth)
{
    if (depth > qz::limits::kMaxDirectObjectNesting)
        throw HostError(E_FAIL, "objects nest too deeply to compare");
    if (SameObject(a, b)) return true;
    // Below the top level an indirect value is equal only to itself.
    if (depth > 0 && (a.isIndirect() || b.isIndirect())) return false;
    auto ta = a.getTypeCode(), tb = b.getTypeCode();
    // Before the type check, so that integer 1 equals real 1.0.
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared as integers, since doubles would merge large ones:
        // 9007199254740993 and 9007199254740992 become the same double.
        if (a.isInteger() && b.isInteger()) return a.getIntValue() == b.getIntValue();
        return a.getNumericValue() == b.getNumericValue();
    }
    if (ta != tb) return false;
    switch (ta) {
    case ::ot_null:
        return true;
    case ::ot_boolean:
        return a.getBoolValue() == b.getBoolValue();
    case ::ot_name:
        return a.getName() == b.getName();
    case ::ot_string:
        return a.getStringValue() == b.getStringValue();
    case ::ot_array: {
        int n = a.getArrayNItems();
        if (n != b.getArrayNItems()) return false;
        for (int i = 0; i < n; ++i)
            if (!EqualObjects(a.getArrayItem(i), b.getArrayItem(i), depth + 1)) return false;
        return true;
    }
    case ::ot_dictionary: {
        auto ka = a.getKeys();
        // The key sets are compared first, so the loop can look up each key of a in b.
        if (ka != b.getKeys()) return false;
        for (auto& k : ka)
            if (!EqualObjects(a.getKey(k), b.getKey(k), depth + 1)) return false;
        return true;
    }
    default:
        return false; // streams: only the same object (checked above)
    }
}

} // namespace qzs
