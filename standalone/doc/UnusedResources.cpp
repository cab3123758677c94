#include "standalone/doc/UnusedResources.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "platform/limits.h"

namespace qzk
{
namespace
{

enum Category { kXObject, kShading, kPattern, kExtGState, kColorSpace, kFont, kProperties, kCount };
static_assert(kCount == kResourceCategoryKeys.size());

constexpr const std::array<const char*, kCount>& kCategoryKeys = kResourceCategoryKeys;

using NameSets = std::array<std::vector<std::string>, kCount>;
using StreamUses = ContentResourceNames;

bool Holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::binary_search(names.begin(), names.end(), name);
}

std::string IdKey(QPDFObjGen og)
{
    return std::to_string(og.getObj()) + "_" + std::to_string(og.getGen());
}

struct ObjGenHash {
    std::size_t operator()(QPDFObjGen og) const noexcept
    {
        return std::hash<long long>()((static_cast<long long>(og.getObj()) << 20) ^ og.getGen());
    }
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name token's text (slash included) decoded: "#" and two hexadecimal digits stand for one
// character.
std::string DecodedName(std::string_view raw)
{
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        int hi = -1, lo = -1;
        if (raw[i] == '#' && i + 2 < raw.size() && (hi = HexValue(raw[i + 1])) >= 0 &&
            (lo = HexValue(raw[i + 2])) >= 0) {
            name += char(hi * 16 + lo);
            i += 2;
        } else {
            name += raw[i];
        }
    }
    return name;
}

// The name a dictionary key is read back as.  qpdf holds names decoded but writes a "#" it holds
// as it is, so a held "#xx" (as the stray-sign repair leaves it) is the escape of one character
// in the file, and so in the content that names it.
std::string Meaning(const std::string& key)
{
    if (key.find('#') == std::string::npos) return key;
    return DecodedName(key);
}

// True when some content names the key (in the form Meaning gives it).
bool Named(const std::vector<std::string>& names, const std::string& key)
{
    if (key.find('#') == std::string::npos) return Holds(names, key);
    return Holds(names, Meaning(key));
}

// The value of a dictionary's key, null when it has none.  qpdf gives a key it does not find a
// new null that describes where it was looked for, which costs many times the lookup; most keys
// looked for here are missing.
QPDFObjectHandle Get(QPDFObjectHandle dict, const std::string& key)
{
    static const QPDFObjectHandle kNull = QPDFObjectHandle::newNull();
    if (dict.isDictionary() && !dict.hasKey(key)) return kNull;
    return dict.getKey(key);
}

bool IsName(QPDFObjectHandle o, const char* name)
{
    return o.isName() && o.getName() == name;
}

bool IsForm(QPDFObjectHandle o)
{
    return o.isStream() && IsName(Get(o.getDict(), "/Subtype"), "/Form");
}

// How the content lexer sees a byte: white space and delimiters end names and words.
enum CharClass : unsigned char { kRegular, kWhite, kDelimiter };

constexpr std::array<unsigned char, 256> kCharClass = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'})
        t[c] = kWhite;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        t[c] = kDelimiter;
    return t;
}();

CharClass ClassOf(char c)
{
    return CharClass(kCharClass[static_cast<unsigned char>(c)]);
}

// The lexer knows only what tells names and operators apart (strings, comments, delimiters);
// inline image data is passed over by qpdf's tokenizer, which knows how to find its end.  Only
// the operands an operator can take a name from are kept (the last two, and for an inline
// image every name since the last operator), as places in the data: a name is copied only when
// an operator records it.
class ContentScanner
{
public:
    explicit ContentScanner(std::string_view data) : p_(data.data()), n_(data.size()) {}

    ContentResourceNames Run()
    {
        try {
            out_.ok = Scan();
        } catch (const std::exception&) {
            out_.ok = false;
        }
        for (std::vector<std::string>& names : out_.names) {
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
        }
        return std::move(out_);
    }

private:
    // An operand: the place of a name's text, or (size 0) any other operand.
    struct Operand {
        std::size_t at = 0, size = 0;
    };

    void Push(Operand o)
    {
        last_[0] = last_[1];
        last_[1] = o;
        ++count_;
        if (o.size != 0) names_.push_back(o);
    }

    void Record(Category c, const Operand& o)
    {
        std::vector<std::string>& list = out_.names[c];
        const std::string_view raw(p_ + o.at, o.size);
        // Content names the same few resources over and over (a font per text run): a name
        // without escapes that is among the last ones recorded is passed over uncopied.
        if (raw.find('#') == std::string_view::npos) {
            const std::size_t recent = std::min<std::size_t>(list.size(), 8);
            for (std::size_t k = list.size() - recent; k < list.size(); ++k)
                if (list[k] == raw) return;
        }
        list.push_back(DecodedName(raw));
    }

    // The name `back` operands before the operator (1: the last), if that operand is a name.
    void Use(Category c, std::size_t back)
    {
        if (count_ < back) return;
        const Operand& o = last_[2 - back];
        if (o.size != 0) Record(c, o);
    }

    static constexpr unsigned Code(char a, char b, char c = 0)
    {
        return unsigned(static_cast<unsigned char>(a)) << 16 |
               unsigned(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
    }

    // A word that is not a number: true, false and null are operands, anything else an
    // operator (the resource operators and ID have two or three letters).
    void Word(std::string_view word, std::size_t& i)
    {
        if (word.size() == 4 && (word == "true" || word == "null")) return Push({});
        if (word.size() == 5 && word == "false") return Push({});
        if (word.size() == 2 || word.size() == 3) {
            switch (Code(word[0], word[1], word.size() == 3 ? word[2] : 0)) {
            case Code('D', 'o'):
                Use(kXObject, 1);
                break;
            case Code('s', 'h'):
                Use(kShading, 1);
                break;
            case Code('g', 's'):
                Use(kExtGState, 1);
                break;
            case Code('c', 's'):
            case Code('C', 'S'):
                Use(kColorSpace, 1);
                break;
            case Code('T', 'f'):
                Use(kFont, 2);
                break;
            case Code('D', 'P'):
            case Code('B', 'D', 'C'):
                Use(kProperties, 1);
                break;
            case Code('s', 'c', 'n'):
            case Code('S', 'C', 'N'):
                Use(kPattern, 1);
                break;
            case Code('I', 'D'):
                InlineImage(i);
                break;
            default:
                break;
            }
        }
        count_ = 0;
        names_.clear();
    }

    // The dictionary's names, then the image data passed over; i ends after the data.
    void InlineImage(std::size_t& i)
    {
        for (const Operand& o : names_)
            Record(kColorSpace, o);
        if (!input_) {
            // The buffer wraps the data without copying it; the input source only reads it.
            wrapped_ = std::make_unique<Buffer>(
                reinterpret_cast<unsigned char*>(const_cast<char*>(p_)), n_);
            input_ = std::make_shared<BufferInputSource>("content", wrapped_.get(), false);
        }
        input_->seek(qpdf_offset_t(i), SEEK_SET);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        tokenizer.expectInlineImage(input_);
        QPDFTokenizer::Token image = tokenizer.readToken(input_, "content", true);
        if (image.getType() != QPDFTokenizer::tt_inline_image) throw Unreadable();
        i = std::size_t(input_->tell());
    }

    struct Unreadable {
    };

    bool Scan()
    {
        try {
            ScanAll();
        } catch (const Unreadable&) {
            return false;
        }
        return true;
    }

    void ScanAll()
    {
        const char* const p = p_;
        const std::size_t n = n_;
        std::size_t i = 0;
        while (i < n) {
            const char c = p[i];
            const CharClass cls = ClassOf(c);
            if (cls == kWhite) {
                ++i;
            } else if (cls == kRegular) {
                const std::size_t begin = i;
                while (i < n && ClassOf(p[i]) == kRegular)
                    ++i;
                const char f = p[begin];
                if ((f >= '0' && f <= '9') || f == '+' || f == '-' || f == '.')
                    Push({});
                else
                    Word(std::string_view(p + begin, i - begin), i);
            } else if (c == '/') {
                const std::size_t begin = i;
                for (++i; i < n && ClassOf(p[i]) == kRegular; ++i) {
                }
                Push({begin, i - begin});
            } else if (c == '%') {
                while (i < n && p[i] != '\n' && p[i] != '\r')
                    ++i;
            } else if (c == '(') {
                long depth = 0;
                for (; i < n; ++i) {
                    if (p[i] == '\\') {
                        ++i;
                    } else if (p[i] == '(') {
                        ++depth;
                    } else if (p[i] == ')' && --depth == 0) {
                        ++i;
                        break;
                    }
                }
                if (depth != 0) throw Unreadable(); // unterminated
                Push({});
            } else if (c == '<' && i + 1 < n && p[i + 1] == '<') {
                i += 2;
                Push({});
            } else if (c == '<') {
                const void* close = std::memchr(p + i, '>', n - i);
                if (!close) throw Unreadable();
                const std::size_t end = std::size_t(static_cast<const char*>(close) - p);
                for (std::size_t k = i + 1; k < end; ++k)
                    if (ClassOf(p[k]) != kWhite && HexValue(p[k]) < 0) throw Unreadable();
                i = end + 1;
                Push({});
            } else if (c == '>') {
                if (i + 1 >= n || p[i + 1] != '>') throw Unreadable();
                i += 2;
                Push({});
            } else if (c == ')') {
                throw Unreadable();
            } else { // [ ] { }
                ++i;
                Push({});
            }
        }
    }

    const char* p_;
    std::size_t n_;
    ContentResourceNames out_;
    Operand last_[2];            // the last operand in last_[1]
    std::size_t count_ = 0;      // operands since the last operator
    std::vector<Operand> names_; // the names among them
    std::unique_ptr<Buffer> wrapped_;
    std::shared_ptr<BufferInputSource> input_; // made for the first inline image
};

// Scans of content data by the data as stored: the names of the filters that decode it and its
// raw bytes (no decode parameters).  Decoding, and so the scan, depends on nothing else, so an
// entry serves every stream that stores the same bytes the same way, in any document: the working
// copy a conversion reopens holds its source's streams as they were, and its pages that no
// converter rewrote still do when it is saved.  A stream whose data was replaced (by
// replaceStreamData, a data provider, or an edit through the object interfaces) stores other
// bytes or filters and so finds another entry, or none.  Streams of encrypted documents are not
// keyed: their raw data is what their document's keys decrypted.
class StoredScans
{
public:
    static StoredScans& Shared()
    {
        static StoredScans scans;
        return scans;
    }

    bool Find(const std::string& key, ContentResourceNames& out)
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        out = it->second;
        return true;
    }

    void Add(std::string key, const ContentResourceNames& names)
    {
        if (key.size() > kBudget) return;
        std::lock_guard lock(mutex_);
        // The keys hold the raw data: past the budget the entries make room for new ones.
        if (bytes_ + key.size() > kBudget) {
            entries_.clear();
            bytes_ = 0;
        }
        auto [it, added] = entries_.try_emplace(std::move(key), names);
        if (added) bytes_ += it->first.size();
    }

private:
    static constexpr std::size_t kBudget = std::size_t(32) << 20;
    std::mutex mutex_;
    std::unordered_map<std::string, ContentResourceNames> entries_;
    std::size_t bytes_ = 0;
};

// Appends a part of a key preceded by its size, so that parts cannot run into each other.
void AppendPart(std::string& key, std::string_view part)
{
    key += std::to_string(part.size());
    key += ':';
    key.append(part);
}

// The key StoredScans knows streams read as one content by (joined) or one stream by: false when
// some stream has decode parameters, a filter entry that is not a name or an array of names, or
// raw data that cannot be read, or belongs to an encrypted document.
bool StoredForm(const std::vector<QPDFObjectHandle>& streams, bool joined, std::string& key)
{
    key = joined ? "joined " : "single ";
    for (QPDFObjectHandle s : streams) {
        QPDF* owner = s.getOwningQPDF();
        if (!owner || owner->isEncrypted()) return false;
        QPDFObjectHandle dict = s.getDict();
        if (!Get(dict, "/DecodeParms").isNull()) return false;
        QPDFObjectHandle filter = Get(dict, "/Filter");
        std::vector<QPDFObjectHandle> filters;
        if (filter.isArray())
            filters = filter.getArrayAsVector();
        else if (!filter.isNull())
            filters.push_back(filter);
        key += std::to_string(filters.size());
        key += ':';
        for (QPDFObjectHandle f : filters) {
            if (!f.isName()) return false;
            AppendPart(key, f.getName());
        }
        std::shared_ptr<Buffer> raw;
        try {
            raw = s.getRawStreamData();
        } catch (const std::exception&) {
            return false;
        }
        AppendPart(
            key, std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    }
    return true;
}

// One resource dictionary reached from the users found.
struct DictUse {
    QPDFObjectHandle dict;
    std::string key;
    bool keep = false; // some user could not be read whole
    std::array<std::set<std::string>, kCount> used;
};

class Pruner
{
public:
    explicit Pruner(QPDF& pdf) : pdf_(pdf) {}

    // Nothing is removed when the document cannot be looked through whole.
    std::vector<RemovedResource> Run()
    {
        std::vector<RemovedResource> removed;
        try {
            // The users come first, so that the walk over every object records the places
            // that refer to the dictionaries they draw with, and to nothing else.
            if (!ReadPages()) return {};
            FindTargets();
            if (!ScanReferences()) return {};
            Prune(removed);
        } catch (const std::exception&) {
            RestoreResources(removed);
            return {};
        }
        return removed;
    }

private:
    bool ReadPages()
    {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf_).getAllPages();
        for (QPDFPageObjectHelper& helper : pages) {
            QPDFObjectHandle page = helper.getObjectHandle();
            auto [resources, path] = PageResources(page);
            // A page whose inherited resources cannot be told may use any dictionary above it.
            if (path.empty()) return false;
            std::vector<QPDFObjectHandle> streams;
            bool ok = true;
            QPDFObjectHandle contents = Get(page, "/Contents");
            if (contents.isArray()) {
                for (QPDFObjectHandle s : contents.getArrayAsVector()) {
                    if (s.isStream())
                        streams.push_back(s);
                    else if (!s.isNull())
                        ok = false;
                }
            } else if (contents.isStream()) {
                streams.push_back(contents);
            } else if (!contents.isNull()) {
                ok = false;
            }
            Use(streams, ok, resources, path, 0);
            Annotations(page, resources, path);
        }
        return true;
    }

    // The indirect dictionaries whose referrers Prune asks about: the resource dictionaries of
    // the users found and their category dictionaries.
    void FindTargets()
    {
        for (auto& [key, d] : dicts_) {
            if (d.dict.isIndirect()) targets_.insert(d.dict.getObjGen());
            for (const char* category : kCategoryKeys) {
                QPDFObjectHandle sub = Get(d.dict, category);
                if (sub.isDictionary() && sub.isIndirect()) targets_.insert(sub.getObjGen());
            }
        }
    }

    // Records, for every target, the places among the objects reachable from the trailer that
    // refer to it (nearest indirect holder and the key path inside it).  False when some object
    // nests too deeply to be looked through: a reference could then be missed.
    bool ScanReferences()
    {
        std::vector<QPDFObjectHandle> work;
        std::unordered_set<QPDFObjGen, ObjGenHash> seen;
        std::string path = "trailer";
        Walk(pdf_.getTrailer(), path, 0, work);
        while (!work.empty()) {
            QPDFObjectHandle o = work.back();
            work.pop_back();
            if (!seen.insert(o.getObjGen()).second) continue;
            path = IdKey(o.getObjGen());
            Walk(o.isStream() ? o.getDict() : o, path, 0, work);
        }
        return complete_;
    }

    // The entries of one direct container; path holds its place and is left as it was given.
    void Walk(QPDFObjectHandle o, std::string& path, int depth, std::vector<QPDFObjectHandle>& work)
    {
        const std::size_t at = path.size();
        if (o.isDictionary()) {
            for (auto& entry : o.getDictAsMap()) {
                const std::string& key = entry.first;
                Child(entry.second, path, depth, work, [&] { path += key; });
                path.resize(at);
            }
        } else if (o.isArray()) {
            int i = 0;
            for (QPDFObjectHandle v : o.getArrayAsVector()) {
                Child(v, path, depth, work, [&] {
                    path += '[';
                    path += std::to_string(i);
                    path += ']';
                });
                path.resize(at);
                ++i;
            }
        }
    }

    // An entry of a container at depth: a reference to a target is recorded at its path, a
    // direct container is looked through.  The path is extended (by extend) only for those two.
    template <class Extend>
    void Child(QPDFObjectHandle& v, std::string& path, int depth,
               std::vector<QPDFObjectHandle>& work, Extend&& extend)
    {
        if (v.isIndirect()) {
            const QPDFObjGen og = v.getObjGen();
            if (targets_.count(og)) {
                extend();
                referrers_[og].push_back(path);
            }
            work.push_back(v);
        } else if (depth + 1 > qz::limits::kMaxDirectObjectNesting) {
            complete_ = false; // even a number this deep means the nesting was cut
        } else if (v.isDictionary() || v.isArray()) {
            extend();
            Walk(v, path, depth + 1, work);
        }
    }

    // The page's resources, its own or inherited through the page tree, and the path they are
    // at: "none" when no node has any, "" when the walk up the tree was cut (a cycle or a tree
    // deeper than the page tree limit).
    std::pair<QPDFObjectHandle, std::string> PageResources(QPDFObjectHandle page)
    {
        QPDFObjectHandle node = page;
        std::set<QPDFObjGen> seen;
        for (int depth = 0; depth <= qz::limits::kMaxPageTreeDepth; ++depth) {
            if (!node.isDictionary()) return {QPDFObjectHandle::newNull(), "none"};
            if (!node.isIndirect() || !seen.insert(node.getObjGen()).second) break;
            QPDFObjectHandle r = Get(node, "/Resources");
            if (r.isDictionary()) return {r, IdKey(node.getObjGen()) + "/Resources"};
            node = Get(node, "/Parent");
        }
        return {QPDFObjectHandle::newNull(), ""};
    }

    // The dictionary a nested content (form, pattern, glyphs) uses: its own, else its invoker's.
    static std::pair<QPDFObjectHandle, std::string> OwnOr(QPDFObjectHandle holder,
                                                          const std::string& holderKey,
                                                          QPDFObjectHandle resources,
                                                          const std::string& resourcesPath)
    {
        QPDFObjectHandle own = Get(holder, "/Resources");
        if (own.isDictionary()) return {own, holderKey + "/Resources"};
        return {resources, resourcesPath};
    }

    void Annotations(QPDFObjectHandle page, QPDFObjectHandle resources, const std::string& path)
    {
        QPDFObjectHandle annots = Get(page, "/Annots");
        if (!annots.isArray()) return;
        for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
            if (!annot.isDictionary()) continue;
            QPDFObjectHandle ap = Get(annot, "/AP");
            if (!ap.isDictionary()) continue;
            for (const char* which : {"/N", "/R", "/D"}) {
                QPDFObjectHandle a = Get(ap, which);
                std::vector<QPDFObjectHandle> forms;
                if (a.isStream())
                    forms.push_back(a);
                else if (a.isDictionary())
                    for (auto& [k, v] : a.getDictAsMap())
                        if (v.isStream()) forms.push_back(v);
                for (QPDFObjectHandle f : forms) {
                    // A direct stream cannot exist, so forms always have an object number.
                    auto [r, rp] = OwnOr(f.getDict(), IdKey(f.getObjGen()), resources, path);
                    Use({f}, true, r, rp, 1);
                }
            }
        }
    }

    const StreamUses& Parsed(QPDFObjectHandle stream)
    {
        auto [it, added] = parsed_.try_emplace(stream.getObjGen());
        if (added) it->second = Read({stream}, false);
        return it->second;
    }

    // Page content split over streams may split an operator from its operands: the streams are
    // read as one.  Pages that share the streams with other resources share the reading.
    const StreamUses& Joined(const std::vector<QPDFObjectHandle>& streams)
    {
        std::vector<QPDFObjGen> ids;
        ids.reserve(streams.size());
        for (QPDFObjectHandle s : streams)
            ids.push_back(s.getObjGen());
        auto [it, added] = joined_.try_emplace(std::move(ids));
        if (added) it->second = Read(streams, true);
        return it->second;
    }

    // The names of one stream, or (joined) of streams read as one, each followed by a line end.
    // A scan of the same data as stored, in this document or another, is taken as it is.
    static StreamUses Read(const std::vector<QPDFObjectHandle>& streams, bool joined)
    {
        QPDFObjectHandle first = streams.front();
        QPDF* owner = first.getOwningQPDF();
        const std::size_t warnings = owner ? owner->numWarnings() : 0;
        std::string key;
        const bool keyed = owner && StoredForm(streams, joined, key);
        StreamUses u;
        if (keyed && StoredScans::Shared().Find(key, u)) return u;
        try {
            if (!joined) {
                std::shared_ptr<Buffer> b = first.getStreamData(qpdf_dl_generalized);
                u = ScanContentResourceNames(
                    std::string_view(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()));
            } else {
                std::string all;
                for (QPDFObjectHandle s : streams) {
                    std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
                    all.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
                    all += '\n';
                }
                u = ScanContentResourceNames(all);
            }
        } catch (const std::exception&) {
            return StreamUses{}; // not decodable: nothing counts
        }
        // A decoding qpdf warned about may have been cut short; it is not taken for the data's.
        if (keyed && owner->numWarnings() == warnings) StoredScans::Shared().Add(std::move(key), u);
        return u;
    }

    DictUse& Dict(QPDFObjectHandle dict, const std::string& path)
    {
        const std::string key = KeyOf(dict, path);
        auto [it, added] = dicts_.try_emplace(key);
        if (added) {
            it->second.dict = dict;
            it->second.key = key;
        }
        if (!dict.isIndirect()) return it->second;
        // An indirect dictionary may be referred to by users not found here.
        knownReferrers_[dict.getObjGen()].insert(path);
        return it->second;
    }

    // A content made of streams (a page's, read as one) drawn with a resource dictionary.
    void Use(const std::vector<QPDFObjectHandle>& streams, bool ok, QPDFObjectHandle resources,
             const std::string& path, int depth)
    {
        if (!resources.isDictionary()) return; // its names resolve to nothing to prune
        DictUse& d = Dict(resources, path);
        if (!ok || depth > qz::limits::kMaxContentNesting) {
            d.keep = true;
            return;
        }
        std::string visit;
        for (QPDFObjectHandle s : streams)
            visit += IdKey(s.getObjGen()) + ",";
        if (!visited_.insert(visit + "@" + d.key).second) return; // done, or a cycle
        static const StreamUses kNoContent = [] {
            StreamUses none;
            none.ok = true;
            return none;
        }();
        const StreamUses& u = streams.empty()       ? kNoContent
                              : streams.size() == 1 ? Parsed(streams.front())
                                                    : Joined(streams);
        if (!u.ok) {
            d.keep = true;
            return;
        }
        for (int c = 0; c < kCount; ++c)
            d.used[c].insert(u.names[c].begin(), u.names[c].end());
        const std::string dictKey = d.key;
        Nested(resources, dictKey, u.names, depth);
    }

    // The contents the used resources hold: forms, tiling patterns, soft-mask groups, glyphs.
    void Nested(QPDFObjectHandle resources, const std::string& dictKey, const NameSets& names,
                int depth)
    {
        auto entries = [&](Category c, auto&& each) {
            QPDFObjectHandle sub = Get(resources, kCategoryKeys[c]);
            if (!sub.isDictionary()) return;
            const std::string subKey = KeyOf(sub, dictKey + kCategoryKeys[c]);
            for (const std::string& k : sub.getKeys()) {
                if (!Named(names[c], k)) continue;
                QPDFObjectHandle v = sub.getKey(k);
                if (!v.isNull()) each(v, KeyOf(v, subKey + k));
            }
        };
        entries(kXObject, [&](QPDFObjectHandle v, const std::string& key) {
            if (!IsForm(v)) return;
            auto [r, rp] = OwnOr(v.getDict(), key, resources, dictKey);
            Use({v}, true, r, rp, depth + 1);
        });
        entries(kPattern, [&](QPDFObjectHandle v, const std::string& key) {
            if (!v.isStream()) return;
            QPDFObjectHandle type = Get(v.getDict(), "/PatternType");
            if (!type.isInteger() || type.getIntValue() != 1) return;
            auto [r, rp] = OwnOr(v.getDict(), key, resources, dictKey);
            Use({v}, true, r, rp, depth + 1);
        });
        entries(kExtGState, [&](QPDFObjectHandle v, const std::string& key) {
            if (!v.isDictionary()) return;
            QPDFObjectHandle mask = Get(v, "/SMask");
            if (!mask.isDictionary()) return;
            QPDFObjectHandle group = Get(mask, "/G");
            if (!IsForm(group)) return;
            auto [r, rp] = OwnOr(group.getDict(), IdKey(group.getObjGen()), resources, dictKey);
            Use({group}, true, r, rp, depth + 1);
        });
        entries(kFont, [&](QPDFObjectHandle v, const std::string& key) {
            if (!v.isDictionary() || !IsName(Get(v, "/Subtype"), "/Type3")) return;
            auto [r, rp] = OwnOr(v, key, resources, dictKey);
            QPDFObjectHandle procs = Get(v, "/CharProcs");
            if (!procs.isDictionary()) return;
            for (auto& [k, glyph] : procs.getDictAsMap())
                if (glyph.isStream()) Use({glyph}, true, r, rp, depth + 1);
        });
    }

    void Prune(std::vector<RemovedResource>& removed)
    {
        // A category dictionary may be shared by several resource dictionaries: it is pruned
        // only when all of them may be, with the names any of them uses.
        struct Sub {
            QPDFObjectHandle dict;
            bool keep = false;
            std::set<std::string> used;
        };
        std::map<std::string, Sub> subs;
        for (auto& [key, d] : dicts_) {
            bool keep = d.keep || !AllReferrersKnown(d.dict);
            for (int c = 0; c < kCount; ++c) {
                QPDFObjectHandle sub = Get(d.dict, kCategoryKeys[c]);
                if (!sub.isDictionary()) continue;
                const std::string path = key + kCategoryKeys[c];
                const std::string subKey = KeyOf(sub, path);
                if (sub.isIndirect()) knownReferrers_[sub.getObjGen()].insert(path);
                Sub& s = subs[subKey];
                s.dict = sub;
                s.keep = s.keep || keep;
                s.used.insert(d.used[c].begin(), d.used[c].end());
                if (c == kColorSpace)
                    for (const char* def : {"/DefaultGray", "/DefaultRGB", "/DefaultCMYK"})
                        s.used.insert(def);
            }
        }
        for (auto& [key, s] : subs) {
            if (s.keep || !AllReferrersKnown(s.dict)) continue;
            for (const std::string& k : s.dict.getKeys()) {
                // A NUL is how qpdf holds a stray "#" nothing repaired: no content can match it.
                if (s.used.count(Meaning(k)) || k.find('\0') != std::string::npos) continue;
                removed.push_back({s.dict, k, s.dict.getKey(k)});
                s.dict.removeKey(k);
            }
        }
    }

    bool AllReferrersKnown(QPDFObjectHandle o)
    {
        if (!o.isIndirect()) return true;
        const std::set<std::string>& known = knownReferrers_[o.getObjGen()];
        for (const std::string& r : referrers_[o.getObjGen()])
            if (!known.count(r)) return false;
        return true;
    }

    // The key of a dictionary: its object number, or for a direct one the path it was first
    // met at, so that one direct dictionary placed in several objects in memory (a conversion
    // may share a page's resources with a form it makes) is one dictionary, not one per place.
    // Two handles are the same object (isSameObjectAs) exactly when they hold the same qpdf
    // object, so that object's address finds the dictionary; the handle kept with the key keeps
    // the object, and so its address, alive for the whole pass.
    std::string KeyOf(QPDFObjectHandle o, const std::string& path)
    {
        if (o.isIndirect()) return IdKey(o.getObjGen());
        auto [it, added] = direct_.try_emplace(o.getObjectPtr(), o, path);
        return it->second.second;
    }

    QPDF& pdf_;
    bool complete_ = true; // no object nested too deeply to be looked through
    std::unordered_map<const QPDFObject*, std::pair<QPDFObjectHandle, std::string>> direct_;
    // The paths that refer to each target, and those of the users found.
    std::unordered_set<QPDFObjGen, ObjGenHash> targets_;
    std::unordered_map<QPDFObjGen, std::vector<std::string>, ObjGenHash> referrers_;
    std::unordered_map<QPDFObjGen, std::set<std::string>, ObjGenHash> knownReferrers_;
    std::map<QPDFObjGen, StreamUses> parsed_;
    std::map<std::vector<QPDFObjGen>, StreamUses> joined_;
    std::map<std::string, DictUse> dicts_;
    std::set<std::string> visited_;
};

} // namespace

ContentResourceNames ScanContentResourceNames(std::string_view content)
{
    return ContentScanner(content).Run();
}

std::vector<RemovedResource> RemoveUnusedResources(QPDF& pdf)
{
    return Pruner(pdf).Run();
}

void RestoreResources(const std::vector<RemovedResource>& removed)
{
    for (const RemovedResource& r : removed) {
        QPDFObjectHandle category = r.category;
        category.replaceKey(r.key, r.value);
    }
}

} // namespace qzk
