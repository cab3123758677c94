// IQZS_Object over a qpdf object handle: typed access, dictionaries and arrays.  Stream data
// methods live in CosStreamData.cpp, StreamDecoder.cpp and StreamWriter.cpp.
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/bstr.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/cos/StreamFilters.h"

namespace qzs
{
namespace
{

// Maps qpdf's type codes to the interface's own. Uninitialized handles and codes without a
// counterpart read as QZS_NULL, so the caller gets a valid type rather than an error.
int TypeCode(QPDFObjectHandle h)
{
    if (!h.isInitialized()) return QZS_NULL;
    switch (h.getTypeCode()) {
    case ::ot_integer:
        return QZS_INTEGER;
    case ::ot_real:
        return QZS_REAL;
    case ::ot_boolean:
        return QZS_BOOLEAN;
    case ::ot_name:
        return QZS_NAME;
    case ::ot_string:
        return QZS_STRING;
    case ::ot_dictionary:
        return QZS_DICTIONARY;
    case ::ot_array:
        return QZS_ARRAY;
    case ::ot_stream:
        return QZS_STREAM;
    default:
        return QZS_NULL;
    }
}

// The attribute lets callers such as Dict end on this call without a return value. The text
// completes the message: "an array" gives "the object is not an array".
[[noreturn]] void WrongType(const char* wanted)
{
    throw HostError(E_INVALIDARG, std::string("the object is not ") + wanted);
}

// Serves both steps of the usual two-call pattern: with a null buffer it reports just the length,
// otherwise it copies what fits. No terminator is added.
void CopyBytes(const std::string& bytes, BYTE* buffer, int size, int* length)
{
    Require(length);
    if (buffer) {
        if (size < 0) throw HostError(E_INVALIDARG, "negative buffer size");
        // The copy is cut to the buffer while length still reports the full size: 5 bytes into a
        // buffer of 3 copies 3 and returns 5, which tells the caller that data was left out.
        std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t(size)));
    }
    *length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
}

void PutText(const std::string& utf8, BSTR* out)
{
    Require(out);
    *out = nullptr;
    *out = qz::AllocBstr(qz::Utf8ToUtf16(utf8));
}

// A value that may be stored (null values count as missing, as PDF reads them).
bool Present(QPDFObjectHandle h)
{
    return h.isInitialized() && !h.isNull();
}

} // namespace

// The count starts at 0, so whoever creates a wrapper must take the first reference with AddRef;
// TryAddRef would refuse it.
CosObject::CosObject(CosDocument* doc, QPDFObjectHandle h) : doc_(doc), h_(std::move(h)) {}

// A null pointer also fails the cast and gives E_INVALIDARG; callers that want E_POINTER for null
// call Require first.
CosObject* AsCosObject(IQZS_Object* object)
{
    auto* o = dynamic_cast<CosObject*>(object);
    if (!o) throw HostError(E_INVALIDARG, "the object does not belong to this structure library");
    return o;
}

// Answers for IUnknown and IQZS_Object with the same pointer, as COM identity demands. For other
// interfaces the result is null and no reference is taken.
HRESULT CosObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == qz::iid_of<IUnknown>() || riid == qz::iid_of<IQZS_Object>()) {
        *ppv = static_cast<IQZS_Object*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CosObject::AddRef()
{
    return ULONG(++refs_);
}

// A plain increment could bring back a wrapper whose last Release is already running, and the
// caller would then hold a deleted object.
bool CosObject::TryAddRef() noexcept
{
    long c = refs_.load();
    while (c > 0)
        if (refs_.compare_exchange_weak(c, c + 1)) return true;
    return false;
}

ULONG CosObject::Release()
{
    // The decremented value is kept in a local, because members must not be touched after the
    // delete.
    long n = --refs_;
    if (n == 0) {
        // Out of the cache first, so a concurrent lookup makes a new wrapper instead of
        // reviving this one; the document stays alive until doc_ is released with us.
        doc_->Forget(this);
        delete this;
    }
    return ULONG(n);
}

// For a stream the returned handle shares the stream's dictionary, so edits made through it reach
// the stream itself. Scalars and arrays end in WrongType.
QPDFObjectHandle CosObject::Dict() const
{
    if (h_.isDictionary()) return h_;
    if (h_.isStream()) return h_.getDict();
    WrongType("a dictionary");
}

// A missing key comes back as a null object, not as an error; the callers test it with Present or
// by its type.
QPDFObjectHandle CosObject::Entry(const std::string& key) const
{
    QPDFObjectHandle d = Dict();
    // Settled just for this key, so that reading other entries of a stream does not trigger the
    // work.
    if (h_.isStream() && key == "/Length") SettleLazyLength(h_);
    return d.getKey(key);
}

// Callers that run this check first can then use h_ directly as an array.
QPDFObjectHandle CosObject::Array() const
{
    if (!h_.isArray()) WrongType("an array");
    return h_;
}

// Index-based calls depend on this order. With keys /A and /C, adding /B moves /C from index 1 to
// 2, so a caller that edits during a walk has to expect shifted indexes.
CosObject::KeyList CosObject::Keys()
{
    // The list is kept while the host-call epoch stands: every edit moves it, those made through
    // these interfaces and those the rest of the stand-in makes directly through qpdf inside its
    // host calls.  While any host call runs the keys are listed afresh each time.  Running is
    // read before the epoch (see HostCall).
    const long running = qzhost::HostCallsRunning();
    const std::uint64_t epoch = qzhost::HostEpoch();
    {
        // A list was made only for a dictionary or a stream, and the object's type stands with
        // the epoch like its keys.
        std::lock_guard lock(keysMutex_);
        // All three conditions are needed: a list exists, no tracked host call is running that
        // might edit through qpdf, and no edit was noted since the listing.
        if (keys_ && running == 0 && keysEpoch_ == epoch) return keys_;
    }
    QPDFObjectHandle d = Dict();
    // Must come before getKeys, so that the listing sees the dictionary with its /Length settled.
    if (h_.isStream()) SettleLazyLength(h_);
    std::lock_guard lock(keysMutex_);
    auto keys = d.getKeys();
    // A new vector replaces the old one instead of changing it, so a thread that still holds the
    // earlier KeyList can go on reading it.
    keys_ = std::make_shared<const std::vector<std::string>>(keys.begin(), keys.end());
    // This is the epoch read before the listing. If an edit slips in between, the stored value is
    // already old and the next call lists again.
    keysEpoch_ = epoch;
    return keys_;
}

// Edits call this before they touch the container, so a refused value leaves it unchanged.
QPDFObjectHandle CosObject::ValueOf(IQZS_Object* value) const
{
    Require(value);
    CosObject* o = AsCosObject(value);
    // The QPDFs are compared, not the document wrappers. A reference is just a number within its
    // own file, so it would point to some other object here; direct values carry no such number
    // and pass.
    if (o->Handle().isIndirect() && o->Doc()->SharedPdf() != doc_->SharedPdf())
        throw HostError(E_INVALIDARG, "the value belongs to another document");
    // A direct container inside itself could never be written.
    if (!o->Handle().isIndirect() && SameObject(o->Handle(), h_))
        throw HostError(E_INVALIDARG, "an object cannot be stored inside itself");
    return o->Handle();
}

// Inserting at n is allowed and means append: for an array of 3, the indexes 0 to 3 and -1 are
// valid, and -1 becomes 3.
int CosObject::InsertIndex(int index)
{
    int n = Array().getArrayNItems();
    if (index == -1) return n;
    if (index < 0 || index > n) throw HostError(E_INVALIDARG, "array index out of range");
    return index;
}

// ----------------------------------------------------------------------------- what it is
HRESULT CosObject::GetType(int* type)
{
    return UntrackedHostCall([&] {
        Require(type);
        *type = TypeCode(h_);
    });
}

HRESULT CosObject::IsIndirect(VARIANT_BOOL* indirect)
{
    return UntrackedHostCall([&] {
        Require(indirect);
        *indirect = ToVariantBool(h_.isIndirect());
    });
}

// Returns 0 for a direct object, which is unambiguous because PDF reserves object number 0.
HRESULT CosObject::GetObjectNumber(int* number)
{
    return UntrackedHostCall([&] {
        Require(number);
        *number = h_.isIndirect() ? h_.getObjectID() : 0;
    });
}

// The caller receives a counted reference of its own and must release it.
HRESULT CosObject::GetDocument(IQZS_Document** doc)
{
    return UntrackedHostCall([&] {
        Require(doc);
        *doc = nullptr;
        Hand(ComPtr<IQZS_Document>(doc_.get()), doc);
    });
}

// ----------------------------------------------------------------------------- scalars
HRESULT CosObject::GetInteger(std::int32_t* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        if (!h_.isNumber()) WrongType("a number");
        long long v =
            h_.isInteger() ? h_.getIntValue() : static_cast<long long>(h_.getNumericValue());
        // Out-of-range values are an error here, while GetIntegerOf and GetItemInteger answer with
        // the caller's default.
        if (v < INT32_MIN || v > INT32_MAX)
            throw HostError(E_INVALIDARG, "the integer does not fit 32 bits");
        *value = static_cast<std::int32_t>(v);
    });
}

HRESULT CosObject::GetInteger64(std::int64_t* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        // Integers take their own path, as a detour through double would lose digits above 2 to
        // the 53rd.
        if (h_.isInteger())
            *value = h_.getIntValue();
        else if (h_.isReal()) {
            double d = h_.getNumericValue();
            // Written as a negation so that NaN fails as well. The bounds lie just inside the
            // int64 range of about 9.22e18, which keeps the cast defined.
            if (!(d > -9.2e18 && d < 9.2e18))
                throw HostError(E_INVALIDARG, "the real is out of range");
            *value = static_cast<std::int64_t>(d);
        } else
            WrongType("a number");
    });
}

// Integers are accepted too and widen to double, so very large ones may be rounded.
HRESULT CosObject::GetReal(double* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        if (!h_.isNumber()) WrongType("a number");
        *value = h_.getNumericValue();
    });
}

// The atom stands for the name without its slash, so it can be passed back as a key to Get or Set.
HRESULT CosObject::GetAtom(int, ATOM32* atom)
{
    return UntrackedHostCall([&] {
        Require(atom);
        if (!h_.isName()) WrongType("a name");
        *atom = Atom(NameBytes(h_));
    });
}

// Strings are decoded from their PDF text encoding, while a name's bytes are taken as UTF-8.
// GetNameText is the stricter form that refuses strings.
HRESULT CosObject::GetText(BSTR* text)
{
    return UntrackedHostCall([&] {
        Require(text);
        *text = nullptr;
        if (h_.isString())
            PutText(h_.getUTF8Value(), text);
        else if (h_.isName())
            PutText(NameBytes(h_), text);
        else
            WrongType("a string or a name");
    });
}

HRESULT CosObject::GetNameText(BSTR* text)
{
    return UntrackedHostCall([&] {
        Require(text);
        *text = nullptr;
        if (!h_.isName()) WrongType("a name");
        PutText(NameBytes(h_), text);
    });
}

// Gives the string's bytes as stored, without text decoding, which suits binary strings. CopyBytes
// checks the length pointer and handles a null buffer.
HRESULT CosObject::GetBytes(BYTE* buffer, int size, int* length)
{
    return UntrackedHostCall([&] {
        if (!h_.isString()) WrongType("a string");
        CopyBytes(h_.getStringValue(), buffer, size, length);
    });
}

HRESULT CosObject::GetNameBytes(BYTE* buffer, int size, int* length)
{
    return UntrackedHostCall([&] {
        if (!h_.isName()) WrongType("a name");
        CopyBytes(NameBytes(h_), buffer, size, length);
    });
}

// ----------------------------------------------------------------------------- reading
HRESULT CosObject::Get(ATOM32 key, IQZS_Object** value)
{
    // The return type is spelled out because this call has two success codes, S_OK and S_FALSE.
    return UntrackedHostCall([&]() -> HRESULT {
        Require(value);
        *value = nullptr;
        QPDFObjectHandle v = Entry(KeyOf(key));
        if (!Present(v)) return S_FALSE;
        Hand(doc_->WrapHandle(v), value);
        return S_OK;
    });
}

HRESULT CosObject::GetByName(const char* name, IQZS_Object** value)
{
    return UntrackedHostCall([&]() -> HRESULT {
        Require(value);
        *value = nullptr;
        QPDFObjectHandle v = Entry(KeyOfText(name));
        if (!Present(v)) return S_FALSE;
        Hand(doc_->WrapHandle(v), value);
        return S_OK;
    });
}

// Arrays report their length; dictionaries and streams report the number of keys. Scalars fail
// inside Keys.
HRESULT CosObject::GetCount(int* count)
{
    return UntrackedHostCall([&] {
        Require(count);
        if (h_.isArray())
            *count = h_.getArrayNItems();
        else
            *count = int(Keys()->size());
    });
}

HRESULT CosObject::GetKeyAtom(int index, int, ATOM32* key)
{
    return UntrackedHostCall([&] {
        Require(key);
        *key = 0;
        // Held in a local so that the list outlives a new listing by another thread.
        auto keyList = Keys();
        const auto& keys = *keyList;
        if (index < 0 || std::size_t(index) >= keys.size())
            throw HostError(E_INVALIDARG, "dictionary index out of range");
        *key = Atom(std::string_view(keys[index]).substr(1));
    });
}

// The length is set to 0 first, so a bad index does not leave an old size for the caller to act
// on.
HRESULT CosObject::GetKeyBytes(int index, BYTE* buffer, int size, int* length)
{
    return UntrackedHostCall([&] {
        Require(length);
        *length = 0;
        auto keyList = Keys();
        const auto& keys = *keyList;
        if (index < 0 || std::size_t(index) >= keys.size())
            throw HostError(E_INVALIDARG, "dictionary index out of range");
        CopyBytes(keys[index].substr(1), buffer, size, length);
    });
}

// Array elements and dictionary values share this method. A null array element is still an element
// and gets a wrapper, while a dictionary value that reads as null gives S_FALSE.
HRESULT CosObject::GetItem(int index, IQZS_Object** value)
{
    return UntrackedHostCall([&]() -> HRESULT {
        Require(value);
        *value = nullptr;
        QPDFObjectHandle v;
        if (h_.isArray()) {
            if (index < 0 || index >= h_.getArrayNItems())
                throw HostError(E_INVALIDARG, "array index out of range");
            v = h_.getArrayItem(index);
        } else {
            auto keyList = Keys();
            const auto& keys = *keyList;
            if (index < 0 || std::size_t(index) >= keys.size())
                throw HostError(E_INVALIDARG, "dictionary index out of range");
            v = Dict().getKey(keys[index]);
            if (!Present(v)) return S_FALSE; // removed by an edit made behind our back
        }
        Hand(doc_->WrapHandle(v), value);
        return S_OK;
    });
}

// An index outside the array reads as QZS_NULL rather than failing, but a non-array still throws.
HRESULT CosObject::GetItemType(int index, int* type)
{
    return UntrackedHostCall([&] {
        Require(type);
        QPDFObjectHandle a = Array();
        *type =
            (index >= 0 && index < a.getArrayNItems()) ? TypeCode(a.getArrayItem(index)) : QZS_NULL;
    });
}

// Lenient by design of its default: a bad index or an element that is not a number gives def. The
// default is stored before the array check, so the caller has it even when the call fails.
HRESULT CosObject::GetItemReal(int index, double def, double* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        *value = def;
        QPDFObjectHandle a = Array();
        if (index >= 0 && index < a.getArrayNItems()) {
            QPDFObjectHandle v = a.getArrayItem(index);
            if (v.isNumber()) *value = v.getNumericValue();
        }
    });
}

HRESULT CosObject::GetItemInteger(int index, int def, int, int* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        *value = def;
        QPDFObjectHandle a = Array();
        if (index >= 0 && index < a.getArrayNItems()) {
            QPDFObjectHandle v = a.getArrayItem(index);
            // Stricter than GetInteger: a real such as 2.0 is not converted and gives def, as does
            // 3000000000, which exceeds an int.
            if (v.isInteger() && v.getIntValue() >= INT_MIN && v.getIntValue() <= INT_MAX)
                *value = int(v.getIntValue());
        }
    });
}

// The default covers a missing key and a value of another type. An invalid key atom is still an
// error, thrown by KeyOf.
HRESULT CosObject::GetNameOf(ATOM32 key, ATOM32 def, int, ATOM32* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        QPDFObjectHandle v = Entry(KeyOf(key));
        *value = v.isName() ? Atom(NameBytes(v)) : def;
    });
}

HRESULT CosObject::GetIntegerOf(ATOM32 key, int def, int* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        QPDFObjectHandle v = Entry(KeyOf(key));
        *value = (v.isInteger() && v.getIntValue() >= INT_MIN && v.getIntValue() <= INT_MAX)
                     ? int(v.getIntValue())
                     : def;
    });
}

// The caller gets a BSTR to free in each successful case; with a null def and no usable value it
// is an empty one.
HRESULT CosObject::GetTextOf(ATOM32 key, LPCOLESTR def, BSTR* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        *value = nullptr;
        QPDFObjectHandle v = Entry(KeyOf(key));
        if (v.isString())
            PutText(v.getUTF8Value(), value);
        else if (v.isName())
            PutText(NameBytes(v), value);
        else
            *value = qz::AllocBstr(def ? std::u16string_view(def) : std::u16string_view());
    });
}

HRESULT CosObject::GetBooleanOf(ATOM32 key, VARIANT_BOOL def, VARIANT_BOOL* value)
{
    return UntrackedHostCall([&] {
        Require(value);
        QPDFObjectHandle v = Entry(KeyOf(key));
        *value = v.isBool() ? ToVariantBool(v.getBoolValue()) : def;
    });
}

// The result is 0 for equal and 1 for different. It gives no order, so it cannot be used for
// sorting.
HRESULT CosObject::Compare(IQZS_Object* other, int* result)
{
    return UntrackedHostCall([&] {
        Require(result);
        Require(other);
        *result = EqualObjects(h_, AsCosObject(other)->Handle()) ? 0 : 1;
    });
}

// ----------------------------------------------------------------------------- dictionaries
HRESULT CosObject::Set(ATOM32 key, IQZS_Object* value, int)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        std::string k = KeyOf(key);
        d.replaceKey(k, ValueOf(value));
        Changed();
    });
}

HRESULT CosObject::SetByName(const char* name, IQZS_Object* value, int)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOfText(name), ValueOf(value));
        Changed();
    });
}

// Both atoms go through KeyOf, since the name stored as the value needs its slash as much as the
// key does.
HRESULT CosObject::SetName(ATOM32 key, ATOM32 value)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOf(key), QPDFObjectHandle::newName(KeyOf(value)));
        Changed();
    });
}

HRESULT CosObject::SetInteger(ATOM32 key, int value)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOf(key), QPDFObjectHandle::newInteger(value));
        Changed();
    });
}

HRESULT CosObject::SetReal(ATOM32 key, double value, int precision)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOf(key), MakeReal(value, precision));
        Changed();
    });
}

HRESULT CosObject::SetBoolean(ATOM32 key, VARIANT_BOOL value)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        // Tests against 0 rather than VARIANT_TRUE, so that both -1 and 1 count as true.
        d.replaceKey(KeyOf(key), QPDFObjectHandle::newBool(value != 0));
        Changed();
    });
}

HRESULT CosObject::SetBooleanByName(const char* name, VARIANT_BOOL value)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOfText(name), QPDFObjectHandle::newBool(value != 0));
        Changed();
    });
}

// Null text stores an empty string; it does not remove the key.
HRESULT CosObject::SetText(ATOM32 key, LPCOLESTR text)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOf(key), MakeTextString(text));
        Changed();
    });
}

HRESULT CosObject::SetTextByName(const char* name, LPCOLESTR text)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle d = Dict();
        d.replaceKey(KeyOfText(name), MakeTextString(text));
        Changed();
    });
}

HRESULT CosObject::Remove(ATOM32 key)
{
    return UntrackedHostCall([&]() -> HRESULT {
        QPDFObjectHandle d = Dict();
        std::string k = KeyOf(key);
        // Leaving early with S_FALSE also leaves the epoch alone, so cached key lists stay usable
        // when nothing was removed.
        if (!d.hasKey(k)) return S_FALSE;
        d.removeKey(k);
        Changed();
        return S_OK;
    });
}

HRESULT CosObject::RemoveByName(const char* name)
{
    return UntrackedHostCall([&]() -> HRESULT {
        QPDFObjectHandle d = Dict();
        std::string k = KeyOfText(name);
        if (!d.hasKey(k)) return S_FALSE;
        d.removeKey(k);
        Changed();
        return S_OK;
    });
}

HRESULT CosObject::RemoveAll()
{
    return UntrackedHostCall([&] {
        if (h_.isArray()) {
            h_.setArrayFromVector({});
        } else {
            QPDFObjectHandle d = Dict();
            // getKeys returns a set of its own, so removing entries during the loop does not
            // disturb the iteration.
            for (auto& k : d.getKeys()) {
                // A stream keeps the entries that describe its data.
                if (h_.isStream() && (k == "/Length" || k == "/Filter" || k == "/DecodeParms"))
                    continue;
                d.removeKey(k);
            }
        }
        Changed();
    });
}

// Removes by identity, not by content, and takes out each place where the value occurs. An equal
// but separate object stays; S_FALSE means there was no match.
HRESULT CosObject::RemoveItem(IQZS_Object* value)
{
    return UntrackedHostCall([&]() -> HRESULT {
        Require(value);
        QPDFObjectHandle v = AsCosObject(value)->Handle();
        bool removed = false;
        if (h_.isArray()) {
            // Runs from the end, so an erase shifts just the elements already visited. Going
            // forward, the second of two adjacent matches would be skipped.
            for (int i = h_.getArrayNItems() - 1; i >= 0; --i)
                if (SameObject(h_.getArrayItem(i), v)) {
                    h_.eraseItem(i);
                    removed = true;
                }
        } else {
            QPDFObjectHandle d = Dict();
            for (auto& k : d.getKeys())
                if (SameObject(d.getKey(k), v)) {
                    d.removeKey(k);
                    removed = true;
                }
        }
        if (!removed) return S_FALSE;
        Changed();
        return S_OK;
    });
}

// Replaces the content of this object with copies of the other's entries and keeps its identity,
// so references to it stay valid. Nested direct containers are copied, indirect objects and
// streams are shared.
HRESULT CosObject::Assign(IQZS_Object* other)
{
    return UntrackedHostCall([&] {
        Require(other);
        QPDFObjectHandle src = AsCosObject(other)->Handle();
        // Assigning an object to itself changes nothing, so the epoch is not moved either.
        if (SameObject(src, h_)) return;
        if (h_.isArray()) {
            if (!src.isArray()) WrongType("an array to assign from");
            std::vector<QPDFObjectHandle> items;
            // The copies start at depth 1 because the items already lie one level inside the
            // array.
            for (auto& item : src.getArrayAsVector())
                items.push_back(DeepCopyDirect(item, 1));
            h_.setArrayFromVector(items);
        } else {
            QPDFObjectHandle d = Dict();
            QPDFObjectHandle s = src.isStream() ? src.getDict() : src;
            if (!s.isDictionary()) WrongType("a dictionary to assign from");
            // On a stream these keys describe its own data, so they are neither taken from the
            // source nor removed from the target. A plain dictionary has no such exception.
            auto isData = [&](const std::string& k) {
                return h_.isStream() && (k == "/Length" || k == "/Filter" || k == "/DecodeParms");
            };
            // Copy first: src may be (inside) this dictionary.
            std::vector<std::pair<std::string, QPDFObjectHandle>> entries;
            for (auto& k : s.getKeys())
                if (!isData(k)) entries.emplace_back(k, DeepCopyDirect(s.getKey(k), 1));
            for (auto& k : d.getKeys())
                if (!isData(k)) d.removeKey(k);
            for (auto& [k, v] : entries)
                d.replaceKey(k, v);
        }
        Changed();
    });
}

// ----------------------------------------------------------------------------- arrays
HRESULT CosObject::InsertItem(int index, IQZS_Object* value, int)
{
    return UntrackedHostCall([&] {
        // InsertIndex also proves that h_ is an array, which is why the insert can use h_
        // directly; the other insert methods rely on this too.
        int i = InsertIndex(index);
        h_.insertItem(i, ValueOf(value));
        Changed();
    });
}

HRESULT CosObject::InsertInteger(int index, int value)
{
    return UntrackedHostCall([&] {
        int i = InsertIndex(index);
        h_.insertItem(i, QPDFObjectHandle::newInteger(value));
        Changed();
    });
}

HRESULT CosObject::InsertReal(int index, double value, int precision)
{
    return UntrackedHostCall([&] {
        int i = InsertIndex(index);
        h_.insertItem(i, MakeReal(value, precision));
        Changed();
    });
}

// The values keep their order: three of them at index 2 end up at 2, 3 and 4. A count of 0 is
// accepted, even with a null pointer.
HRESULT CosObject::InsertReals(int index, const double* values, int count, int precision)
{
    return UntrackedHostCall([&] {
        if (count < 0) throw HostError(E_INVALIDARG, "negative count");
        if (count > 0) Require(values);
        int i = InsertIndex(index);
        // All numbers are made before the first insert, so a NaN or infinity among them leaves the
        // array as it was.
        std::vector<QPDFObjectHandle> made;
        for (int k = 0; k < count; ++k)
            made.push_back(MakeReal(values[k], precision));
        for (int k = 0; k < count; ++k)
            h_.insertItem(i + k, made[k]);
        Changed();
    });
}

HRESULT CosObject::InsertFloats(int index, const float* values, int count, int precision)
{
    // The floats widen exactly to doubles; InsertReals then makes the same reals.
    return UntrackedHostCall([&] {
        if (count < 0) throw HostError(E_INVALIDARG, "negative count");
        if (count > 0) Require(values);
        const std::vector<double> wide(values, values + count);
        // The inner result is returned, so a failure in InsertReals reaches the caller.
        // InsertReals also notes the change.
        return InsertReals(index, wide.data(), count, precision);
    });
}

HRESULT CosObject::InsertName(int index, ATOM32 name)
{
    return UntrackedHostCall([&] {
        QPDFObjectHandle n = QPDFObjectHandle::newName(KeyOf(name));
        int i = InsertIndex(index);
        h_.insertItem(i, n);
        Changed();
    });
}

// The text is stored as a name object, as UTF-8 after a slash. Null text is refused here, whereas
// SetText takes it as empty.
HRESULT CosObject::InsertText(int index, LPCOLESTR text)
{
    return UntrackedHostCall([&] {
        Require(text);
        std::string utf8 = qz::Utf16ToUtf8(text);
        if (utf8.empty()) throw HostError(E_INVALIDARG, "a PDF name cannot be empty");
        int i = InsertIndex(index);
        h_.insertItem(i, QPDFObjectHandle::newName("/" + utf8));
        Changed();
    });
}

// The bytes become a string object without text encoding; since the count is explicit, zero bytes
// inside are kept.
HRESULT CosObject::InsertBytes(int index, const BYTE* bytes, int count)
{
    return UntrackedHostCall([&] {
        if (count < 0) throw HostError(E_INVALIDARG, "negative count");
        if (count > 0) Require(bytes);
        int i = InsertIndex(index);
        h_.insertItem(i, QPDFObjectHandle::newString(std::string(
                             reinterpret_cast<const char*>(bytes), std::size_t(count))));
        Changed();
    });
}

HRESULT CosObject::RemoveItems(int index, int count)
{
    return UntrackedHostCall([&] {
        int n = Array().getArrayNItems();
        // Written as n - index because index + count could overflow an int. With 5 items and index
        // 3, a count of 2 passes and 3 is refused.
        if (index < 0 || count < 0 || index > n || count > n - index)
            throw HostError(E_INVALIDARG, "array range out of bounds");
        for (int k = 0; k < count; ++k)
            h_.eraseItem(index);
        Changed();
    });
}

// Replaces an existing element and cannot append: unlike in InsertItem, both -1 and the current
// length are refused.
HRESULT CosObject::SetItem(int index, IQZS_Object* value, int)
{
    return UntrackedHostCall([&] {
        if (index < 0 || index >= Array().getArrayNItems())
            throw HostError(E_INVALIDARG, "array index out of range");
        h_.setArrayItem(index, ValueOf(value));
        Changed();
    });
}

// The bounds rule is that of SetItem. MakeReal throws before the element is replaced, so a NaN
// leaves the old value in place.
HRESULT CosObject::SetItemReal(int index, double value, int precision)
{
    return UntrackedHostCall([&] {
        if (index < 0 || index >= Array().getArrayNItems())
            throw HostError(E_INVALIDARG, "array index out of range");
        h_.setArrayItem(index, MakeReal(value, precision));
        Changed();
    });
}

} // namespace qzs
