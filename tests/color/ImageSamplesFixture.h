// A one-page document that shows one image XObject (/Im0) or an inline image, for the tests of
// the image sample operations: the image's stream as qpdf sees it, its elements and a target.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include "color/CMConfig.h"
#include "color/ImageSampleTarget.h"
#include "core/CConfig.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace imagetest
{

inline std::string Flate(const std::string& data)
{
    Pl_Buffer out("flate out");
    Pl_Flate flate("flate", &out, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    std::unique_ptr<Buffer> buffer(out.getBuffer());
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

class ImageDocTest : public enginetest::EngineTest
{
protected:
    // Opens a document whose page shows /Im0, an image stream with this dictionary and data
    // (written as given), through `content`.
    void OpenWithImage(const std::string& dict, const std::string& data,
                       const std::string& content = "q 10 0 0 10 0 0 cm /Im0 Do Q\n")
    {
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage({0, 0, 10, 10}, content);
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&b.Pdf(), data);
        QPDFObjectHandle d = dstest::Parse(dict);
        for (const auto& key : d.getKeys())
            image.getDict().replaceKey(key, d.getKey(key));
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        page.replaceKey("/Resources", dstest::Parse("<< /XObject << >> >>"));
        page.getKey("/Resources")
            .getKey("/XObject")
            .replaceKey("/Im0", b.Pdf().makeIndirectObject(image));
        Open(b);
    }
    // The first page's /Im0 in the open document.
    QPDFObjectHandle ImageStream()
    {
        QPDFObjectHandle page = pdf()->getAllPages().at(0);
        return page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
    }
    ComPtr<IQZS_Object> ImageObject() { return qzs::Wrap(cos.get(), ImageStream()); }
    ComPtr<IQZK_Image> ImageOf(ComPtr<IQZS_Object> stream)
    {
        ComPtr<IQZK_Image> image;
        EXPECT_EQ(doc->CreateImage(stream.get(), image.put()), S_OK);
        return image;
    }
    // Element i of the first page's content.
    ComPtr<IQZK_Element> Element(LONG i)
    {
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> page;
        EXPECT_EQ(pages->GetItem(0, page.put()), S_OK);
        ComPtr<IQZK_Content> content;
        EXPECT_EQ(page->GetContent(0, content.put()), S_OK);
        ComPtr<IQZK_ElementList> items;
        EXPECT_EQ(content->GetItems(items.put()), S_OK);
        ComPtr<IQZK_Element> e;
        EXPECT_EQ(items->GetItem(i, e.put()), S_OK);
        return e;
    }
    ImageSampleTarget Target(LONG type, std::uint32_t maxBits = 0)
    {
        ImageSampleTarget t;
        t.context = &context;
        t.document = doc;
        t.targetSpace = Std(type);
        t.maxBitsPerComponent = maxBits;
        return t;
    }
    static std::string Decoded(QPDFObjectHandle stream)
    {
        auto buffer = stream.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }
};

} // namespace imagetest
