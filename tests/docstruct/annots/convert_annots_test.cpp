// pdfa-convert on the corpus files with annotations, forms and links: the annotations come out
// as each target asks, qpdf accepts the files, and the page content looks as it did.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

// Each name is resolved against the corpus folder and must have at least one annotation that its
// target keeps, because the test expects a count above zero for each file separately.
const char* const kFiles[] = {"annotated_pdf.pdf", "libreoffice-form.pdf", "pdflatex-forms.pdf",
                              "libre-office-link.pdf"};

// The pages without their annotations: what the converters must leave as it looked.
std::vector<clitest::Page> RenderContent(const std::filesystem::path& pdf,
                                         const std::filesystem::path& folder,
                                         const std::string& prefix)
{
    std::vector<clitest::Page> pages;
    // The tool writes one gray image per page, named from the prefix, a hyphen and the page
    // number. A failed run gives an empty list.
    clitest::Result r = clitest::RunProcess({"pdftoppm", "-r", "50", "-gray", "-hide-annotations",
                                             pdf.string(), (folder / prefix).string()});
    if (r.exitCode != 0) return pages;
    std::vector<std::filesystem::path> files;
    // The hyphen is part of the match, so "in" takes "in-1.pgm" and leaves "out-1.pgm" alone. The
    // converted PDFs lie in the same folder and are named "out-..." too, so this list may hold
    // more than page images; the loop below keeps just those that ReadPgm yields a page for.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix + "-", 0) == 0) files.push_back(e.path());
    // A directory is listed in no set order. Sorting by name gives page order, since pdftoppm pads
    // its page numbers to equal width, and the caller compares pages by index.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        if (auto p = clitest::ReadPgm(f)) pages.push_back(std::move(*p));
    return pages;
}

std::set<std::string> Admitted(const std::string& target)
{
    // Subtypes are written without the leading slash, as the caller strips it before looking them
    // up. The additions below depend on the exact target name: pdfa-1b, pdfa-4 and pdfx-3 are held
    // to this base list, so a Caret passes for pdfx-4 and fails for pdfx-3.
    std::set<std::string> s = {"Text",     "Link",      "FreeText",  "Line",
                               "Square",   "Circle",    "Highlight", "Underline",
                               "Squiggly", "StrikeOut", "Stamp",     "Ink",
                               "Popup",    "Widget",    "TrapNet",   "PrinterMark"};
    if (target == "pdfa-2b" || target == "pdfx-4")
        s.insert({"FileAttachment", "Polygon", "PolyLine", "Watermark", "Caret"});
    if (target == "pdfx-4") s.insert({"Screen", "3D", "Sound", "Movie"});
    return s;
}

// The name is handed to the command line as the target and goes into the output file's name; the
// part chooses which group of checks applies.
struct Target {
    std::string name;
    int part; // 0 for PDF/X
};

class ConvertAnnots : public ::testing::TestWithParam<Target>
{
};

TEST_P(ConvertAnnots, AnnotationsAsTheTargetAsks)
{
    QZ_REQUIRE_CORPUS();
    const Target& t = GetParam();
    qztest::TestDir dir;
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const std::filesystem::path in = qztest::CorpusDir() / name;
        const std::filesystem::path out = dir / ("out-" + t.name + "-" + name);
        const std::string before = qztest::ReadFileBytes(in);
        clitest::Result r = clitest::RunProcess(
            {QZ_CLI_PATH, "--quiet", "--to", t.name, in.string(), out.string()});
        // A failed conversion ends the test for this target, remaining files included, because
        // everything after it reads the output file.
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(qztest::ReadFileBytes(in), before); // the input stays as it was
        // qpdf also exits with a non-zero code when it only has warnings, so a file that needs
        // repair on reading fails here as well.
        clitest::Result check = clitest::RunProcess({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;

        QPDF source;
        source.processFile(in.string().c_str());
        QPDF pdf;
        pdf.processFile(out.string().c_str());
        const std::set<std::string> admitted = Admitted(t.name);
        QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
        QPDFObjectHandle profile = intents.isArray() && intents.getArrayNItems() > 0
                                       ? intents.getArrayItem(0).getKey("/DestOutputProfile")
                                       : QPDFObjectHandle::newNull();
        // N is the number of colour components of the ICC profile, so 3 is taken as RGB. Only the
        // first output intent is looked at; without one the profile is null, and the stream test
        // stops the expression before the dictionary is read.
        const bool rgbIntent = profile.isStream() && profile.getDict().getKey("/N").isInteger() &&
                               profile.getDict().getKey("/N").getIntValue() == 3;
        // The source count covers only annotations expected to survive, so that it can be compared
        // directly with the number found in the output.
        int annotations = 0, sourceAnnotations = 0;
        // What the target removes from these files: PDF/X, appearances with rollover or down
        // states; PDF/A-1, an "N" dictionary without a stream (a broken check box).
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(source).getAllPages())
            for (QPDFAnnotationObjectHelper ah : page.getAnnotations()) {
                QPDFObjectHandle ap = ah.getObjectHandle().getKey("/AP");
                bool removed = false;
                if (t.part == 0)
                    removed = ap.isDictionary() && (ap.hasKey("/R") || ap.hasKey("/D"));
                if (t.part == 1 && ap.getKey("/N").isDictionary() && !ap.getKey("/N").isStream()) {
                    // Starts as true and one stream among the states turns it false for good: a
                    // stream under "Yes" beside a non-stream under "Off" keeps the annotation in
                    // the count. An empty dictionary stays marked as removed.
                    removed = true;
                    for (const std::string& k : ap.getKey("/N").getKeys())
                        removed = removed && !ap.getKey("/N").getKey(k).isStream();
                }
                sourceAnnotations += removed ? 0 : 1;
            }
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            // qpdf falls back to the crop box and then the media box when the page has no bleed
            // box, so there is a box to test against on ordinary pages.
            QPDFObjectHandle bleed = page.getBleedBox();
            QPDFObjectHandle::Rectangle box = bleed.getArrayAsRectangle();
            for (QPDFAnnotationObjectHelper ah : page.getAnnotations()) {
                QPDFObjectHandle a = ah.getObjectHandle();
                ++annotations;
                const std::string subtype = a.getKey("/Subtype").getName().substr(1);
                EXPECT_TRUE(admitted.count(subtype)) << subtype;
                if (t.part > 0) {
                    const int flags = a.getKey("/F").getIntValue();
                    // None of the bits 1, 2, 32 and 256 may be set, and bit 4 must be. Flags of 4
                    // or 68 pass both checks; 6 fails the first, since 6 & 0x123 is 2.
                    EXPECT_EQ(flags & 0x123, 0) << a.unparse();
                    EXPECT_EQ(flags & 0x4, 0x4) << a.unparse();
                    QPDFObjectHandle ap = a.getKey("/AP");
                    ASSERT_TRUE(ap.isDictionary()) << a.unparse();
                    // The key set must match exactly, so a leftover "R" or "D" fails. No subtype
                    // is exempt: links need an appearance too.
                    EXPECT_EQ(ap.getKeys(), std::set<std::string>{"/N"});
                    // A field type can be inherited, so the parent is asked when the widget has
                    // none of its own. The widget's own type wins, and the search goes one level
                    // up.
                    const bool button =
                        subtype == "Widget" &&
                        (a.getKey("/FT").isName()
                             ? a.getKey("/FT").getName() == "/Btn"
                             : a.getKey("/Parent").getKey("/FT").isName() &&
                                   a.getKey("/Parent").getKey("/FT").getName() == "/Btn");
                    // Buttons keep a dictionary of states in every part; the others get a stream.
                    if (!button)
                        EXPECT_TRUE(ap.getKey("/N").isStream()) << a.unparse();
                    else
                        EXPECT_TRUE(ap.getKey("/N").isDictionary()) << a.unparse();
                    if (subtype == "Widget") {
                        EXPECT_FALSE(a.hasKey("/A"));
                    }
                    if (t.part < 4) {
                        EXPECT_FALSE(a.hasKey("/AA"));
                    }
                    if (t.part == 1) {
                        // An absent opacity passes, as does exactly 1.0; a value of 0.5 fails.
                        EXPECT_FALSE(a.hasKey("/CA") && a.getKey("/CA").getNumericValue() != 1.0);
                        // "C" colours are RGB: they stay only under an RGB output intent.
                        if (!rgbIntent) {
                            EXPECT_FALSE(a.hasKey("/C"));
                        }
                    }
                    // Having no action is fine. One that is present must be of a listed type, so
                    // Launch or JavaScript fails.
                    QPDFObjectHandle action = a.getKey("/A");
                    if (action.isDictionary()) {
                        const std::string s = action.getKey("/S").getName();
                        EXPECT_TRUE(s == "/GoTo" || s == "/GoToR" || s == "/URI" || s == "/Named" ||
                                    s == "/GoToE" || s == "/Thread" || s == "/SubmitForm")
                            << s;
                    }
                } else {
                    EXPECT_FALSE(a.hasKey("/A"));
                    EXPECT_FALSE(a.hasKey("/AA"));
                    // These two may lie on the printed area, so only the position test is skipped;
                    // the action checks above have already run for them.
                    if (subtype == "TrapNet" || subtype == "PrinterMark") continue;
                    // Nothing is left over the printed area.
                    QPDFObjectHandle::Rectangle r = a.getKey("/Rect").getArrayAsRectangle();
                    // The corners of a Rect may come in either order, hence min and max. The
                    // ranges must overlap both across and up the page, and touching counts: with a
                    // box from 0 to 612, a Rect from 612 to 700 meets it across, one from 613 does
                    // not.
                    const bool meets =
                        std::min(r.llx, r.urx) <= box.urx && std::max(r.llx, r.urx) >= box.llx &&
                        std::min(r.lly, r.ury) <= box.ury && std::max(r.lly, r.ury) >= box.lly;
                    EXPECT_FALSE(meets) << a.unparse();
                }
            }
        }
        EXPECT_EQ(annotations, sourceAnnotations);
        // Without this, a file whose annotations were all expected to go would pass with the
        // checks above never run.
        EXPECT_GT(annotations, 0);

        std::vector<clitest::Page> want = RenderContent(in, dir.path(), "in");
        std::vector<clitest::Page> got = RenderContent(out, dir.path(), "out");
        // Equal page counts are required before the loop indexes both lists.
        ASSERT_EQ(want.size(), got.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(want[i].width, got[i].width);
            ASSERT_EQ(want[i].height, got[i].height);
            EXPECT_LT(clitest::MeanDifference(want[i], got[i]), 0.5) << "page " << i;
        }
        // The folder serves all files of the loop. A page image left from a longer document would
        // be picked up as a page of the next, shorter one.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".pgm") std::filesystem::remove(e.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ConvertAnnots,
                         ::testing::Values(Target{"pdfa-1b", 1}, Target{"pdfa-2b", 2},
                                           Target{"pdfa-4", 4}, Target{"pdfx-3", 0},
                                           Target{"pdfx-4", 0}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "pdfa-1b" becomes "pdfa_1b".
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
