#include "standalone/doc/UnusedResources.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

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

constexpr std::array<const char*, kCount> kCategoryKeys = {
    "/XObject", "/Shading", "/Pattern", "/ExtGState", "/ColorSpace", "/Font", "/Properties"};

using NameSets = std::array<std::set<std::string>, kCount>;

// The resource names one content stream uses; ok is false when it could not be read whole.
struct StreamUses {
    bool ok = false;
    NameSets names;
};

std::string IdKey(QPDFObjGen og)
{
    return std::to_string(og.getObj()) + "_" + std::to_string(og.getGen());
}

// The key of an object for merging what reaches it: its object number when indirect, else the
// path to it from the nearest indirect object (the same path the reference scan records).

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name a dictionary key is read back as.  qpdf holds names decoded but writes a "#" it holds
// as it is, so a held "#xx" (as the stray-sign repair leaves it) is the escape of one character
// in the file, and so in the content that names it.
std::string Meaning(const std::string& key)
{
    if (key.find('#') == std::string::npos) return key;
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        int hi = -1, lo = -1;
        if (key[i] == '#' && i + 2 < key.size() && (hi = HexValue(key[i + 1])) >= 0 &&
            (lo = HexValue(key[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += key[i];
        }
    }
    return out;
}

bool IsName(QPDFObjectHandle o, const char* name)
{
    return o.isName() && o.getName() == name;
}

bool IsForm(QPDFObjectHandle o)
{
    return o.isStream() && IsName(o.getDict().getKey("/Subtype"), "/Form");
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// Reads the names a content stream gives resource operators.  Operand names are kept since the
// last operator; an inline image's dictionary names count as colour space names (its /CS value,
// or the base of an /Indexed array, may be a resource; a name that is not one matches nothing).
// The lexer knows only what tells names and operators apart (strings, comments, delimiters);
// inline image data is passed over by qpdf's tokenizer, which knows how to find its end.
StreamUses ParseContent(const std::string& data)
{
    StreamUses out;
    struct Operand {
        bool name;
        std::string value;
    };
    std::vector<Operand> operands;
    auto lastName = [&](std::size_t back) -> const std::string* {
        if (operands.size() < back) return nullptr;
        const Operand& o = operands[operands.size() - back];
        return o.name ? &o.value : nullptr;
    };
    std::shared_ptr<BufferInputSource> input; // made for the first inline image
    const std::size_t n = data.size();
    std::size_t i = 0;
    try {
        while (i < n) {
            const char c = data[i];
            if (IsWhite(c)) {
                ++i;
            } else if (c == '%') {
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
            } else if (c == '(') {
                int depth = 0;
                for (; i < n; ++i) {
                    if (data[i] == '\\') {
                        ++i;
                    } else if (data[i] == '(') {
                        ++depth;
                    } else if (data[i] == ')' && --depth == 0) {
                        ++i;
                        break;
                    }
                }
                if (depth != 0) return out; // unterminated
                operands.push_back({false, {}});
            } else if (c == '<' && i + 1 < n && data[i + 1] == '<') {
                i += 2;
                operands.push_back({false, {}});
            } else if (c == '<') {
                const std::size_t close = data.find('>', i);
                if (close == std::string::npos) return out;
                for (std::size_t k = i + 1; k < close; ++k)
                    if (!IsWhite(data[k]) && HexValue(data[k]) < 0) return out;
                i = close + 1;
                operands.push_back({false, {}});
            } else if (c == '>') {
                if (i + 1 >= n || data[i + 1] != '>') return out;
                i += 2;
                operands.push_back({false, {}});
            } else if (c == '[' || c == ']' || c == '{' || c == '}') {
                ++i;
                operands.push_back({false, {}});
            } else if (c == ')') {
                return out;
            } else if (c == '/') {
                std::string name = "/";
                for (++i; i < n && !IsWhite(data[i]) && !IsDelimiter(data[i]); ++i) {
                    int hi = -1, lo = -1;
                    if (data[i] == '#' && i + 2 < n && (hi = HexValue(data[i + 1])) >= 0 &&
                        (lo = HexValue(data[i + 2])) >= 0) {
                        name += char(hi * 16 + lo);
                        i += 2;
                    } else {
                        name += data[i];
                    }
                }
                operands.push_back({true, std::move(name)});
            } else {
                const std::size_t begin = i;
                while (i < n && !IsWhite(data[i]) && !IsDelimiter(data[i]))
                    ++i;
                const std::string_view word(data.data() + begin, i - begin);
                const char f = word.front();
                if ((f >= '0' && f <= '9') || f == '+' || f == '-' || f == '.' || word == "true" ||
                    word == "false" || word == "null") {
                    operands.push_back({false, {}});
                    continue;
                }
                auto use = [&](Category cat, std::size_t back) {
                    if (const std::string* name = lastName(back)) out.names[cat].insert(*name);
                };
                if (word == "Do")
                    use(kXObject, 1);
                else if (word == "sh")
                    use(kShading, 1);
                else if (word == "gs")
                    use(kExtGState, 1);
                else if (word == "cs" || word == "CS")
                    use(kColorSpace, 1);
                else if (word == "scn" || word == "SCN")
                    use(kPattern, 1);
                else if (word == "Tf")
                    use(kFont, 2);
                else if (word == "BDC" || word == "DP")
                    use(kProperties, 1);
                else if (word == "ID") {
                    for (const Operand& o : operands)
                        if (o.name) out.names[kColorSpace].insert(o.value);
                    if (!input) input = std::make_shared<BufferInputSource>("content", data);
                    input->seek(qpdf_offset_t(i), SEEK_SET);
                    QPDFTokenizer tokenizer;
                    tokenizer.allowEOF();
                    tokenizer.expectInlineImage(input);
                    QPDFTokenizer::Token image = tokenizer.readToken(input, "content", true);
                    if (image.getType() != QPDFTokenizer::tt_inline_image) return out;
                    i = std::size_t(input->tell());
                }
                operands.clear();
            }
        }
    } catch (const std::exception&) {
        return out;
    }
    out.ok = true;
    return out;
}

// One resource dictionary reached from the users found.
struct DictUse {
    QPDFObjectHandle dict;
    std::string key;
    bool keep = false; // some user could not be read whole
    NameSets used;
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
            if (!ScanReferences() || !ReadPages()) return {};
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
            QPDFObjectHandle contents = page.getKey("/Contents");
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

    // Records, for every indirect object reachable from the trailer, the places that refer to
    // it (nearest indirect holder and the key path inside it).  False when some object nests too
    // deeply to be looked through: a reference could then be missed.
    bool ScanReferences()
    {
        std::vector<QPDFObjectHandle> work;
        std::set<QPDFObjGen> seen;
        bool complete = true;
        std::function<void(QPDFObjectHandle, const std::string&, int)> walk =
            [&](QPDFObjectHandle o, const std::string& path, int depth) {
                if (depth > qz::limits::kMaxDirectObjectNesting) {
                    complete = false;
                    return;
                }
                if (o.isDictionary()) {
                    for (auto& [k, v] : o.getDictAsMap())
                        Child(v, path + k, depth, walk, work);
                } else if (o.isArray()) {
                    int i = 0;
                    for (QPDFObjectHandle v : o.getArrayAsVector())
                        Child(v, path + "[" + std::to_string(i++) + "]", depth, walk, work);
                }
            };
        walk(pdf_.getTrailer(), "trailer", 0);
        while (!work.empty()) {
            QPDFObjectHandle o = work.back();
            work.pop_back();
            if (!seen.insert(o.getObjGen()).second) continue;
            walk(o.isStream() ? o.getDict() : o, IdKey(o.getObjGen()), 0);
        }
        return complete;
    }

    template <class Walk>
    void Child(QPDFObjectHandle v, const std::string& path, int depth, Walk& walk,
               std::vector<QPDFObjectHandle>& work)
    {
        if (v.isIndirect()) {
            referrers_[IdKey(v.getObjGen())].insert(path);
            work.push_back(v);
        } else {
            walk(v, path, depth + 1);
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
            QPDFObjectHandle r = node.getKey("/Resources");
            if (r.isDictionary()) return {r, IdKey(node.getObjGen()) + "/Resources"};
            node = node.getKey("/Parent");
        }
        return {QPDFObjectHandle::newNull(), ""};
    }

    // The dictionary a nested content (form, pattern, glyphs) uses: its own, else its invoker's.
    static std::pair<QPDFObjectHandle, std::string> OwnOr(QPDFObjectHandle holder,
                                                          const std::string& holderKey,
                                                          QPDFObjectHandle resources,
                                                          const std::string& resourcesPath)
    {
        QPDFObjectHandle own = holder.getKey("/Resources");
        if (own.isDictionary()) return {own, holderKey + "/Resources"};
        return {resources, resourcesPath};
    }

    void Annotations(QPDFObjectHandle page, QPDFObjectHandle resources, const std::string& path)
    {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) return;
        for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
            if (!annot.isDictionary()) continue;
            QPDFObjectHandle ap = annot.getKey("/AP");
            if (!ap.isDictionary()) continue;
            for (const char* which : {"/N", "/R", "/D"}) {
                QPDFObjectHandle a = ap.getKey(which);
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
        if (added) {
            try {
                std::shared_ptr<Buffer> b = stream.getStreamData(qpdf_dl_generalized);
                it->second = ParseContent(
                    std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()));
            } catch (const std::exception&) {
                it->second.ok = false;
            }
        }
        return it->second;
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
        knownReferrers_[key].insert(path);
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
        NameSets names;
        if (streams.size() == 1) {
            const StreamUses& u = Parsed(streams.front());
            if (!u.ok) {
                d.keep = true;
                return;
            }
            names = u.names;
        } else if (!streams.empty()) {
            // Page content split over streams may split an operator from its operands.
            std::string all;
            for (QPDFObjectHandle s : streams) {
                try {
                    std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
                    all.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
                    all += '\n';
                } catch (const std::exception&) {
                    d.keep = true;
                    return;
                }
            }
            StreamUses u = ParseContent(all);
            if (!u.ok) {
                d.keep = true;
                return;
            }
            names = std::move(u.names);
        }
        for (int c = 0; c < kCount; ++c)
            d.used[c].insert(names[c].begin(), names[c].end());
        const std::string dictKey = d.key;
        Nested(resources, dictKey, names, depth);
    }

    // The contents the used resources hold: forms, tiling patterns, soft-mask groups, glyphs.
    void Nested(QPDFObjectHandle resources, const std::string& dictKey, const NameSets& names,
                int depth)
    {
        auto entries = [&](Category c, auto&& each) {
            QPDFObjectHandle sub = resources.getKey(kCategoryKeys[c]);
            if (!sub.isDictionary()) return;
            const std::string subKey = KeyOf(sub, dictKey + kCategoryKeys[c]);
            for (const std::string& k : sub.getKeys()) {
                if (!names[c].count(Meaning(k))) continue;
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
            QPDFObjectHandle type = v.getDict().getKey("/PatternType");
            if (!type.isInteger() || type.getIntValue() != 1) return;
            auto [r, rp] = OwnOr(v.getDict(), key, resources, dictKey);
            Use({v}, true, r, rp, depth + 1);
        });
        entries(kExtGState, [&](QPDFObjectHandle v, const std::string& key) {
            if (!v.isDictionary()) return;
            QPDFObjectHandle mask = v.getKey("/SMask");
            if (!mask.isDictionary()) return;
            QPDFObjectHandle group = mask.getKey("/G");
            if (!IsForm(group)) return;
            auto [r, rp] = OwnOr(group.getDict(), IdKey(group.getObjGen()), resources, dictKey);
            Use({group}, true, r, rp, depth + 1);
        });
        entries(kFont, [&](QPDFObjectHandle v, const std::string& key) {
            if (!v.isDictionary() || !IsName(v.getKey("/Subtype"), "/Type3")) return;
            auto [r, rp] = OwnOr(v, key, resources, dictKey);
            QPDFObjectHandle procs = v.getKey("/CharProcs");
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
            bool keep = d.keep || !AllReferrersKnown(d.dict, key);
            for (int c = 0; c < kCount; ++c) {
                QPDFObjectHandle sub = d.dict.getKey(kCategoryKeys[c]);
                if (!sub.isDictionary()) continue;
                const std::string path = key + kCategoryKeys[c];
                const std::string subKey = KeyOf(sub, path);
                if (sub.isIndirect()) knownReferrers_[subKey].insert(path);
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
            if (s.keep || !AllReferrersKnown(s.dict, key)) continue;
            for (const std::string& k : s.dict.getKeys()) {
                // A NUL is how qpdf holds a stray "#" nothing repaired: no content can match it.
                if (s.used.count(Meaning(k)) || k.find('\0') != std::string::npos) continue;
                removed.push_back({s.dict, k, s.dict.getKey(k)});
                s.dict.removeKey(k);
            }
        }
    }

    bool AllReferrersKnown(QPDFObjectHandle o, const std::string& key)
    {
        if (!o.isIndirect()) return true;
        const std::set<std::string>& known = knownReferrers_[key];
        for (const std::string& r : referrers_[key])
            if (!known.count(r)) return false;
        return true;
    }

    // The key of a dictionary: its object number, or for a direct one the path it was first
    // met at, so that one direct dictionary placed in several objects in memory (a conversion
    // may share a page's resources with a form it makes) is one dictionary, not one per place.
    std::string KeyOf(QPDFObjectHandle o, const std::string& path)
    {
        if (o.isIndirect()) return IdKey(o.getObjGen());
        for (const auto& [seen, key] : direct_)
            if (seen.isSameObjectAs(o)) return key;
        direct_.emplace_back(o, path);
        return path;
    }

    QPDF& pdf_;
    std::vector<std::pair<QPDFObjectHandle, std::string>> direct_;
    std::unordered_map<std::string, std::set<std::string>> referrers_;
    std::unordered_map<std::string, std::set<std::string>> knownReferrers_;
    std::map<QPDFObjGen, StreamUses> parsed_;
    std::map<std::string, DictUse> dicts_;
    std::set<std::string> visited_;
};

} // namespace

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
