// Every page of every corpus file that opens: parsed into elements and written back unchanged,
// the content is the same operators and the page renders the same.
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <set>

#include "tests/standalone/content/ContentTestSupport.h"
#include "tests/support/corpus.h"

using namespace qzktest;

namespace
{

// Round trip of one content: the serialised unchanged content has the stored operators.
void ExpectSameOperators(qzk::ContentObject& c, const std::string& where)
{
    std::vector<std::string> before = Operators(c.Data());
    std::vector<std::string> after = Operators(c.Serialize());
    // Equal counts must be established first, since the loop below indexes both lists with one
    // counter. A failed assertion here returns from this helper only, so the calling test goes on
    // with its next content.
    ASSERT_EQ(before.size(), after.size()) << where << ": operator count changed";
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(before[i], after[i]) << where << ": operator " << i << " differs";
}

// The forms a resource dictionary draws, depth first, each once.
void Forms(QPDFObjectHandle res, std::set<QPDFObjGen>& seen, std::vector<QPDFObjectHandle>& out,
           int depth)
{
    // A missing or null /Resources ends the descent here. The page's own resources are depth 0, so
    // dictionaries down to depth 16 are searched.
    if (!res.isDictionary() || depth > 16) return;
    QPDFObjectHandle x = res.getKey("/XObject");
    if (!x.isDictionary()) return;
    for (auto& k : x.getKeys()) {
        QPDFObjectHandle f = x.getKey(k);
        // The order of the tests matters: direct objects have no object number of their own, so
        // they must be turned away before getObjGen() keys the set. The insert records images as
        // well as forms, and because it comes before the recursion, a form whose resources lead
        // back to itself is not entered again.
        if (!f.isStream() || !f.isIndirect() || !seen.insert(f.getObjGen()).second) continue;
        QPDFObjectHandle st = f.getDict().getKey("/Subtype");
        if (!st.isName() || st.getName() != "/Form") continue;
        out.push_back(f);
        // A form is listed before the forms nested in it. One without its own /Resources is still
        // listed, but nothing is searched below it.
        Forms(f.getDict().getKey("/Resources"), seen, out, depth + 1);
    }
}

} // namespace

TEST(ContentRoundTrip, EveryCorpusPageKeepsItsOperatorsAndRendersTheSame)
{
    QZ_REQUIRE_CORPUS();
    // The process id keeps test processes running at the same time out of each other's files.
    auto tmp = std::filesystem::temp_directory_path() / ("qzk-rt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    int pagesChecked = 0;
    for (const auto& file : qztest::CorpusFiles()) {
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        try {
            pdf->processFile(file.string().c_str());
        } catch (const std::exception&) {
            continue; // files that do not open (a password nobody has) are not part of this test
        }
        OpenDoc d = Wrap(pdf);
        std::string name = file.filename().string();
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        // The set lives as long as the file, not the page: a form drawn on several pages is
        // checked and rewritten at its first page only. Object numbers mean nothing in another
        // document, so each file starts with an empty set.
        std::set<QPDFObjGen> seen;
        // The renders compare qpdf's own rewrite of the file with the rewrite that carries the
        // written-back contents, so that qpdf's repair of a damaged file counts for both.
        auto baseline = tmp / ("base-" + name);
        // This has to be saved before the page loop, which changes the same QPDF in memory.
        Save(*pdf, baseline);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            QPDFObjectHandle page = pages[i].getObjectHandle();
            std::string where = name + " page " + std::to_string(i);
            ComPtr<qzk::ContentObject> c = PageContent(d, page);
            ASSERT_TRUE(c) << where;
            EXPECT_FALSE(c->Opaque()) << where << ": content could not be parsed";
            ExpectSameOperators(*c, where);
            // Write the unchanged content back as the page's content.
            QPDFObjectHandle s = QPDFObjectHandle::newStream(pdf.get());
            c->WriteInto(s, true);
            // The new stream takes the place of the whole entry, so a page whose /Contents was an
            // array of streams ends up with a single one.
            page.replaceKey("/Contents", s);
            ++pagesChecked;
            // The forms the page draws round-trip too.
            std::vector<QPDFObjectHandle> forms;
            Forms(PageResources(page), seen, forms, 0);
            for (auto& f : forms) {
                QPDFObjectHandle res = f.getDict().getKey("/Resources");
                // A form without a resource dictionary looks its names up in the page's resources.
                ComPtr<IQZK_Content> fc = d.content->OpenContent(
                    f, res.isDictionary() ? res : PageResources(page), qzk::kOwnerForm);
                // The raw pointer borrows from fc, which has to stay alive until the form is
                // written.
                qzk::ContentObject* fo = qzk::AsContentObject(fc.get());
                ExpectSameOperators(*fo, where + " form " + std::to_string(f.getObjectID()));
                // The form's own stream is overwritten, unlike the page's, so whatever refers to
                // that object draws the rewritten data without any reference being changed.
                fo->WriteInto(f, true);
            }
        }
        auto rewritten = tmp / ("rt-" + name);
        Save(*pdf, rewritten);
        std::vector<Raster> a = Render(baseline, 30), b = Render(rewritten, 30);
        std::filesystem::remove(baseline);
        ASSERT_EQ(a.size(), b.size()) << name << ": page count of the renders differs";
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_LE(DiffShare(a[i], b[i]), 0.002)
                << name << " page " << i << " renders differently";
        std::filesystem::remove(rewritten);
    }
    std::filesystem::remove_all(tmp);
    // Files that fail to open are skipped silently, so without a minimum the test would pass
    // having compared nothing. At least 31 pages must have been written back.
    EXPECT_GT(pagesChecked, 30);
}

// The generated write path on real content: every element marked as changed and every
// marked-content element that is not optional content removed; the pages must
// still render the same.
TEST(ContentRoundTrip, EveryElementRewrittenWithItsStateRendersTheSame)
{
    QZ_REQUIRE_CORPUS();
    auto tmp = std::filesystem::temp_directory_path() / ("qzk-rw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    for (const auto& file : qztest::CorpusFiles()) {
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        try {
            pdf->processFile(file.string().c_str());
        } catch (const std::exception&) {
            continue;
        }
        OpenDoc d = Wrap(pdf);
        std::string name = file.filename().string();
        auto baseline = tmp / ("base-" + name);
        Save(*pdf, baseline);
        for (auto& ph : QPDFPageDocumentHelper(*pdf).getAllPages()) {
            QPDFObjectHandle page = ph.getObjectHandle();
            ComPtr<qzk::ContentObject> c = PageContent(d, page);
            // Going from the back keeps the indexes still to be visited valid when Remove shifts
            // the later elements down. The counter is signed so that an empty list starts at -1
            // and the loop is not entered.
            for (LONG i = LONG(c->Items().size()) - 1; i >= 0; --i) {
                auto& e = c->Items()[i];
                bool mark = e->Type() == qzk::kMarkBegin || e->Type() == qzk::kMarkEnd;
                qzk::MarkBeginElement* begin = e->AsMarkBegin();
                // Only the begin element carries the tag, so an end is judged by the begin it
                // points to. Both halves of an OC pair therefore stay, both halves of a pair
                // tagged Span go, and an end with no begin goes too.
                if (qzk::MarkEndElement* end = e->AsMarkEnd()) begin = end->begin.get();
                if (mark && !(begin && begin->tag == "OC")) {
                    c->Remove(i, 1);
                    // The reference e refers to a slot of the list that has just been altered, so
                    // it must not be used after the removal.
                    continue;
                }
                e->MarkChanged();
            }
            QPDFObjectHandle s = QPDFObjectHandle::newStream(pdf.get());
            c->WriteInto(s, true);
            page.replaceKey("/Contents", s);
        }
        auto rewritten = tmp / ("rw-" + name);
        Save(*pdf, rewritten);
        std::vector<Raster> a = Render(baseline, 30), b = Render(rewritten, 30);
        ASSERT_EQ(a.size(), b.size()) << name << ": page count of the renders differs";
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_LE(DiffShare(a[i], b[i]), 0.002)
                << name << " page " << i << " renders differently";
        std::filesystem::remove(baseline);
        std::filesystem::remove(rewritten);
    }
    std::filesystem::remove_all(tmp);
}

// Removal on real content: every second painting element of every page goes; what stays has, read
// back from the written content, the same matrix, fill colour and clip depth as before.
TEST(ContentRoundTrip, RemovingElementsLeavesTheOthersAsTheyWere)
{
    QZ_REQUIRE_CORPUS();
    for (const auto& file : qztest::CorpusFiles()) {
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        try {
            pdf->processFile(file.string().c_str());
        } catch (const std::exception&) {
            continue;
        }
        OpenDoc d = Wrap(pdf);
        std::string name = file.filename().string();
        auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        for (std::size_t p = 0; p < pages.size(); ++p) {
            QPDFObjectHandle page = pages[p].getObjectHandle();
            ComPtr<qzk::ContentObject> c = PageContent(d, page);
            // Counts the links of the clip chain; an element with no clip gives 0.
            auto clipDepth = [](qzk::ElementObject* e) {
                int n = 0;
                for (auto* k = e->gs.clip.get(); k; k = k->nextClip.get())
                    ++n;
                return n;
            };
            // The values are copied out so that the later comparison does not depend on elements
            // of the edited content.
            struct Kept {
                LONG type;
                qzk::Matrix m;
                std::vector<double> fill;
                int clips;
            };
            std::vector<Kept> kept;
            for (LONG i = LONG(c->Items().size()) - 1; i >= 0; --i) {
                qzk::ElementObject* e = c->Items()[i].get();
                // Text render modes 4 to 7 add the glyphs to the clipping path, so removing such
                // text would rightly change the clip of what follows. Marks are kept because they
                // paint nothing.
                bool removable = e->Type() != qzk::kMarkBegin && e->Type() != qzk::kMarkEnd &&
                                 !(e->Type() == qzk::kText && e->gs.text.renderMode >= 4);
                // Walking backwards, i is still the element's original index. Of five removable
                // elements, 3 and 1 go while 0, 2 and 4 stay; an element at an odd index that is
                // not removable stays as well.
                if (removable && i % 2 == 1) {
                    c->Remove(i, 1);
                    continue;
                }
                double m[6];
                // The state is read before any element in front of this one is removed, so it is
                // what the stored content gave it.
                e->GetMatrix(m);
                // Inserting at the front turns the backward walk into content order again, which
                // the comparison by index needs.
                kept.insert(kept.begin(), Kept{e->Type(), qzk::Matrix::From(m),
                                               e->gs.fill.components, clipDepth(e)});
            }
            // The written data is parsed into a separate object over the same page resources, so
            // the values compared come from the operators alone and not from state held by the
            // edited content. The page's /Contents is left as it was.
            ComPtr<qzk::ContentObject> r(
                new qzk::ContentObject(d.content, PageResources(page), qzk::kOwnerPage));
            r->ParseData(c->Serialize());
            std::string where = name + " page " + std::to_string(p);
            // Removal must neither drop a kept element nor bring in another one; the loop below
            // also relies on the two lists having equal length.
            ASSERT_EQ(r->Items().size(), kept.size()) << where;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                qzk::ElementObject* e = r->Items()[i].get();
                double m[6];
                e->GetMatrix(m);
                ASSERT_EQ(e->Type(), kept[i].type) << where << " element " << i;
                // Matrices get a tolerance because their numbers have been through decimal text
                // and may be composed anew; type, fill components and clip count must match
                // exactly.
                EXPECT_TRUE(qzk::Near(qzk::Matrix::From(m), kept[i].m, 1e-5))
                    << where << " element " << i << " moved";
                EXPECT_EQ(e->gs.fill.components, kept[i].fill)
                    << where << " element " << i << " changed colour";
                EXPECT_EQ(clipDepth(e), kept[i].clips)
                    << where << " element " << i << " lost or gained a clip";
            }
        }
    }
}
