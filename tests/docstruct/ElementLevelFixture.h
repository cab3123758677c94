// Element-level converter tests: the converters run inside a real tree (the PDF/X root with its
// page driver and content walk) over a document opened through the stand-in host, and the
// saved file is read back with qpdf: the marked-content and text-object operators of its
// contents, how they nest, and how the pages render (pdftoppm).
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>
#include <vector>

#include "core/CDocIterator.h"
#include "tests/cli/CliSupport.h"
#include "tests/docstruct/DocStructFixture.h"

namespace dstest
{

// A document-level step that only lets the root go on to the pages.
class PassDocument : public CBaseConverter
{
public:
    explicit PassDocument(CConfig* context) : CBaseConverter(context, 199) {}
    int GetLevel() const override { return kLevelDocument; }
    bool Convert(IUnknown*) override { return true; }
};

// One operator of a content stream with its operands.
struct Op {
    std::string op;
    mutable std::vector<QPDFObjectHandle> operands; // qpdf's readers are not const
};

// A new stream of the builder's document with this dictionary (PDF syntax) and data.
inline QPDFObjectHandle StreamOf(qztest::PdfBuilder& b, const std::string& dict,
                                 const std::string& data)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
    QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
    for (const std::string& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    return s;
}

inline std::vector<Op> OpsOf(QPDFObjectHandle streams)
{
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<Op> ops;
        std::vector<QPDFObjectHandle> pending;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isOperator()) {
                ops.push_back({o.getOperatorValue(), pending});
                pending.clear();
            } else {
                pending.push_back(o);
            }
        }
        void handleEOF() override {}
    } collect;
    QPDFObjectHandle::parseContentStream(streams, &collect);
    return collect.ops;
}

// The tags of the BDC/BMC operators, in order ("/Span", "/Figure" ...).
inline std::vector<std::string> MarkTags(const std::vector<Op>& ops)
{
    std::vector<std::string> tags;
    for (const Op& o : ops)
        if ((o.op == "BDC" || o.op == "BMC") && !o.operands.empty() && o.operands[0].isName())
            tags.push_back(o.operands[0].getName());
    return tags;
}

inline int CountOp(const std::vector<Op>& ops, const std::string& name)
{
    int n = 0;
    for (const Op& o : ops)
        n += o.op == name;
    return n;
}

// "" when marked content and text objects nest properly (BMC BT ET EMC and BT BMC EMC ET are
// sound, BMC BT EMC ET is not) and no "Figure" lies inside a "Span"; what is wrong otherwise.
inline std::string NestingFault(const std::vector<Op>& ops)
{
    std::vector<std::string> open; // "BT" or a marked-content tag
    for (const Op& o : ops) {
        if (o.op == "BT") {
            open.push_back("BT");
        } else if (o.op == "ET") {
            if (open.empty() || open.back() != "BT") return "ET closes marked content";
            open.pop_back();
        } else if (o.op == "BDC" || o.op == "BMC") {
            const std::string tag = o.operands.empty() ? "?" : o.operands[0].unparse();
            if (tag == "/Figure")
                for (const std::string& s : open)
                    if (s == "/Span") return "a Figure inside a Span";
            open.push_back(tag);
        } else if (o.op == "EMC") {
            if (open.empty() || open.back() == "BT") return "EMC closes a text object";
            open.pop_back();
        }
    }
    return open.empty() ? "" : "left open: " + open.back();
}

class ElementLevelTest : public DocStructTest
{
protected:
    // Runs a PDF/X root over the opened document with the given element converters (attached
    // in order); Finish runs at the end, as in a run.
    bool RunElements(std::vector<std::unique_ptr<CBaseConverter>> converters)
    {
        CDocIterator root(&context);
        root.AddConverter(std::make_unique<PassDocument>(&context));
        for (auto& c : converters)
            root.AddConverter(std::move(c));
        return root.Convert(doc.get());
    }
    template <class C> bool RunOne(int id)
    {
        std::vector<std::unique_ptr<CBaseConverter>> list;
        list.push_back(std::make_unique<C>(&context, id));
        return RunElements(std::move(list));
    }
    // Saves the converted document and reads it back.
    std::shared_ptr<QPDF> SaveAndRead(const std::string& name)
    {
        std::filesystem::path out = Save(name);
        auto q = std::make_shared<QPDF>();
        q->processFile(out.string().c_str());
        return q;
    }
    static QPDFObjectHandle PageOf(QPDF& q, int index = 0)
    {
        return q.getAllPages().at(std::size_t(index));
    }
    static std::vector<Op> PageOps(QPDF& q, int index = 0)
    {
        return OpsOf(PageOf(q, index).getKey("/Contents"));
    }
};

// How many pixels of all pages of a and b, rendered in gray at dpi, differ by more than a
// quarter of the gray range (anti-aliasing differences stay below it; a rectangle shown or
// hidden does not); -1 when they do not render to the same number of equally sized pages.
inline long RenderDifference(const std::filesystem::path& a, const std::filesystem::path& b,
                             const std::filesystem::path& folder, int dpi = 36)
{
    std::vector<clitest::Page> pa = clitest::Render(a, folder, "a", dpi);
    std::vector<clitest::Page> pb = clitest::Render(b, folder, "b", dpi);
    if (pa.empty() || pa.size() != pb.size()) return -1;
    long differing = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        if (pa[i].width != pb[i].width || pa[i].height != pb[i].height) return -1;
        for (std::size_t k = 0; k < pa[i].gray.size(); ++k)
            differing += std::abs(int(pa[i].gray[k]) - int(pb[i].gray[k])) > 64;
    }
    return differing;
}

} // namespace dstest
