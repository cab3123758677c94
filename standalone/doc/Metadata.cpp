// The document information dictionary and the document's XMP packet, over qpdf (the trailer's
// /Info, the catalog's /Metadata stream) and exempi.
//
// Both objects answer from the dictionary or the packet as it is now and store every write
// back at once, so the plug-in's own edits of the same objects (through the structure library)
// are always seen.  The XMP object keeps the tree it parsed together with the bytes it parsed
// it from, and answers from it only while the stream's decoded bytes are still those bytes.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <exempi/xmp.h>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include "host/IAUX.h"
#include "platform/bstr.h"
#include "platform/localtime.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/DocObjects.h"

namespace qzk
{

namespace
{

std::string Narrow(LPCOLESTR text)
{
    return text ? qz::Utf16ToUtf8(text) : std::string();
}

HRESULT ReturnText(const std::string& utf8, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string wide = qz::Utf8ToUtf16(utf8);
    *out = SysAllocStringLen(wide.data(), UINT(wide.size()));
    if (!*out && !wide.empty()) return E_OUTOFMEMORY;
    return S_OK;
}

// A memory block over a byte copy.
class Block final : public cCoClassUnknownT<Block, IMemBlock>
{
public:
    explicit Block(std::string bytes) : data_(std::move(bytes)) {}
    HRESULT Append(const void* data, std::size_t count) override
    {
        if (count == 0) return S_OK;
        if (!data) return E_POINTER;
        return HostCall([&] { data_.append(static_cast<const char*>(data), count); });
    }
    HRESULT GetData(BYTE** data) override
    {
        if (!data) return E_POINTER;
        *data = reinterpret_cast<BYTE*>(data_.data());
        return S_OK;
    }
    HRESULT GetSize(std::size_t* size) override
    {
        if (!size) return E_POINTER;
        *size = data_.size();
        return S_OK;
    }
    HRESULT Read(std::size_t offset, void* buffer, std::size_t count, std::size_t* read) override
    {
        if (!read || (!buffer && count)) return E_POINTER;
        *read = 0;
        if (offset >= data_.size()) return S_FALSE;
        *read = std::min(count, data_.size() - offset);
        std::copy_n(data_.data() + offset, *read, static_cast<char*>(buffer));
        return S_OK;
    }

private:
    std::string data_;
};

// ---------------------------------------------------------------------------- information

const char* InfoKeyName(LONG key)
{
    switch (key) {
    case QZK_INFO_TITLE:
        return "/Title";
    case QZK_INFO_AUTHOR:
        return "/Author";
    case QZK_INFO_SUBJECT:
        return "/Subject";
    case QZK_INFO_KEYWORDS:
        return "/Keywords";
    case QZK_INFO_CREATOR:
        return "/Creator";
    case QZK_INFO_PRODUCER:
        return "/Producer";
    case QZK_INFO_CREATION_DATE:
        return "/CreationDate";
    case QZK_INFO_MOD_DATE:
        return "/ModDate";
    default:
        throw HostError(E_INVALIDARG, "unknown information entry " + std::to_string(key));
    }
}

std::string EntryKey(LPCOLESTR name)
{
    std::string n = Narrow(name);
    if (n.empty()) throw HostError(E_INVALIDARG, "an information entry needs a name");
    return "/" + n;
}

// Two-digit fields of a PDF date from position pos; def when the text ends first.
int DateField(const std::string& s, std::size_t pos, std::size_t len, int def, bool* ok)
{
    if (pos + len > s.size()) return def;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            *ok = false;
            return def;
        }
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

class DocInfo final : public DocChild<DocInfo, IQZK_DocInfo>
{
public:
    using DocChild::DocChild;

    HRESULT GetItem(LONG key, BSTR* text) override
    {
        return HostCall([&] {
            if (!text) return E_POINTER;
            return ReturnText(TextOf(Entry(InfoKeyName(key))), text);
        });
    }
    HRESULT SetItem(LONG key, LPCOLESTR text) override
    {
        return HostCall([&] {
            const char* name = InfoKeyName(key);
            Info(true).replaceKey(name, QPDFObjectHandle::newUnicodeString(Narrow(text)));
            state_->SetModified(true);
        });
    }
    HRESULT GetItemObject(LPCOLESTR name, IQZS_Object** value) override
    {
        return HostCall([&] {
            QPDFObjectHandle v = Entry(EntryKey(name));
            if (v.isNull()) return ReturnObject(ComPtr<IQZS_Object>(), value);
            return ReturnObject(state_->Wrap(v), value);
        });
    }
    HRESULT SetItemObject(LPCOLESTR name, IQZS_Object* value) override
    {
        return HostCall([&] {
            std::string key = EntryKey(name);
            if (!value) {
                QPDFObjectHandle info = Info(false);
                if (info.isDictionary()) info.removeKey(key);
            } else {
                QPDFObjectHandle v = Unwrapped(value);
                Info(true).replaceKey(key, v.isIndirect() ? v : v.shallowCopy());
            }
            state_->SetModified(true);
        });
    }
    HRESULT GetCreationDate(double* date) override
    {
        return HostCall([&] {
            if (!date) return E_POINTER;
            *date = 0;
            std::string s = TextOf(Entry("/CreationDate"));
            if (s.rfind("D:", 0) == 0) s = s.substr(2);
            bool ok = s.size() >= 4;
            qz::LocalDateTime t;
            t.year = DateField(s, 0, 4, 0, &ok);
            t.month = DateField(s, 4, 2, 1, &ok);
            t.day = DateField(s, 6, 2, 1, &ok);
            t.hour = DateField(s, 8, 2, 0, &ok);
            t.minute = DateField(s, 10, 2, 0, &ok);
            t.second = DateField(s, 12, 2, 0, &ok);
            ok = ok && t.year >= 100 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                 t.day <= 31 && t.hour < 24 && t.minute < 60 && t.second < 60;
            if (ok) *date = qz::ToVariantTime(t);
            return S_OK;
        });
    }
    HRESULT SetCreationDate(double date) override
    {
        return HostCall([&] {
            qz::LocalDateTime t;
            if (!qz::FromVariantTime(date, &t)) throw HostError(E_INVALIDARG, "not a date");
            int off = t.utcOffsetMinutes;
            char sign = off < 0 ? '-' : '+';
            if (off < 0) off = -off;
            char text[40];
            std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", t.year,
                          t.month, t.day, t.hour, t.minute, t.second, sign, off / 60, off % 60);
            Info(true).replaceKey("/CreationDate", QPDFObjectHandle::newString(text));
            state_->SetModified(true);
        });
    }
    HRESULT GetTrapped(ATOM32* trapped) override
    {
        return HostCall([&] {
            if (!trapped) return E_POINTER;
            *trapped = 0;
            QPDFObjectHandle v = Entry("/Trapped");
            if (v.isName())
                *trapped = qzs::Atom(v.getName().substr(1));
            else if (v.isBool())
                *trapped = qzs::Atom(v.getBoolValue() ? "True" : "False");
            return S_OK;
        });
    }
    HRESULT SetTrapped(VARIANT_BOOL trapped) override
    {
        return HostCall([&] {
            Info(true).replaceKey("/Trapped",
                                  QPDFObjectHandle::newName(trapped ? "/True" : "/False"));
            state_->SetModified(true);
        });
    }

private:
    QPDFObjectHandle Info(bool create)
    {
        state_->CheckOpen();
        QPDFObjectHandle trailer = state_->Pdf().getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (info.isDictionary() || !create) return info;
        info = state_->Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
        return info;
    }
    QPDFObjectHandle Entry(const std::string& key)
    {
        QPDFObjectHandle info = Info(false);
        if (!info.isDictionary()) return QPDFObjectHandle::newNull();
        return info.getKey(key);
    }
    static std::string TextOf(QPDFObjectHandle v)
    {
        if (v.isString()) return v.getUTF8Value();
        if (v.isName()) return v.getName().substr(1);
        return std::string();
    }
};

// ---------------------------------------------------------------------------- XMP packet

// The toolkit is started once for the process and kept: the plug-in starts and ends its own
// use around each packet, and the toolkit counts those, so its state stays valid for both.
void StartToolkit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!xmp_init()) throw HostError(E_FAIL, "the XMP toolkit cannot be started");
    });
}

struct XmpString {
    XmpStringPtr p = xmp_string_new();
    ~XmpString() { xmp_string_free(p); }
    std::string str() const { return xmp_string_cstr(p); }
};

struct Packet {
    XmpPtr p = nullptr;
    Packet() = default;
    Packet(Packet&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    Packet& operator=(Packet&& other) noexcept
    {
        std::swap(p, other.p);
        return *this;
    }
    ~Packet()
    {
        if (p) xmp_free(p);
    }
};

// Array forms this host gives the standard properties that are arrays, when a write makes
// one that the packet does not have yet.
enum class Form { Simple, Seq, Bag, LangAlt };
Form StandardForm(const std::string& ns, const std::string& local)
{
    if (ns == "http://purl.org/dc/elements/1.1/") {
        if (local == "creator" || local == "date") return Form::Seq;
        if (local == "title" || local == "description" || local == "rights") return Form::LangAlt;
        if (local == "subject" || local == "contributor" || local == "language" ||
            local == "publisher" || local == "relation")
            return Form::Bag;
    }
    if (ns == "http://ns.adobe.com/xap/1.0/rights/" && local == "UsageTerms") return Form::LangAlt;
    return Form::Simple;
}

constexpr uint32_t kArray = 0x200, kOrdered = 0x400, kAltText = 0x1000, kStruct = 0x100;

class Metadata final : public DocChild<Metadata, IQZK_Metadata>
{
public:
    using DocChild::DocChild;

    HRESULT GetProperty(LPCOLESTR ns, LPCOLESTR name, BSTR* value) override
    {
        return HostCall([&] {
            if (!value) return E_POINTER;
            std::lock_guard lock(treeMutex_);
            XmpPtr x = Tree();
            std::string n = Qualified(ns, name, nullptr);
            std::string u = Narrow(ns);
            XmpString v;
            uint32_t bits = 0;
            std::string out;
            if (xmp_get_property(x, u.c_str(), n.c_str(), v.p, &bits)) {
                if (bits & kAltText) {
                    XmpString lang, item;
                    if (xmp_get_localized_text(x, u.c_str(), n.c_str(), "", "x-default", lang.p,
                                               item.p, nullptr))
                        out = item.str();
                } else if (bits & kArray) {
                    XmpString item;
                    if (xmp_get_array_item(x, u.c_str(), n.c_str(), 1, item.p, nullptr))
                        out = item.str();
                } else if (!(bits & kStruct)) {
                    out = v.str();
                }
            }
            return ReturnText(out, value);
        });
    }
    HRESULT SetProperty(LPCOLESTR ns, LPCOLESTR prefix, LPCOLESTR name, LPCOLESTR value) override
    {
        return HostCall([&] {
            std::string u = Narrow(ns);
            if (u.empty()) throw HostError(E_INVALIDARG, "a property needs a namespace");
            std::lock_guard lock(treeMutex_);
            Packet x = TakeTree();
            std::string p = Narrow(prefix);
            if (!p.empty()) {
                XmpString registered;
                if (!xmp_register_namespace(u.c_str(), p.c_str(), registered.p))
                    throw HostError(E_FAIL, "the namespace " + u + " cannot be registered");
            }
            std::string local;
            std::string n = Qualified(ns, name, &local);
            std::string v = Narrow(value);
            XmpString old;
            uint32_t bits = 0;
            const bool exists = xmp_get_property(x.p, u.c_str(), n.c_str(), old.p, &bits);
            Form form = StandardForm(u, local);
            if (exists) {
                if (bits & kAltText)
                    form = Form::LangAlt;
                else if (bits & kArray)
                    form = (bits & kOrdered) ? Form::Seq : Form::Bag;
                else if (bits & kStruct)
                    form = Form::Simple; // a text replaces the structure
                else
                    form = Form::Simple;
                if (form != Form::LangAlt) xmp_delete_property(x.p, u.c_str(), n.c_str());
            }
            bool ok = false;
            switch (form) {
            case Form::Simple:
                ok = xmp_set_property(x.p, u.c_str(), n.c_str(), v.c_str(), 0);
                break;
            case Form::Seq:
            case Form::Bag:
                ok = xmp_append_array_item(x.p, u.c_str(), n.c_str(),
                                           form == Form::Seq ? kArray | kOrdered : kArray,
                                           v.c_str(), 0);
                break;
            case Form::LangAlt: {
                // The default-language item itself; the toolkit's own localized write would
                // also overwrite the other languages' items.
                const std::string item = n + "[?xml:lang=\"x-default\"]";
                if (exists && xmp_has_property(x.p, u.c_str(), item.c_str()))
                    ok = xmp_set_property(x.p, u.c_str(), item.c_str(), v.c_str(), 0);
                else
                    ok = xmp_set_localized_text(x.p, u.c_str(), n.c_str(), "", "x-default",
                                                v.c_str(), 0);
                break;
            }
            }
            if (!ok) throw HostError(E_FAIL, "the XMP property " + n + " cannot be written");
            Store(x);
        });
    }
    HRESULT GetArrayCount(LPCOLESTR ns, LPCOLESTR name, LONG* count) override
    {
        return HostCall([&] {
            if (!count) return E_POINTER;
            *count = 0;
            std::lock_guard lock(treeMutex_);
            XmpPtr x = Tree();
            std::string u = Narrow(ns);
            std::string n = Qualified(ns, name, nullptr);
            XmpString v;
            uint32_t bits = 0;
            if (!xmp_get_property(x, u.c_str(), n.c_str(), v.p, &bits) || !(bits & kArray))
                return S_OK;
            // Items are numbered from 1 without gaps; counted through the parsed packet, which
            // holds no more items than the stream has bytes.
            LONG k = 0;
            while (xmp_has_property(x, u.c_str(), (n + "[" + std::to_string(k + 1) + "]").c_str()))
                ++k;
            *count = k;
            return S_OK;
        });
    }
    HRESULT GetArrayItem(LPCOLESTR ns, LPCOLESTR name, LONG index, BSTR* value) override
    {
        return HostCall([&] {
            if (!value) return E_POINTER;
            if (index < 0) throw HostError(E_INVALIDARG, "array items count from 0");
            std::lock_guard lock(treeMutex_);
            XmpPtr x = Tree();
            std::string u = Narrow(ns);
            std::string n = Qualified(ns, name, nullptr);
            XmpString item;
            std::string out;
            if (xmp_get_array_item(x, u.c_str(), n.c_str(), index + 1, item.p, nullptr))
                out = item.str();
            return ReturnText(out, value);
        });
    }
    HRESULT Save(IMemBlock** packet) override
    {
        return HostCall([&] {
            if (!packet) return E_POINTER;
            return ReturnObject(MakeCom<Block, IMemBlock>(Bytes()), packet);
        });
    }
    HRESULT Load(IMemBlock* packet) override
    {
        return HostCall([&] {
            if (!packet) throw HostError(E_POINTER, "no packet to load");
            BYTE* data = nullptr;
            std::size_t size = 0;
            CheckHr(packet->GetData(&data));
            CheckHr(packet->GetSize(&size));
            if (size && !data) throw HostError(E_POINTER, "the packet block has no data");
            Write(std::string(reinterpret_cast<const char*>(data), size));
        });
    }

private:
    QPDFObjectHandle Stream()
    {
        state_->CheckOpen();
        QPDFObjectHandle s = state_->Pdf().getRoot().getKey("/Metadata");
        if (!s.isStream()) throw HostError(E_UNEXPECTED, "the catalog no longer has /Metadata");
        return s;
    }
    // The packet's decoded bytes; an empty text when they cannot be decoded (a damaged
    // stream holds no packet anyone can read).
    std::string Bytes()
    {
        QPDFObjectHandle s = Stream();
        try {
            std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_all);
            return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception&) {
            return std::string();
        }
    }
    static Packet Parse(const std::string& bytes)
    {
        Packet x;
        x.p = xmp_new_empty();
        if (!x.p) throw HostError(E_OUTOFMEMORY, "no XMP tree");
        if (!bytes.empty() && !xmp_parse(x.p, bytes.data(), bytes.size())) {
            // An unreadable packet counts as empty.
            xmp_free(x.p);
            x.p = xmp_new_empty();
            if (!x.p) throw HostError(E_OUTOFMEMORY, "no XMP tree");
        }
        return x;
    }
    // The tree of the packet the stream holds now, owned by this object; the caller holds
    // treeMutex_.  The kept tree answers while the stream's decoded bytes are the bytes it was
    // parsed from, whatever changed the stream or the catalog's /Metadata meanwhile (another
    // object of this document, the structure library, a Load): bytes that differ are parsed
    // afresh, and the same bytes parse to the same tree, since parsing depends on the
    // toolkit's namespace table only through the prefixes it registers and a registered
    // prefix never changes.  Reads leave the tree as they found it.
    XmpPtr Tree()
    {
        StartToolkit();
        std::string bytes = Bytes();
        if (!kept_.p || bytes != keptBytes_) {
            Packet x = Parse(bytes);
            kept_ = std::move(x);
            keptBytes_ = std::move(bytes);
        }
        return kept_.p;
    }
    // The tree of the packet the stream holds now, taken from this object for an edit.  A
    // tree that was edited and serialised can answer differently from a parse of what it
    // serialised to (the toolkit normalises some properties as it parses), so none is kept
    // and the call after a write parses the bytes the write stored.
    Packet TakeTree()
    {
        Tree();
        keptBytes_.clear();
        return std::move(kept_);
    }
    void Store(Packet& x)
    {
        XmpString out;
        if (!xmp_serialize_and_format(x.p, out.p, 0, 0, "\n", " ", 0))
            throw HostError(E_FAIL, "the XMP packet cannot be serialised");
        Write(out.str());
    }
    void Write(const std::string& bytes)
    {
        QPDFObjectHandle s = Stream();
        s.replaceStreamData(bytes, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        QPDFObjectHandle dict = s.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        state_->SetModified(true);
    }
    // The property's qualified name ("prefix:name"); an unqualified name takes the prefix the
    // toolkit has registered for the namespace.  local: the name without its prefix.
    std::string Qualified(LPCOLESTR ns, LPCOLESTR name, std::string* local)
    {
        std::string n = Narrow(name);
        std::string u = Narrow(ns);
        if (n.empty() || u.empty()) throw HostError(E_INVALIDARG, "a property needs a name");
        std::size_t colon = n.find(':');
        if (local) *local = colon == std::string::npos ? n : n.substr(colon + 1);
        if (colon != std::string::npos) return n;
        StartToolkit();
        XmpString prefix;
        if (!xmp_namespace_prefix(u.c_str(), prefix.p))
            throw HostError(E_INVALIDARG, "no prefix is known for " + u);
        return prefix.str() + n; // the registered prefix ends with ':'
    }

    std::mutex treeMutex_;
    Packet kept_;           // null when none is kept
    std::string keptBytes_; // the decoded bytes kept_ was parsed from
};

} // namespace

ComPtr<IQZK_DocInfo> NewDocInfo(DocState* state)
{
    return MakeCom<DocInfo, IQZK_DocInfo>(state, QPDFObjectHandle());
}

ComPtr<IQZK_Metadata> NewMetadata(DocState* state, bool create)
{
    QPDFObjectHandle root = state->Pdf().getRoot();
    QPDFObjectHandle s = root.getKey("/Metadata");
    if (!s.isStream()) {
        if (!create) return nullptr;
        StartToolkit();
        Packet x;
        x.p = xmp_new_empty();
        XmpString out;
        if (!x.p || !xmp_serialize_and_format(x.p, out.p, 0, 0, "\n", " ", 0))
            throw HostError(E_FAIL, "an empty XMP packet cannot be made");
        s = state->Pdf().newStream(out.str());
        s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", s);
        state->SetModified(true);
    }
    return MakeCom<Metadata, IQZK_Metadata>(state, s);
}

} // namespace qzk
