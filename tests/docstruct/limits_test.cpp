// Path coordinates beyond the part-1 limits: scaled down by a whole factor with the matrix, line
// width and dash scaled along, so that the page renders the same.
#include "DocStructFixture.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include <qpdf/Buffer.hh>

#include "docstruct/CPDFA_ValidateLimits.h"
#include "host/IQZK_Content.h"

namespace
{

class Limits : public dstest::DocStructTest
{
protected:
    // Opens a one-page document with this content and the page's working copy of it.
    void OpenContent(const std::string& content)
    {
        qztest::PdfBuilder b;
        b.AddPage({0, 0, 612, 792}, content);
        Open(b);
        page = PageAt(0);
        ASSERT_EQ(page->GetContent(2, this->content.put()), S_OK);
        ASSERT_EQ(this->content->GetItems(items.put()), S_OK);
    }
    ComPtr<IQZK_Page> PageAt(LONG i)
    {
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> p;
        EXPECT_EQ(pages->GetItem(i, p.put()), S_OK);
        return p;
    }
    ComPtr<IQZK_Element> Item(LONG i)
    {
        ComPtr<IQZK_Element> e;
        EXPECT_EQ(items->GetItem(i, e.put()), S_OK);
        return e;
    }
    LONG ItemCount()
    {
        LONG n = 0;
        EXPECT_EQ(items->GetCount(&n), S_OK);
        return n;
    }
    // Runs the converter over every element, as the content walk does, and writes the content.
    void ConvertAll(CPDFA_ValidateLimits& conv)
    {
        conv.Init();
        for (LONG i = 0; i < ItemCount(); ++i)
            EXPECT_TRUE(conv.Convert(Item(i).get()));
        ASSERT_EQ(page->SetContent(content.get(), 2), S_OK);
    }
    static std::vector<double> Coords(IQZK_Element* e)
    {
        LONG ops = 0, n = 0;
        EXPECT_EQ(e->GetPathSize(&ops, &n), S_OK);
        std::vector<std::uint32_t> o(std::size_t(std::max<LONG>(ops, 1)));
        std::vector<double> c(std::size_t(std::max<LONG>(n, 1)));
        EXPECT_EQ(e->GetPath(o.data(), c.data()), S_OK);
        c.resize(std::size_t(n));
        return c;
    }

    ComPtr<IQZK_Page> page;
    ComPtr<IQZK_Content> content;
    ComPtr<IQZK_ElementList> items;
};

// The factor is the smallest whole number that brings the largest coordinate within ±32767.
TEST_F(Limits, FactorTable)
{
    struct Case {
        const char* path;
        double factor; // 1: unchanged
    } cases[] = {
        {"0 0 m 32767 -32767 l S", 1}, {"0 0 m -50000 10 l S", 2},    {"0 0 m 32767.5 10 l S", 2},
        {"0 0 m 100000 10 l S", 4},    {"10 20 40000 50000 re f", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        OpenContent(std::string("q 2 0 0 2 5 5 cm 4 w [6 3] 1 d ") + c.path + " Q\n");
        PdfA(1);
        ComPtr<IQZK_Element> path = Item(0);
        const std::vector<double> before = Coords(path.get());
        double mBefore[6];
        ASSERT_EQ(path->GetMatrix(mBefore), S_OK);
        CPDFA_ValidateLimits conv(&context, 317);
        conv.Init();
        EXPECT_TRUE(conv.Convert(path.get()));
        const std::vector<double> after = Coords(path.get());
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_DOUBLE_EQ(after[i], before[i] / c.factor);
        double m[6];
        ASSERT_EQ(path->GetMatrix(m), S_OK);
        EXPECT_DOUBLE_EQ(m[0], mBefore[0] * c.factor);
        EXPECT_DOUBLE_EQ(m[3], mBefore[3] * c.factor);
        EXPECT_DOUBLE_EQ(m[4], mBefore[4]);
        ComPtr<IQZK_DrawState> ds;
        ASSERT_EQ(path->GetDrawState(ds.put()), S_OK);
        double width = 0, phase = 0, dash[2] = {};
        ASSERT_EQ(ds->GetLineWidth(&width), S_OK);
        ASSERT_EQ(ds->GetDashPhase(&phase), S_OK);
        ASSERT_EQ(ds->GetDashArray(dash), S_OK);
        EXPECT_DOUBLE_EQ(width, 4 / c.factor);
        EXPECT_DOUBLE_EQ(phase, 1 / c.factor);
        EXPECT_DOUBLE_EQ(dash[0], 6 / c.factor);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.implementlimit")), c.factor == 1 ? 0 : 1);
    }
}

TEST_F(Limits, ActiveOnlyInPart1AndUntilAnAutomaticRaise)
{
    OpenContent("0 0 m 50000 0 l S 0 0 m 60000 0 l S\n");
    PdfA(2);
    CPDFA_ValidateLimits inactive(&context, 317);
    inactive.Init();
    EXPECT_FALSE(inactive.IsActive());
    EXPECT_TRUE(inactive.Convert(Item(0).get()));
    EXPECT_EQ(Coords(Item(0).get())[2], 50000);

    PdfA(1, 1, true);
    CPDFA_ValidateLimits conv(&context, 317);
    conv.Init();
    EXPECT_TRUE(conv.IsActive());
    EXPECT_TRUE(conv.Convert(Item(0).get()));
    EXPECT_FALSE(conv.IsActive());
    EXPECT_EQ(context.settings->part, 2);
    EXPECT_TRUE(conv.Convert(Item(1).get()));
    EXPECT_EQ(Coords(Item(0).get())[2], 50000); // kept
    EXPECT_EQ(Coords(Item(1).get())[2], 60000);
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.realvaluerange")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.implementlimit")), 0);
    EXPECT_FALSE(conv.Convert(nullptr));

    // A document-level converter raised the part to 3 after Init (embedded files that are no
    // PDF): the raise for the coordinates never takes the part back down.
    PdfA(1, 1, true);
    CPDFA_ValidateLimits late(&context, 317);
    late.Init();
    context.settings->RaisePart(3);
    EXPECT_TRUE(late.Convert(Item(0).get()));
    EXPECT_EQ(context.settings->part, 3);
}

// A clip beyond the limits shared by two paths is examined once.
TEST_F(Limits, SharedClipIsExaminedOnce)
{
    OpenContent("q 0.01 0 0 0.01 0 0 cm 0 0 m 60000 0 l 0 60000 l h W n "
                "0 0 m 100 100 l S 5 5 m 200 10 l S Q\n");
    PdfA(1);
    CPDFA_ValidateLimits conv(&context, 317);
    conv.Init();
    ASSERT_EQ(ItemCount(), 2);
    ComPtr<IQZK_DrawState> ds;
    ASSERT_EQ(Item(0)->GetDrawState(ds.put()), S_OK);
    ComPtr<IQZK_Element> clip;
    ASSERT_EQ(ds->GetClip(clip.put()), S_OK);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(conv.Convert(Item(0).get()));
    EXPECT_TRUE(conv.Convert(Item(1).get()));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.implementlimit")), 1);
}

std::string Render(const std::filesystem::path& file, const std::filesystem::path& dir)
{
    const std::filesystem::path stem = dir / (file.stem().string() + "-render");
    const std::string cmd = "pdftoppm -r 40 -gray -singlefile '" + file.string() + "' '" +
                            stem.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "";
    return qztest::ReadFileBytes(stem.string() + ".pgm");
}

// A page whose paths lie beyond the limits renders the same after scaling, and its content then
// holds no coordinate beyond them.
TEST_F(Limits, PageRendersTheSameAfterScaling)
{
    const std::string content =
        "q 0.01 0 0 0.01 0 0 cm\n"
        "300 w [2000 1000] 500 d 10000 10000 m 50000 60000 l 50000 10000 l h S\n"
        "0.5 g 40000 40000 15000 20000 re f\n"
        "0 g 5000 70000 m 20000 75000 30000 65000 45000 72000 c 45000 62000 l f\n"
        "Q\n"
        "q 1 0 0 1 0 0 cm 0.2 g 100 100 200 100 re f Q\n";
    OpenContent(content);
    const std::filesystem::path before = dir / "in.pdf";
    PdfA(1);
    CPDFA_ValidateLimits conv(&context, 317);
    ConvertAll(conv);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.implementlimit")), 3);
    const std::filesystem::path after = Save("scaled.pdf");

    QPDF check;
    check.processFile(after.string().c_str());
    QPDFObjectHandle savedPage = check.getAllPages().at(0);
    std::shared_ptr<Buffer> data = savedPage.getKey("/Contents").getStreamData(qpdf_dl_all);
    const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::regex number(R"(-?[0-9]+(\.[0-9]*)?)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it)
        EXPECT_LE(std::fabs(std::stod(it->str())), 32767.0) << it->str() << " in\n" << text;

    const std::string a = Render(before, dir.path()), b = Render(after, dir.path());
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    // The same picture: a few edge pixels may differ in antialiasing.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(static_cast<unsigned char>(a[i])) -
                     int(static_cast<unsigned char>(b[i]))) > 48)
            ++differing;
    EXPECT_LT(differing, a.size() / 500) << differing << " of " << a.size();
    // And the scaling was needed: the original paints something the test can see.
    std::size_t dark = 0;
    for (unsigned char c : a)
        dark += c < 128;
    EXPECT_GT(dark, a.size() / 100);
}

// A clip whose path lies beyond the limits is scaled with its matrix and written anew where it
// stood: the written content holds no coordinate beyond the limits, the clip still clips the
// path inside it, and it ends where it ended (the square after the Q is not clipped).  Cases: a
// clip set on its own ("W n"), and one set by a path that also paints ("W f").
TEST_F(Limits, ClipBeyondTheLimitsIsScaledAndStillClipsTheSameElements)
{
    struct Case {
        const char* name;
        const char* clip;
        int fixes;
        const char* written; // the clipping operators the written content holds
    } cases[] = {
        {"own", "5000 5000 m 60000 5000 l 60000 70000 l 5000 70000 l h W n\n", 1, "W n"},
        {"painted", "0.85 g 5000 5000 55000 65000 re W f\n", 2, "W n"},
        {"even-odd", "5000 5000 55000 65000 re 20000 20000 5000 5000 re W* n\n", 1, "W* n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        const std::string content = std::string("q 0.01 0 0 0.01 0 0 cm\n") + c.clip +
                                    "0.3 g 0 0 30000 30000 re f\n"
                                    "Q\n"
                                    "0.6 g 0 300 45 45 re f\n";
        OpenContent(content);
        const std::filesystem::path before = dir / "in.pdf";
        PdfA(1);
        CPDFA_ValidateLimits conv(&context, 317);
        ConvertAll(conv);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.implementlimit")), c.fixes);
        const std::filesystem::path after = Save(std::string("clip-") + c.name + ".pdf");

        QPDF check;
        check.processFile(after.string().c_str());
        QPDFObjectHandle savedPage = check.getAllPages().at(0);
        std::shared_ptr<Buffer> data = savedPage.getKey("/Contents").getStreamData(qpdf_dl_all);
        const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        const std::regex number(R"(-?[0-9]+(\.[0-9]*)?)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
             it != std::sregex_iterator(); ++it)
            EXPECT_LE(std::fabs(std::stod(it->str())), 32767.0) << it->str() << " in\n" << text;
        EXPECT_NE(text.find(c.written), std::string::npos) << text;

        const std::string a = Render(before, dir.path()), b = Render(after, dir.path());
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::abs(int(static_cast<unsigned char>(a[i])) -
                         int(static_cast<unsigned char>(b[i]))) > 48)
                ++differing;
        EXPECT_LT(differing, a.size() / 1000) << differing << " of " << a.size() << "\n" << text;
    }
}

} // namespace
