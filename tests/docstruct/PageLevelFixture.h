// Page-level converter tests: the converter is attached to a page-level parent that knows the
// opened document (as the trees' page drivers do), and each page of the document is handed to
// it as the page iterator hands it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/LeveledConverter.h"
#include "tests/docstruct/DocStructFixture.h"

namespace dstest
{

// The page level of a tree: converters attached to it are initialised and run in order; it
// answers the document being converted, as a page driver does.
class PageLevel : public LeveledConverter
{
public:
    PageLevel(CConfig* context, ComPtr<IQZK_Document> doc)
        : LeveledConverter(context, 200), doc_(std::move(doc))
    {
    }
    int GetLevel() const override { return kLevelPage; }
    ComPtr<IQZK_Document> GetDocument() override { return doc_; }

private:
    ComPtr<IQZK_Document> doc_;
};

class PageLevelTest : public DocStructTest
{
protected:
    // Attaches a new converter of class C to the page level (Init runs now, with the settings
    // as they stand).  Call after Open.
    template <class C> C& Attach(int id)
    {
        if (!level) level = std::make_unique<PageLevel>(&context, doc);
        auto converter = std::make_unique<C>(&context, id);
        C* raw = converter.get();
        level->AddConverter(std::move(converter));
        return *raw;
    }
    ComPtr<IQZK_Page> Page(int index)
    {
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> page;
        EXPECT_EQ(pages->GetItem(index, page.put()), S_OK);
        return page;
    }
    // Runs the page level on page index.
    bool ConvertPage(int index = 0) { return level->Convert(Page(index).get()); }
    bool FinishAll() { return level->Finish(); }

    // The opened document's objects, for looking at the result.
    QPDFObjectHandle PageObj(int index = 0) { return pdf()->getAllPages().at(std::size_t(index)); }
    QPDFObjectHandle Annots(int index = 0) { return PageObj(index).getKey("/Annots"); }
    QPDFObjectHandle Annot(int i, int page = 0) { return Annots(page).getArrayItem(i); }
    int AnnotCount(int page = 0)
    {
        QPDFObjectHandle a = Annots(page);
        return a.isArray() ? a.getArrayNItems() : 0;
    }
    static std::vector<double> Numbers(QPDFObjectHandle array)
    {
        std::vector<double> v;
        if (array.isArray())
            for (int i = 0; i < array.getArrayNItems(); ++i)
                v.push_back(array.getArrayItem(i).getNumericValue());
        return v;
    }
    // The locations recorded under a message, in order.
    std::vector<int> Locations(ATOM32 id) const
    {
        std::vector<int> out;
        auto it = report->GetEntries().find(id);
        if (it == report->GetEntries().end()) return out;
        for (const ReportEntry& e : it->second)
            out.insert(out.end(), e.locations.begin(), e.locations.end());
        return out;
    }
    // The first parameter text of every entry under a message.
    std::vector<std::string> Params(ATOM32 id) const
    {
        std::vector<std::string> out;
        auto it = report->GetEntries().find(id);
        if (it == report->GetEntries().end()) return out;
        for (const ReportEntry& e : it->second) {
            auto p = e.parameters.find(1);
            out.push_back(p == e.parameters.end() ? "" : qz::Utf16ToUtf8(p->second.text));
        }
        return out;
    }

    void TearDown() override
    {
        level.reset();
        DocStructTest::TearDown();
    }

    std::unique_ptr<PageLevel> level;
};

// A content stream of the builder's document.
inline QPDFObjectHandle NewStream(qztest::PdfBuilder& b, const std::string& dict,
                                  const std::string& data)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
    QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
    for (const std::string& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    return s;
}

} // namespace dstest
