// The whole PDF/A tree over every file of the shared corpus that opens: no exception leaves the
// tree, the element level sees every element of every page and annotation appearance that the
// content model parses, and the report holds only messages the existing parts can record.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "color/ProfilesInfo.h"
#include "core/CosObj.h"
#include "tests/support/corpus.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"
#include "trees/ConverterClasses.h"

namespace
{

using treetest::Context;
using Key = std::pair<ContentOwnerKind, std::uint32_t>;

// Counts the entries of the content's own list without descending into forms nested in it. That is
// the same set CountingConverter files under topLevel, where a visit path has just a root and an
// index.
LONG ElementCount(IQZK_Content* content)
{
    ComPtr<IQZK_ElementList> items;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and so
    // do not compile in a function that returns one. After a failure, a null list simply counts as
    // 0.
    EXPECT_EQ(content->GetItems(items.put()), S_OK);
    LONG n = 0;
    if (items) {
        EXPECT_EQ(items->GetCount(&n), S_OK);
    }
    return n;
}

// The element counts the content model gives for every page (by number) and
// every annotation appearance form (by resource identifier; a form shared by two annotations
// is walked for each).
std::map<Key, long> ParsedCounts(IQZK_Document* doc)
{
    // Keys have the form CountingConverter uses, a kind and a number, so the two maps can be
    // compared entry by entry. Page and Form keys keep a page number and a resource identifier of
    // the same value apart.
    std::map<Key, long> counts;
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    // Starts at 0 so that a failed GetCount leaves the loop without a pass; the same holds for
    // annots below.
    LONG n = 0;
    EXPECT_EQ(pages->GetCount(&n), S_OK);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IQZK_Page> page;
        EXPECT_EQ(pages->GetItem(i, page.put()), S_OK);
        ComPtr<IQZK_Content> content;
        EXPECT_EQ(page->GetContent(2, content.put()), S_OK);
        // The subscript creates the entry even when the content has no elements, so an empty page
        // is still present with 0. The test's check for pages the document does not have relies on
        // finding each real page here.
        counts[{ContentOwnerKind::Page, std::uint32_t(i)}] += ElementCount(content.get());

        LONG annots = 0;
        EXPECT_EQ(page->GetAnnotCount(&annots), S_OK);
        for (LONG a = 0; a < annots; ++a) {
            ComPtr<IQZK_Annotation> annot;
            EXPECT_EQ(page->GetAnnot(a, annot.put()), S_OK);
            ComPtr<IQZS_Object> dict;
            EXPECT_EQ(annot->GetObject(dict.put()), S_OK);
            // In PDF, the N entry of an appearance dictionary is either one stream or a dictionary
            // with one entry per appearance state. Both shapes are gathered into streams, so a
            // check box with separate on and off appearances contributes both.
            CosObj ap = CosObj(dict).KeyIfDict(PdfNameAtom("AP"));
            // Key is asked only of a real dictionary. An annotation without a usable AP gets a
            // default object instead, which adds no stream.
            CosObj normal = ap.IsDictionary() ? ap.Key(PdfNameAtom("N")) : CosObj();
            std::vector<ComPtr<IQZS_Object>> streams;
            if (normal.IsStream()) streams.push_back(normal);
            if (normal.IsDictionary()) {
                // Goes through the states by position since their names do not matter here;
                // entries that are not streams are passed over.
                const int entries = normal.Count();
                for (int k = 0; k < entries; ++k)
                    if (CosObj v = normal.Item(k); v.IsStream()) streams.push_back(v);
            }
            std::set<LONG> forms; // distinct per annotation
            for (const ComPtr<IQZS_Object>& s : streams) {
                ComPtr<IQZK_FormXObject> form;
                // A stream the host cannot turn into a form has no content to count, so it is left
                // out without failing the test.
                if (FAILED(doc->CreateForm(s.get(), form.put())) || !form) continue;
                LONG id = 0;
                EXPECT_EQ(form->GetResourceId(&id), S_OK);
                // Two states of one annotation may name the same form, which then counts once. The
                // set is new for each annotation, so a second annotation using that form adds its
                // elements again. With a form of 5 elements, two states of one annotation give 5,
                // and another annotation sharing it makes 10.
                if (!forms.insert(id).second) continue;
                ComPtr<IQZK_Content> content;
                EXPECT_EQ(form->GetContent(2, content.put()), S_OK);
                // Adds instead of assigning, since the entry may already hold the count from an
                // earlier annotation with the same form.
                counts[{ContentOwnerKind::Form, std::uint32_t(id)}] += ElementCount(content.get());
            }
        }
    }
    return counts;
}

// What the drivers can record in a PDF/A run: the preliminary check, the page driver, the
// resource-dictionary creator and the content walk's refusals.
const std::set<std::string> kDriverMessages = {
    "pdfa.msg.err.preliminary.secured", "pdfa.msg.err.preliminary.modify",
    "pdfa.msg.err.preliminary.xfa",     "pdfa.msg.err.pressteps",
    "pdfa.msg.fix.create_res_dict",     "pdfa.msg.err.invalid.xform",
    "pdfa.msg.err.invalid_pattern",
};

// What each converter class of the PDF/A tree can record.  A class counts only when the
// plug-in has it; a class that joins the tree without a row here shows up through any message
// it records.
const std::map<std::string, std::set<std::string>> kClassMessages = {
    {"CPDFX_OuputIntent", {"pdfa.msg.fix.io.set"}},
    {"CRemoveTransferFunction", {"pdfa.msg.fix.remove_TR"}},
    {"CUpdateOPM", {"pdfa.msg.fix.set_op_mode_to_0"}},
    {"PDFA_BlendingColorSpaceConverter", {"pdfa.msg.fix.blendingCS"}},
    {"PDFA_ColorConvertor",
     {"pdfa.msg.fix.convert_ge_to", "pdfa.msg.err.incomp_ge_cs_with_outintent",
      "pdfa.msg.err.invalid_pattern", "pdfa.msg.fix.set_op_mode_to_0"}},
    {"CDocInfoAndMetadata", {"pdfa.msg.fix.synch_docinfo_metadata"}},
    {"CDocInformationDict", {"pdfa.msg.fix.synch_docinfo_metadata"}},
    {"CEmbedExternalStream", {"pdfa.msg.fix.embed_ext_stream", "pdfa.msg.err.used_ext_stream"}},
    {"CEmbeddedFilesConvertor",
     {"pdfa.msg.err.used_embedded_files", "pdfa.msg.err.shouldbeEF",
      "pdfa.msg.warn.doc_has_embeddedfiles", "pdfa.msg.warn.doc_has_notpdf",
      "pdfa.msg.fix.embed_file_set_key_to", "pdfa.msg.err.embed_file_missing_key",
      "pdfa.msg.fix.embed_file_set_AF", "pdfa.msg.fix.embed_file_set_MIME",
      "pdfa.msg.fix.embed_file_set_ModDate", "pdfa.msg.err.embed_file_no_ModDate",
      "pdfa.msg.err.embed_file_not_PDF", "pdfa.msg.err.embed_file_not_PDFA_compliance",
      "pdfa.msg.fix.embed_file_fixed"}},
    {"CFilterConverter", {"pdfa.msg.err.substitute_filter", "pdfa.msg.err.used_fiter_invalid"}},
    {"CFlattenLayers", {"pdfa.msg.fix.flatten_opt_contents", "pdfa.msg.warn.doc_has_layers"}},
    {"CInteractiveForm", {"pdfa.msg.err.xfa"}},
    {"COCProperiesConverter", {"pdfa.msg.warn.doc_has_layers"}},
    {"CPDFA_AnnotConverter",
     {"pdfa.msg.fix.annot", "pdfa.msg.fix.discard_action_annotation", "pdfa.msg.fix.remove_annot",
      "pdfa.msg.warn.annot.is.RGB", "pdfa.msg.warn.annotofnotallowed",
      "pdfa.msg.warn.doc_has_layers", "pdfa.msg.warn.doc_has_transparent",
      "pdfa.msg.fix.remove_annot_invalid"}},
    {"CPDFA_OutlineConverter",
     {"pdfa.msg.err.outlinetitle.missing", "pdfa.msg.fix.insert_correct_parent_outline_item_key",
      "pdfa.msg.fix.insert_parent_outline_item_key"}},
    {"CPDFA_StructTreeRootConverer",
     {"pdfa.msg.err.st_root_missing", "pdfa.msg.fix.create_st_root"}},
    {"CPDFA_TaggingStructure",
     {"pdfa.msg.err.st_root_elem_type_not_standard", "pdfa.msg.err.tagging_structure",
      "pdfa.msg.fix.added.structure.type", "pdfa.msg.warn.st_root_elem_type_not_standard"}},
    {"CPDFA_ValidateLimits", {"pdfa.msg.fix.implementlimit", "pdfa.msg.warn.realvaluerange"}},
    {"CreateMarkedContent", {"pdfa.msg.fix.added_mark_info"}},
    {"PDFA_ApplyConformanceLevelToXMP", {"pdfa.msg.fix.set_PDFA_version_conformance"}},
    {"PDFA_CheckMarkedContent", {"pdfa.msg.warn.doc_not_marked"}},
    {"PDFA_DocLevelActions",
     {"pdfa.msg.fix.discard_action_catalog", "pdfa.msg.fix.discard_action_document",
      "pdfa.msg.fix.discard_action_outlines"}},
    {"PDFA_ExtendedGraphicsStateConverter",
     {"pdfa.msg.fix.remove_egs_key", "pdfa.msg.fix.set_egs_key_to", "pdfa.msg.err.used_egs_key"}},
    {"PDFA_FontConvertor",
     {"pdfa.msg.err.font", "pdfa.msg.fix.font", "pdfa.msg.fix.remove_empty_text",
      "pdfa.msg.err.invalidfontobject", "pdfa.msg.warn.font_map_PUA",
      "pdfa.msg.fix.font_rasterized"}},
    {"CRasterizeRecursiveItem",
     {"pdfa.msg.fix.rasterize.invalid.form", "pdfa.msg.fix.remove.invalid.ge",
      "pdfa.msg.err.invalid.xform"}},
    {"PDFA_ObjectValidatorConvertor",
     {"pdfa.msg.err.dictsize", "pdfa.msg.err.impl_limit_obj_size_more",
      "pdfa.msg.err.impl_limit_val_out_range", "pdfa.msg.err.obj_validator_name_not_UTF8",
      "pdfa.msg.err.realnumber.high", "pdfa.msg.err.realnumber.low", "pdfa.msg.warn.dictsize",
      "pdfa.msg.warn.realvaluerange"}},
    {"PDFA_PageSizeConvertor",
     {"pdfa.msg.err.impl_limit_pagebox_less", "pdfa.msg.err.impl_limit_pagebox_more",
      "pdfa.msg.err.used_scale_factor", "pdfa.msg.fix.remove_scale_factor",
      "pdfa.msg.fix.set_page_size_to_pdfa"}},
    {"PDFA_RootConverter",
     {"pdfa.msg.err.alternate_presenatations", "pdfa.msg.err.keys_not_UR3_DocMDP",
      "pdfa.msg.err.root.invalid.key", "pdfa.msg.fix.pages.root", "pdfa.msg.fix.pages_parent",
      "pdfa.msg.fix.remove.alternate_presentations", "pdfa.msg.fix.remove_JS",
      "pdfa.msg.fix.remove_key"}},
    {"RemoveInsibleObjects", {"pdfa.msg.fix.remove_element_with_zero_cm"}},
    {"PDFA_ShadingConvertor",
     {"pdfa.msg.fix.convert_shading_to", "pdfa.msg.err.incomp_shading_cs_with_outintent",
      "pdfa.msg.fix.set_op_mode_to_0"}},
    {"CXImageConverter",
     {"pdfa.msg.err.image_bpc_more", "pdfa.msg.err.incomp_image_cs_with_outintent",
      "pdfa.msg.err.invalid_image", "pdfa.msg.err.substitute_filter", "pdfa.msg.err.used_jpeg2000",
      "pdfa.msg.err.used_key", "pdfa.msg.fix.append.data", "pdfa.msg.fix.convert_image_to",
      "pdfa.msg.fix.recompress_image_to_target_BPC", "pdfa.msg.fix.recompress_jpeg2000",
      "pdfa.msg.fix.remove_interpolate", "pdfa.msg.fix.remove_key",
      "pdfa.msg.fix.set_image_intent_to_rc_metric", "pdfa.msg.warn.image.reencoded"}},
    {"CXFormConverter",
     {"pdfa.msg.err.subtype_xform_missing", "pdfa.msg.err.used_key", "pdfa.msg.fix.remove_key"}},
};

// Builds the allowed names from three sources: the drivers' messages, the rows of kClassMessages
// whose class can be made, and one warning for each PDF/A row of kConverterTable marked missing.
// Implementing a missing class therefore moves its expected messages from the third source to the
// second without an edit here, provided it has a row in kClassMessages.
std::set<std::string> MessagesOfExistingParts()
{
    std::set<std::string> allowed = kDriverMessages;
    // The null context and the 0 serve only to ask whether the class exists; the result is tested
    // and not kept. A class name that cannot be made adds nothing, so its messages count as
    // unexpected unless another source lists them.
    for (const auto& [className, messages] : kClassMessages)
        if (MakeConverterOfClass(className, nullptr, 0))
            allowed.insert(messages.begin(), messages.end());
    // The parts the tree passes over say what they left unchecked.
    for (const ConverterRow& m : kConverterTable)
        if (m.IsMissing() && m.tree == ConverterTree::PDFA)
            allowed.insert(treetest::UncheckedWorkMessage(m.missing.work));
    return allowed;
}

// Runs each file through its own context and tree, then checks three things: the report's names
// against the allowed set, the walk's counts against a fresh parse of the converted document, and
// the number of files that got that far. Most checks are EXPECT, so one bad file does not keep the
// later ones from running.
TEST(PdfaTreeOverCorpus, EveryElementReachesTheElementLevelAndOnlyKnownMessagesAreRecorded)
{
    QZ_REQUIRE_CORPUS();
    // Depends on the converter tables and not on a file, so it is built once before the loop.
    const std::set<std::string> allowed = MessagesOfExistingParts();
    std::map<std::string, int> recorded; // message name -> files
    int converted = 0;
    for (const std::filesystem::path& file : qztest::CorpusFiles()) {
        // The comparison is case-sensitive and includes the dot.
        if (file.extension() != ".pdf") continue;
        SCOPED_TRACE(file.filename().string());
        // Part 2 with conformance 1, and without automatic choice of the conformance.
        ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
        {
            // Rasterised text is replaced by an image the walk does not visit: the counts below
            // compare what the walk visited with what the document holds afterwards.
            ComPtr<IAUX_CabNode> settings;
            // The setting has to change before the Context is constructed, because the constructor
            // reads the options into the run's settings.
            ASSERT_EQ(options->GetRoot(settings.put()), S_OK);
            ASSERT_EQ(settings->SetBool(u"RasterizeOnError", VARIANT_FALSE), S_OK);
        }
        // A new context for each file gives it an empty report, so the messages examined below
        // belong to this file alone.
        Context context(options.get());
        ComPtr<IQZK_Document> doc;
        Bstr path(std::string_view(file.string()));
        if (FAILED(context.get()->qzk->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0,
                                                            doc.put())) ||
            !doc)
            continue; // only the files that open
        // Colour management as the export run binds it: the element converters convert.
        ComPtr<IQZK_ColorManagement> cm;
        ASSERT_EQ(context.get()->qzk->GetColorManagement(cm.put()), S_OK);
        context.get()->profiles.reset(new ProfilesInfo(cm.get()));
        // Binds the colour manager to this document, so it has to follow the successful open and
        // precede Convert.
        context.get()->translator.InitColorManagement(context.get(), doc.get());

        std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
        auto counter = std::make_unique<treetest::CountingConverter>(context.get());
        // The tree takes ownership of the counter below, so a plain pointer is kept for reading
        // the counts. It stays valid as long as root lives, which is to the end of this pass of
        // the loop.
        treetest::CountingConverter* seen = counter.get();
        // Without it, a tree with an empty document level would convert no pages, and the counter
        // would stay at 0 while the parse finds elements.
        root->AddConverter(std::make_unique<treetest::PassConverter>(context.get()));
        root->AddConverter(std::move(counter));
        bool result = false;
        try {
            result = root->Convert(doc.get());
        } catch (const _com_error& e) {
            // Records the failure and goes on to the next file; SCOPED_TRACE adds the file name to
            // the message.
            ADD_FAILURE() << "host failure 0x" << std::hex << e.Error() << " "
                          << qz::Utf16ToUtf8(e.Description());
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
            continue;
        }

        bool refused = false;
        // Entries are grouped by identifier, so recorded goes up by one per message and file,
        // however many findings the message has.
        for (const auto& [id, entries] : context.Report().GetEntries()) {
            Bstr name;
            // The report holds numeric identifiers; the application turns them back into the
            // registered names that the tables above use.
            ASSERT_EQ(context.App().IDToStr(id, name.put()), S_OK);
            const std::string text = name.utf8();
            EXPECT_TRUE(allowed.count(text)) << "unexpected message " << text;
            ++recorded[text];
            // rfind with position 0 tests for a prefix: "pdfa.msg.err.preliminary.xfa" matches at
            // 0, while "pdfa.msg.err.pressteps" gives npos. One such message is enough, as the
            // flag stays set once true.
            refused |= text.rfind("pdfa.msg.err.preliminary.", 0) == 0;
        }
        // A document refused by the preliminary check must make Convert answer false and must not
        // reach the element level. There is nothing to compare for it, and it does not count as
        // converted.
        if (refused) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(seen->topLevel.empty());
            continue;
        }
        ++converted;
        // Counted as the tree left the document: page converters may remove annotations
        // before the walks, and the walks write every content back.
        const std::map<Key, long> parsed = ParsedCounts(doc.get());
        // Each call to the counter must have come with an element and a running walk; a call
        // without either would be missing from the counts below.
        EXPECT_EQ(seen->outsideWalk, 0);
        // The counter makes an entry only when it receives an element, so an empty page has none
        // and is read as 0. If page 3 is empty, parsed holds 0 for it, the lookup finds nothing,
        // and 0 equals 0.
        for (const auto& [key, count] : parsed) {
            auto it = seen->topLevel.find(key);
            const long got = it == seen->topLevel.end() ? 0 : it->second;
            EXPECT_EQ(got, count) << (key.first == ContentOwnerKind::Page ? "page " : "form ")
                                  << key.second;
        }
        // The loop above starts from the parsed keys and would not notice a page known only to the
        // walk; this one looks from the other side. Form keys are not checked in this direction.
        for (const auto& [key, count] : seen->topLevel)
            if (key.first == ContentOwnerKind::Page) {
                EXPECT_TRUE(parsed.count(key))
                    << "a page the document does not have: " << key.second;
            }
        // Closed only now because ParsedCounts still reads the document.
        EXPECT_EQ(doc->Close(0), S_OK);
    }
    // Keeps the test from passing emptily when files do not open or are refused: 20 converted
    // files fail it, 21 pass.
    EXPECT_GT(converted, 20) << "most of the corpus converts";
    std::printf("converted %d corpus files through the PDF/A tree\n", converted);
    // The map is ordered by name, so related messages are printed next to each other.
    for (const auto& [text, files] : recorded)
        std::printf("  %-55s in %d files\n", text.c_str(), files);
}

} // namespace
