// The shape of the conversion trees: for every PDF/A part and level, with and without
// "AutoPDFAConformance", and for every PDF/X standard, the converters built at each level in
// order, compared with the trees' lists.  Entries whose class the plug-in does not have
// must be exactly the missing rows of the converter table, and are printed as missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/CBaseDocIterator.h"
#include "core/CDocIterator.h"
#include "core/CGEIterator.h"
#include "core/CPageIterator.h"
#include "core/PDFA_PreliminaryCheck.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"
#include "trees/ConverterClasses.h"
#include "trees/PDFA_GEConverter.h"
#include "trees/PDFA_PageConverter.h"

namespace
{

using treetest::Context;
using treetest::IdsOf;

struct Entry {
    int id;
    const char* className;
};
using Entries = std::vector<Entry>;

// Every (tree, id, class) one of the trees' lists names; filled as the tests run.
std::set<std::tuple<int, int, std::string>>& Named()
{
    static std::set<std::tuple<int, int, std::string>> named;
    return named;
}

// Compares one level of a built tree with the trees' list: the built identifiers must be the
// list without its missing entries, and an entry is missing exactly when the plug-in has no
// class for it.  Returns the list as text, missing entries marked.
std::string ExpectLevel(ConverterTree tree, const char* level, const Entries& lists,
                        const std::vector<int>& built)
{
    std::vector<int> want;
    std::ostringstream text;
    text << level << ":";
    for (const Entry& e : lists) {
        Named().emplace(int(tree), e.id, e.className);
        const bool missing = IsMissingPart(tree, e.id, e.className);
        const bool hasClass = MakeConverterOfClass(e.className, nullptr, e.id) != nullptr;
        EXPECT_NE(missing, hasClass) << level << " " << e.id << " " << e.className
                                     << (hasClass ? " exists but is listed as missing"
                                                  : " does not exist and is not listed");
        if (!missing) want.push_back(e.id);
        text << " " << e.id << (missing ? "(missing)" : "");
    }
    EXPECT_EQ(built, want) << level << " of tree " << int(tree);
    return text.str();
}

// ---------------------------------------------------------------- the PDF/A tree

struct PdfaCase {
    int part;
    int conformance;
    bool autoConformance;
};

std::string Name(const PdfaCase& c)
{
    return "Part" + std::to_string(c.part) + "Level" + "abu"[c.conformance] +
           (c.autoConformance ? "Auto" : "");
}

// The trees' lists for the settings the reader makes of these options.
struct PdfaDesign {
    Entries document, page, element, resource, resourceList;
};

PdfaDesign DesignFor(const PdfaCase& c)
{
    // With "AutoPDFAConformance" a run starts at part 1 level "a".
    const int part = c.autoConformance ? 1 : c.part;
    const int conformance = c.autoConformance ? 0 : c.conformance;
    PdfaDesign d;
    if (part == 4) {
        d.document = {{101, "CPDFA_OuputIntent"},
                      {124, "CDocInfoAndMetadata"},
                      {103, "CEmbedExternalStream"},
                      {104, "CFilterConverter"},
                      {105, "CInteractiveForm"},
                      {106, "COCProperiesConverter"},
                      {107, "CPDFA_StructTreeRootConverer"},
                      {125, "CPDFA_NameObjectValidator"},
                      {111, "PDFA_DocLevelActions"},
                      {112, "CEmbeddedFilesConvertor"},
                      {114, "PDFA_RootConverter"},
                      {115, "CPDFA_TaggingStructure"},
                      {116, "CPDFA_OutlineConverter"}};
    } else {
        d.document = {{101, "CPDFA_OuputIntent"},         {103, "CEmbedExternalStream"},
                      {104, "CFilterConverter"},          {105, "CInteractiveForm"},
                      {106, "COCProperiesConverter"},     {107, "CPDFA_StructTreeRootConverer"},
                      {108, "CMetadataESchemaConverter"}, {102, "CDocInformationDict"}};
        if (c.autoConformance) d.document.push_back({109, "PDFA_CheckMarkedContent"});
        d.document.insert(d.document.end(), {{110, "PDFA_ObjectValidatorConvertor"},
                                             {111, "PDFA_DocLevelActions"},
                                             {112, "CEmbeddedFilesConvertor"},
                                             {114, "PDFA_RootConverter"},
                                             {115, "CPDFA_TaggingStructure"},
                                             {116, "CPDFA_OutlineConverter"}});
    }
    d.page = {{201, "CPDFA_AnnotConverter"}};
    if (part <= 3) d.page.push_back({202, "PDFA_PageSizeConvertor"});
    d.element = {{312, "RemoveInsibleObjects"}, {311, "CRasterizeRecursiveItem"},
                 {309, "CFlattenLayers"},       {333, "CMCMetadata"},
                 {301, "CXFormConverter"},      {302, "CXImageConverter"},
                 {303, "PDFA_ColorConvertor"},  {304, "PDFA_ShadingConvertor"},
                 {305, "PDFA_FontConvertor"},   {306, "CRemoveTransferFunction"},
                 {307, "CUpdateOPM"},           {308, "CPDFA_TransparencyConverter"}};
    if (!c.autoConformance && conformance == 0) d.element.push_back({309, "CreateMarkedContent"});
    d.element.push_back({310, "PDFA_BlendingColorSpaceConverter"});
    if (part <= 3) d.element.push_back({317, "CPDFA_ValidateLimits"});
    // The resource level ends up below the graphics-element driver.
    d.resource = {{400, "PDFA_ResourceConvertor"}};
    d.resourceList = {{401, "PDFA_ExtendedGraphicsStateConverter"}};
    return d;
}

class PdfaTreeShape : public ::testing::TestWithParam<PdfaCase>
{
};

TEST_P(PdfaTreeShape, LevelsHoldTheDesignsConvertersInOrder)
{
    const PdfaCase c = GetParam();
    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(c.part, c.conformance, c.autoConformance);
    Context context(options.get());
    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetId(), 100);

    // One sub-level each: root -> page driver -> graphics-element driver.
    ASSERT_EQ(IdsOf(root->GetSubLevels()), (std::vector<int>{200}));
    auto* page = dynamic_cast<PDFA_PageConverter*>(root->GetSubLevels()[0].get());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(IdsOf(page->GetSubLevels()), (std::vector<int>{300}));
    auto* element = dynamic_cast<PDFA_GEConverter*>(page->GetSubLevels()[0].get());
    ASSERT_NE(element, nullptr);

    const PdfaDesign d = DesignFor(c);
    std::string shape;
    shape += ExpectLevel(ConverterTree::PDFA, "document", d.document, IdsOf(root->GetOwnLevel()));
    shape += "\n" + ExpectLevel(ConverterTree::PDFA, "page", d.page, IdsOf(page->GetOwnLevel()));
    shape += "\n" +
             ExpectLevel(ConverterTree::PDFA, "element", d.element, IdsOf(element->GetOwnLevel()));
    shape += "\n" + ExpectLevel(ConverterTree::PDFA, "resource", d.resource,
                                IdsOf(element->GetSubLevels()));
    ASSERT_EQ(element->GetSubLevels().size(), 1u);
    shape += "\n" + ExpectLevel(ConverterTree::PDFA, "resource list", d.resourceList,
                                IdsOf(element->GetSubLevels()[0]->GetOwnLevel()));
    RecordProperty("shape", shape);
    std::printf("%s\n%s\n", Name(c).c_str(), shape.c_str());

    // Every converter knows its parent and sits at its own level.
    for (const auto& k : root->GetOwnLevel())
        EXPECT_EQ(k->GetLevel(), kLevelDocument);
    for (const auto& k : page->GetOwnLevel())
        EXPECT_EQ(k->GetLevel(), kLevelPage);
    for (const auto& k : element->GetOwnLevel()) {
        EXPECT_EQ(k->GetLevel(), kLevelElement);
        EXPECT_EQ(k->GetParent(), element);
    }
}

std::vector<PdfaCase> AllPdfaCases()
{
    std::vector<PdfaCase> cases;
    for (int part = 1; part <= 4; ++part)
        for (int conformance = 0; conformance <= 2; ++conformance)
            for (bool autoConformance : {false, true})
                cases.push_back({part, conformance, autoConformance});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllParts, PdfaTreeShape, ::testing::ValuesIn(AllPdfaCases()),
                         [](const auto& info) { return Name(info.param); });

// ---------------------------------------------------------------- the factory and PDF/X trees

// The factory's own table in the form of the tree lists.
const Entries& FactoryRows()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const ConverterRow& f : FactoryTable())
            out.emplace_back(f.className);
        return out;
    }();
    static const Entries rows = [] {
        Entries out;
        for (std::size_t i = 0; i < names.size(); ++i)
            out.push_back({FactoryTable()[i].id, names[i].c_str()});
        return out;
    }();
    return rows;
}

const char* FactoryClass(int id)
{
    for (const Entry& e : FactoryRows())
        if (e.id == id) return e.className;
    return "";
}

Entries FactoryEntries(const std::vector<int>& ids)
{
    Entries out;
    for (int id : ids)
        out.push_back({id, FactoryClass(id)});
    return out;
}

TEST(ConverterFactory, SpotRowsAndTheLevelRule)
{
    // A few rows, among them the one class listed under two identifiers.
    const Entries spots = {
        {101, "CPDFA_OuputIntent"},         {117, "CPDFX_OuputIntent"},
        {125, "CPDFA_NameObjectValidator"}, {201, "CPDFA_AnnotConverter"},
        {305, "PDFA_FontConvertor"},        {311, "CRasterizeRecursiveItem"},
        {315, "CRasterizeRecursiveItem"},   {400, "PDFA_ResourceConvertor"},
    };
    for (const Entry& e : spots)
        EXPECT_STREQ(FactoryClass(e.id), e.className) << e.id;
    // The hundreds of an identifier give its level: 1xx document, 2xx page, 3xx element,
    // 4xx resource; identifiers are unique and ascending.
    int previous = 0;
    for (const ConverterRow& f : FactoryTable()) {
        const int level = f.id / 100 == 1   ? kLevelDocument
                          : f.id / 100 == 2 ? kLevelPage
                          : f.id / 100 == 3 ? kLevelElement
                                            : kLevelResource;
        EXPECT_EQ(f.level, level) << f.id;
        EXPECT_GT(f.id, previous);
        previous = f.id;
    }
    // Every class of the table is either made with its identifier and level, or missing.
    ExpectLevel(ConverterTree::PDFX, "factory", FactoryRows(), [] {
        std::vector<int> made;
        for (const ConverterRow& f : FactoryTable())
            if (std::unique_ptr<CBaseConverter> c = CreateConverter(f.id, nullptr)) {
                EXPECT_EQ(c->GetId(), f.id);
                EXPECT_EQ(c->GetLevel(), f.level) << f.id;
                made.push_back(f.id);
            }
        return made;
    }());
}

TEST(ConverterFactory, IdentifiersOutsideTheTableGiveNone)
{
    for (int id : {0, 100, 126, 200, 206, 300, 317, 333, 401, -1})
        EXPECT_FALSE(CreateConverter(id, nullptr)) << id;
    std::unique_ptr<CBaseConverter> check = CreateConverter(113, nullptr);
    ASSERT_TRUE(check);
    EXPECT_NE(dynamic_cast<PDFA_PreliminaryCheck*>(check.get()), nullptr);
    EXPECT_TRUE(check->StopsChain());
    // 315 is the rasteriser of recursive forms under a second identifier.
    if (!IsMissingPart(ConverterTree::PDFX, 315, "CRasterizeRecursiveItem")) {
        std::unique_ptr<CBaseConverter> r = CreateConverter(315, nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetId(), 315);
    }
}

TEST(ConverterFactory, ChainOfNothingIsNoTree)
{
    EXPECT_FALSE(BuildConverterChain({}, nullptr));
}

struct PdfxCase {
    int standard;
    const char* name;
    std::vector<int> list, document, page, element;
};

const std::vector<PdfxCase> kPdfxCases = {
    {1,
     "PDFX1a",
     {117, 119, 103, 104, 105, 106, 108, 102, 114, 116, 118, 120, 121, 122, 123,
      112, 203, 204, 205, 311, 313, 314, 301, 302, 303, 304, 305, 306, 400},
     {117, 119, 103, 104, 105, 106, 108, 102, 114, 116, 118, 120, 121, 122, 123, 112},
     {203, 204, 205},
     {311, 313, 314, 301, 302, 303, 304, 305, 306}},
    {2,
     "PDFX3",
     {117, 103, 104, 105, 106, 108, 102, 114, 116, 118, 119, 120, 121, 112, 122, 123,
      119, 203, 204, 205, 311, 313, 314, 301, 302, 303, 304, 305, 307, 306, 400},
     {117, 103, 104, 105, 106, 108, 102, 114, 116, 118, 119, 120, 121, 112, 122, 123, 119},
     {203, 204, 205},
     {311, 313, 314, 301, 302, 303, 304, 305, 307, 306}},
    {3,
     "PDFX4",
     {117, 103, 104, 105, 106, 108, 102, 110, 114, 116, 118, 119, 120, 121, 122,
      203, 204, 205, 311, 301, 302, 303, 304, 305, 307, 306, 310, 316, 400},
     {117, 103, 104, 105, 106, 108, 102, 110, 114, 116, 118, 119, 120, 121, 122},
     {203, 204, 205},
     {311, 301, 302, 303, 304, 305, 307, 306, 310, 316}},
};

class PdfxTreeShape : public ::testing::TestWithParam<PdfxCase>
{
};

TEST_P(PdfxTreeShape, LevelsHoldTheListsConvertersInOrder)
{
    const PdfxCase& c = GetParam();
    ComPtr<IAUX_Cab> options = treetest::PdfxOptions(c.standard);
    Context context(options.get());
    std::unique_ptr<CDocIterator> root = BuildPdfxTree(context.get());
    ASSERT_TRUE(root);
    ASSERT_EQ(IdsOf(root->GetSubLevels()), (std::vector<int>{200}));
    auto* page = dynamic_cast<CPageIterator*>(root->GetSubLevels()[0].get());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(IdsOf(page->GetSubLevels()), (std::vector<int>{300}));
    auto* element = dynamic_cast<CGEIterator*>(page->GetSubLevels()[0].get());
    ASSERT_NE(element, nullptr);

    std::string shape;
    shape += ExpectLevel(ConverterTree::PDFX, "document", FactoryEntries(c.document),
                         IdsOf(root->GetOwnLevel()));
    shape += "\n" + ExpectLevel(ConverterTree::PDFX, "page", FactoryEntries(c.page),
                                IdsOf(page->GetOwnLevel()));
    shape += "\n" + ExpectLevel(ConverterTree::PDFX, "element", FactoryEntries(c.element),
                                IdsOf(element->GetOwnLevel()));
    shape += "\n" + ExpectLevel(ConverterTree::PDFX, "resource", FactoryEntries({400}),
                                IdsOf(element->GetSubLevels()));
    // The resource converter builds its own list, with the PDF/A tree's numbering.
    ASSERT_EQ(element->GetSubLevels().size(), 1u);
    shape += "\n" + ExpectLevel(ConverterTree::PDFA, "resource list",
                                {{401, "PDFA_ExtendedGraphicsStateConverter"}},
                                IdsOf(element->GetSubLevels()[0]->GetOwnLevel()));
    std::printf("%s\n%s\n", c.name, shape.c_str());

    // The list the tree was built from is the trees' list.
    std::span<const std::int32_t> ids = PdfxConverterIds(c.standard);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), c.list);
}

INSTANTIATE_TEST_SUITE_P(AllStandards, PdfxTreeShape, ::testing::ValuesIn(kPdfxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the missing list

// Parts the drivers call outside the trees' lists.
const std::vector<std::tuple<int, int, std::string>> kOutsideLists = {
    {int(ConverterTree::PDFA), 107, "PDFA_ApplyConformanceLevelToXMP"},
    {int(ConverterTree::PDFA), 0, "XmpSchemaProcessor"},
    {int(ConverterTree::PDFA), 0, "CColorManager"},
    {int(ConverterTree::PDFX), 0, "CColorManager"},
};

TEST(MissingParts, EveryRowIsNamedByATreeAndHasNoClass)
{
    // The tree tests above fill Named(); make sure they ran in this process.
    for (const PdfaCase& c : AllPdfaCases()) {
        const PdfaDesign d = DesignFor(c);
        for (const Entries* level :
             {&d.document, &d.page, &d.element, &d.resource, &d.resourceList})
            for (const Entry& e : *level)
                Named().emplace(int(ConverterTree::PDFA), e.id, e.className);
    }
    for (const Entry& e : FactoryRows())
        Named().emplace(int(ConverterTree::PDFX), e.id, e.className);

    std::set<std::tuple<int, int, std::string>> rows;
    for (const ConverterRow& m : kConverterTable) {
        if (!m.IsMissing()) continue;
        const std::tuple<int, int, std::string> key{int(m.tree), m.id, std::string(m.className)};
        EXPECT_TRUE(rows.insert(key).second) << "listed twice: " << m.className;
        const bool named =
            Named().count(key) != 0 ||
            std::find(kOutsideLists.begin(), kOutsideLists.end(), key) != kOutsideLists.end();
        EXPECT_TRUE(named) << m.id << " " << m.className << " is named by no tree";
        if (m.id != 0) {
            EXPECT_FALSE(MakeConverterOfClass(m.className, nullptr, m.id))
                << m.className << " exists: remove its row";
        }
        EXPECT_FALSE(m.missing.subsystem.empty());
    }
    std::printf("still missing: %zu parts\n", rows.size());
}

// ---------------------------------------------------------------- settings that were not read

TEST(TreeBuilders, RefuseSettingsThatWereNotReadForTheirRun)
{
    // A context whose options were never read: neither PDF/A nor PDF/X.
    ComPtr<IAUX_Cab> empty = qzhost::CreateEmptyCab();
    StubPtr<CConfig> unread = MakeStub<CConfig>();
    unread->settings = MakeStub<ConverterParams>();
    ASSERT_EQ(unread->settings->mode, kModeUnset);
    for (auto build :
         {+[](CConfig* c) { BuildPdfaTree(c); }, +[](CConfig* c) { BuildPdfxTree(c); }}) {
        try {
            build(unread.get());
            ADD_FAILURE() << "a tree was built over settings that were not read";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG);
            EXPECT_NE(e.Description().find(u"not read"), std::u16string::npos);
        }
        EXPECT_THROW(build(nullptr), _com_error);
    }

    // Each builder takes only the settings of its own run.
    ComPtr<IAUX_Cab> pdfa = treetest::PdfaOptions(2, 1, false);
    ComPtr<IAUX_Cab> pdfx = treetest::PdfxOptions(3);
    Context a(pdfa.get()), x(pdfx.get());
    EXPECT_THROW(BuildPdfxTree(a.get()), _com_error);
    EXPECT_THROW(BuildPdfaTree(x.get()), _com_error);
    EXPECT_TRUE(BuildPdfaTree(a.get()));
    EXPECT_TRUE(BuildPdfxTree(x.get()));

    // The PDF/A root itself needs settings to build its levels.
    StubPtr<CConfig> bare = MakeStub<CConfig>();
    std::unique_ptr<PDFA_DocConverter> root = CreatePdfaDocConverter(bare.get());
    EXPECT_THROW(root->Init(), _com_error);
}

} // namespace
