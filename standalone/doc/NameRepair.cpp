#include "standalone/doc/NameRepair.h"

#include <cctype>
#include <set>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "platform/limits.h"

namespace qzk
{
namespace
{

bool IsHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// qpdf keeps a stray number sign it reads as a NUL character (which no name can hold: PDF has no
// escape for it) and writes that back as a bare "#"; a "#" it holds is one a file escaped, or
// one added in memory, and is written bare too.
bool StrayAt(std::string_view s, std::size_t i)
{
    if (s[i] == '\0') return true;
    return s[i] == '#' && !(i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]));
}

class Repair
{
public:
    explicit Repair(QPDF& pdf) : pdf_(pdf) {}

    std::size_t Run()
    {
        for (QPDFObjectHandle o : pdf_.getAllObjects())
            Object(o, 0);
        Object(pdf_.getTrailer(), 0);
        // Content names that refer to resources are keys of resource dictionaries too, so a
        // document whose objects hold none has no content to look through (reading every
        // content stream again on each save would cost more than the repair is worth).
        if (count_ == 0) return 0;
        for (QPDFObjectHandle s : ContentStreams())
            Content(s);
        return count_;
    }

private:
    QPDFObjectHandle Escaped(QPDFObjectHandle name)
    {
        ++count_;
        return QPDFObjectHandle::newName(EscapeStrayNumberSigns(name.getName()));
    }

    // Keys and values of one object and of the direct objects inside it.
    void Object(QPDFObjectHandle o, int depth)
    {
        if (depth > qz::limits::kMaxDirectObjectNesting) return;
        QPDFObjectHandle dict = o.isStream() ? o.getDict() : o;
        if (dict.isDictionary()) {
            // The entries as they were when the walk came (null values count as absent); once a
            // key has been written anew its escaped form may be a later key, whose value is then
            // read again.
            bool rekeyed = false;
            for (auto& entry : dict.getDictAsMap()) {
                const std::string& key = entry.first;
                QPDFObjectHandle& held = entry.second;
                if (held.isNull()) continue;
                QPDFObjectHandle value = rekeyed ? dict.getKey(key) : held;
                Value(value, depth, [&](QPDFObjectHandle escaped) {
                    value = escaped;
                    dict.replaceKey(key, value);
                });
                if (HasStrayNumberSign(key)) {
                    ++count_;
                    rekeyed = true;
                    dict.removeKey(key);
                    dict.replaceKey(EscapeStrayNumberSigns(key), value);
                }
            }
        } else if (o.isArray()) {
            int i = 0;
            for (QPDFObjectHandle item : o.getArrayAsVector()) {
                Value(item, depth, [&](QPDFObjectHandle escaped) { o.setArrayItem(i, escaped); });
                ++i;
            }
        }
    }

    // A value inside an object at depth: a name with a stray sign is replaced (through put), a
    // direct container looked through.
    template <class Put> void Value(QPDFObjectHandle value, int depth, Put&& put)
    {
        switch (value.getTypeCode()) {
        case ::ot_name:
            if (HasStrayNumberSign(value.getName())) put(Escaped(value));
            break;
        case ::ot_dictionary:
        case ::ot_array:
            if (!value.isIndirect()) Object(value, depth + 1);
            break;
        default:
            break;
        }
    }

    // Every stream that holds content operators: page contents, forms, tiling patterns and the
    // glyph procedures of Type 3 fonts.
    std::vector<QPDFObjectHandle> ContentStreams()
    {
        std::vector<QPDFObjectHandle> out;
        std::set<QPDFObjGen> seen;
        auto add = [&](QPDFObjectHandle s) {
            if (s.isStream() && seen.insert(s.getObjGen()).second) out.push_back(s);
        };
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf_).getAllPages()) {
            QPDFObjectHandle c = page.getObjectHandle().getKey("/Contents");
            if (c.isArray())
                for (QPDFObjectHandle s : c.getArrayAsVector())
                    add(s);
            else
                add(c);
        }
        for (QPDFObjectHandle o : pdf_.getAllObjects()) {
            if (o.isStream()) {
                QPDFObjectHandle d = o.getDict();
                QPDFObjectHandle subtype = d.getKey("/Subtype"), type = d.getKey("/PatternType");
                if ((subtype.isName() && subtype.getName() == "/Form") ||
                    (type.isInteger() && type.getIntValue() == 1))
                    add(o);
            } else if (o.isDictionary() && o.getKey("/Subtype").isName() &&
                       o.getKey("/Subtype").getName() == "/Type3") {
                QPDFObjectHandle procs = o.getKey("/CharProcs");
                if (procs.isDictionary())
                    for (const std::string& k : procs.getKeys())
                        add(procs.getKey(k));
            }
        }
        return out;
    }

    void Content(QPDFObjectHandle stream)
    {
        std::string data;
        try {
            std::shared_ptr<Buffer> b = stream.getStreamData(qpdf_dl_generalized);
            data.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception&) {
            return; // not decodable here: the conversion has judged it already
        }
        if (data.find('#') == std::string::npos) return;

        struct Edit {
            std::size_t at, length;
            std::string text;
        };
        std::vector<Edit> edits;
        // The buffer wraps the data without copying it; the input source does not own it.
        Buffer wrapped(reinterpret_cast<unsigned char*>(data.data()), data.size());
        auto input = std::make_shared<BufferInputSource>("content", &wrapped, false);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        for (;;) {
            const qpdf_offset_t start = input->tell();
            QPDFTokenizer::Token t = tokenizer.readToken(input, "content", true);
            if (t.getType() == QPDFTokenizer::tt_eof || t.getType() == QPDFTokenizer::tt_bad) break;
            if (t.getType() == QPDFTokenizer::tt_name) {
                const std::string& raw = t.getRawValue();
                if (HasStrayNumberSign(raw)) {
                    // The raw text may follow white space the tokenizer passed over.
                    const std::size_t end = std::size_t(input->tell());
                    const std::size_t at = end - raw.size();
                    if (end >= raw.size() && at >= std::size_t(start))
                        edits.push_back({at, raw.size(), EscapeStrayNumberSigns(raw)});
                }
            } else if (t.getType() == QPDFTokenizer::tt_word && t.getValue() == "ID") {
                tokenizer.expectInlineImage(input);
                QPDFTokenizer::Token image = tokenizer.readToken(input, "content", true);
                if (image.getType() != QPDFTokenizer::tt_inline_image) break;
            }
        }
        if (edits.empty()) return;
        std::string out;
        out.reserve(data.size() + edits.size() * 2);
        std::size_t pos = 0;
        for (const Edit& e : edits) {
            out.append(data, pos, e.at - pos);
            out += e.text;
            pos = e.at + e.length;
        }
        out.append(data, pos, std::string::npos);
        count_ += edits.size();

        Pl_Buffer buffer("escaped content");
        Pl_Flate flate("escaped content flate", &buffer, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(out.data()), out.size());
        flate.finish();
        std::shared_ptr<Buffer> b = buffer.getBufferSharedPointer();
        stream.replaceStreamData(
            std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()),
            QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    }

    QPDF& pdf_;
    std::size_t count_ = 0;
};

} // namespace

bool HasStrayNumberSign(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        if (StrayAt(name, i)) return true;
    return false;
}

std::string EscapeStrayNumberSigns(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 4);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (StrayAt(name, i))
            out += "#23";
        else
            out += name[i];
    }
    return out;
}

std::size_t EscapeStrayNumberSignsInDocument(QPDF& pdf)
{
    return Repair(pdf).Run();
}

} // namespace qzk
