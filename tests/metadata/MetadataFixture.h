// Shared helpers of the metadata tests: XMP packets written in a few lines, and reading a
// processed packet back through the XMP toolkit.
#pragma once

#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include <string>

#include "host/IAUX.h"
#include "platform/com.h"
#include "tests/docstruct/DocStructFixture.h"

namespace mdtest
{

inline constexpr const char* kDC = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* kXMP = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kPDF = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* kMM = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr const char* kEXT = "http://www.aiim.org/pdfa/ns/extension/";
inline constexpr const char* kPDFAID = "http://www.aiim.org/pdfa/ns/id/";

// A packet whose one rdf:Description holds the given namespace declarations and body.
inline std::string Packet(const std::string& xmlns, const std::string& body)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" " +
           xmlns + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

inline std::string BlockText(IMemBlock* block)
{
    if (!block) return std::string();
    BYTE* data = nullptr;
    std::size_t size = 0;
    block->GetData(&data);
    block->GetSize(&size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A parsed packet for the checks; the toolkit is kept started while one exists.
class ParsedXmp
{
public:
    explicit ParsedXmp(const std::string& bytes)
    {
        xmp_init();
        xmp_ = xmp_new_empty();
        ok_ = xmp_parse(xmp_, bytes.data(), bytes.size());
    }
    ~ParsedXmp()
    {
        xmp_free(xmp_);
        xmp_terminate();
    }
    ParsedXmp(const ParsedXmp&) = delete;
    bool ok() const { return ok_; }
    bool Has(const char* ns, const std::string& path) const
    {
        return xmp_has_property(xmp_, ns, path.c_str());
    }
    std::string Get(const char* ns, const std::string& path, uint32_t* bits = nullptr) const
    {
        XmpStringPtr s = xmp_string_new();
        uint32_t b = 0;
        std::string out;
        if (xmp_get_property(xmp_, ns, path.c_str(), s, &b)) out = xmp_string_cstr(s);
        xmp_string_free(s);
        if (bits) *bits = b;
        return out;
    }
    uint32_t Bits(const char* ns, const std::string& path) const
    {
        uint32_t b = 0;
        Get(ns, path, &b);
        return b;
    }
    int Count(const char* ns, const std::string& array) const
    {
        int n = 0;
        while (Has(ns, array + "[" + std::to_string(n + 1) + "]"))
            ++n;
        return n;
    }

private:
    XmpPtr xmp_ = nullptr;
    bool ok_ = false;
};

// A converter test over a small file with an XMP packet and an Info dictionary of its own.
class MetadataTest : public dstest::DocStructTest
{
protected:
    // A one-page file; packet: the catalog's /Metadata (empty: none); info: the trailer's
    // /Info in PDF syntax (empty: none).
    void Build(const std::string& packet, const std::string& info,
               const std::string& name = "in.pdf", const std::string& version = "1.4")
    {
        qztest::PdfBuilder b;
        b.AddPage();
        if (!packet.empty()) b.Root().replaceKey("/Metadata", MetadataStream(b.Pdf(), packet));
        if (!info.empty())
            b.Pdf().getTrailer().replaceKey(
                "/Info", b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(info)));
        qztest::PdfBuilder::Write options;
        options.version = version;
        Open(b.WriteTo(dir / name, options));
    }
    static QPDFObjectHandle MetadataStream(QPDF& pdf, const std::string& packet)
    {
        QPDFObjectHandle s = pdf.newStream(packet);
        s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        return s;
    }
    // The document's packet as it is now ("" when there is none).
    std::string Xmp()
    {
        QPDFObjectHandle s = Root().getKey("/Metadata");
        if (!s.isStream()) return std::string();
        std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    }
    QPDFObjectHandle Info() { return pdf()->getTrailer().getKey("/Info"); }
    // An Info entry's text ("<none>" when missing).
    std::string InfoText(const std::string& key)
    {
        QPDFObjectHandle i = Info();
        if (!i.isDictionary() || !i.hasKey(key)) return "<none>";
        QPDFObjectHandle v = i.getKey(key);
        return v.isString() ? v.getUTF8Value() : v.isName() ? v.getName() : v.unparse();
    }
};

} // namespace mdtest
