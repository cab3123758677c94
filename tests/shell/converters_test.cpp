// The export converters, their default options, the operations creator, the operations'
// parameters and the context loader.
#include <gtest/gtest.h>

#include "core/CConfig.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "shell/Converter.h"
#include "shell/LoadConversionConfig.h"
#include "shell/OperationCreator.h"
#include "tests/support/ShellFixture.h"

namespace shelltest
{
namespace
{

// Calls the plug-in's converters, operations creator and context loader directly through their
// interfaces, on a plug-in that each test sets up for itself. Options come back as a container
// whose root node is read item by item, so the tests see the same values a caller would.
// Operations are made both by the creator itself and through the application, and the loader's
// tests turn a container of options plus the plug-in's services into a conversion context. Null
// output pointers and refused arguments are checked beside the normal answers.
std::string Text(HRESULT (IQZW_FormatConverter::*get)(BSTR*), IQZW_FormatConverter* c)
{
    Bstr t;
    EXPECT_EQ((c->*get)(t.put()), S_OK);
    return t.utf8();
}

TEST(ExportConverters, DescribeTheirFormat)
{
    SetUpPlugin p;
    struct {
        IQZW_ExportConverter* converter;
        const char *id, *name, *description;
    } cases[] = {
        {p->pdfaConverter.get(), "conv.exp.pdfa", "PDF/A", "PDF/A Document"},
        {p->pdfxConverter.get(), "conv.exp.pdfx", "PDF/X", "PDF/X Document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The table holds export-converter pointers; the format interface is asked of the same
        // object, so this also checks that one object answers for both.
        ComPtr<IQZW_FormatConverter> f = ComPtr<IQZW_FormatConverter>::FromUnknown(c.converter);
        ASSERT_TRUE(f) << "the format-converter interface answers";
        LONG flags = 0;
        ASSERT_EQ(f->GetFlags(&flags), S_OK);
        EXPECT_EQ(flags, 0x113);
        EXPECT_EQ(Text(&IQZW_FormatConverter::GetId, f.get()), c.id);
        EXPECT_EQ(Text(&IQZW_FormatConverter::GetName, f.get()), c.name);
        EXPECT_EQ(Text(&IQZW_FormatConverter::GetTitle, f.get()), c.name);
        EXPECT_EQ(Text(&IQZW_FormatConverter::GetFileTypeDescription, f.get()), c.description);
        EXPECT_EQ(Text(&IQZW_FormatConverter::GetFileMask, f.get()), "*.pdf");
        EXPECT_EQ(Text(&IQZW_FormatConverter::GetMimeType, f.get()), "application/pdf");
        // Each null output pointer must be refused with E_POINTER before anything is written
        // through it.
        EXPECT_EQ(f->GetFlags(nullptr), E_POINTER);
        EXPECT_EQ(f->GetId(nullptr), E_POINTER);
        EXPECT_EQ(f->Reserved11(), E_NOTIMPL);
        EXPECT_EQ(c.converter->Reserved14(), E_NOTIMPL);
        EXPECT_EQ(c.converter->CreateDefaultOptions(App(), nullptr), E_POINTER);
    }
}

TEST(ExportConverters, DefaultOptionsFromTheTemplateRoots)
{
    SetUpPlugin p;
    ComPtr<IAUX_Cab> a, x;
    // No application is passed here: the defaults have to come without one.
    ASSERT_EQ(p->pdfaConverter->CreateDefaultOptions(nullptr, a.put()), S_OK);
    ASSERT_EQ(p->pdfxConverter->CreateDefaultOptions(nullptr, x.put()), S_OK);
    ComPtr<IAUX_CabNode> ra = Root(a.get()), rx = Root(x.get());
    EXPECT_EQ(GetInt(ra.get(), u"Part"), 2);
    EXPECT_EQ(GetInt(ra.get(), u"Conformance"), 1);
    EXPECT_EQ(GetString(ra.get(), u"Profile"), "sRGB IEC61966-2.1");
    EXPECT_FALSE(GetBool(ra.get(), u"AutoPDFAConformance"));
    EXPECT_EQ(GetInt(ra.get(), u"RasterDPI"), 300);
    EXPECT_EQ(GetInt(ra.get(), u"ShowReport"), 1);
    EXPECT_EQ(GetString(ra.get(), u"ErrorMessage"), "");
    EXPECT_TRUE(GetBool(ra.get(), u"SaveLayersFromDocView"));
    EXPECT_TRUE(GetBool(ra.get(), u"RemoveAdditionalActionsFromAllAnnots"));
    EXPECT_FALSE(GetBool(ra.get(), u"RemoveAlternatePresentations"));
    EXPECT_TRUE(GetBool(ra.get(), u"EmbedSubset"));
    EXPECT_TRUE(GetBool(ra.get(), u"RasterizeOnError"));
    // The test takes -12345 as GetInt's answer for an item that isn't there. It works as a marker
    // because no option here has that value, whereas 0 could be a real setting.
    EXPECT_EQ(GetInt(ra.get(), u"Standard"), -12345) << "no Standard in PDF/A options";

    EXPECT_EQ(GetInt(rx.get(), u"Standard"), 3);
    EXPECT_EQ(GetString(rx.get(), u"Profile"), "SWOP");
    EXPECT_EQ(GetInt(rx.get(), u"RasterDPI"), 300);
    EXPECT_EQ(GetInt(rx.get(), u"ShowReport"), 1);
    EXPECT_FALSE(GetBool(rx.get(), u"RemoveAnnotsFromPrintableArea"));
    EXPECT_TRUE(GetBool(rx.get(), u"RasterizeOnError"));
    EXPECT_EQ(GetInt(rx.get(), u"Part"), -12345) << "no Part in PDF/X options";
    EXPECT_NE(a.get(), x.get());
}

TEST(OperationsCreator, Table)
{
    SetUpPlugin p;
    ComPtr<qzhost::HostApplication> other = qzhost::CreateApplication();
    // A second interface pointer to the same application. The creator has to accept it as the host
    // it belongs to, while the separately created application below is refused.
    ComPtr<IQZW_Application> sameThroughInterface =
        ComPtr<IQZW_Application>::FromUnknown(static_cast<IQZW_Application*>(App()));
    const LONG pdfa = LONG(StringId("op.document.convertToPDFA"));
    const LONG pdfx = LONG(StringId("op.document.convertToPDFX"));
    IQZW_OperationsCreator* creator = p->operationCreator.get();
    struct {
        const char* name;
        IUnknown* host;
        LONG id;
        HRESULT result;
    } cases[] = {
        {"pdfa", App(), pdfa, S_OK},
        {"pdfx", App(), pdfx, S_OK},
        {"same application through another pointer", sameThroughInterface.get(), pdfa, S_OK},
        {"no host object", nullptr, pdfa, E_INVALIDARG},
        {"another application", other.get(), pdfa, E_INVALIDARG},
        {"another identifier", App(), LONG(StringId("pdfa.conv.name")), E_INVALIDARG},
        {"identifier 0", App(), 0, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null value, so a nullptr after a refused call can only have been written
        // by CreateOperation itself.
        IOperation* raw = reinterpret_cast<IOperation*>(0x1);
        EXPECT_EQ(creator->CreateOperation(c.host, c.id, &raw), c.result);
        // Attach takes over the reference CreateOperation handed out instead of adding one, so the
        // operation is released once when op goes out of scope.
        ComPtr<IOperation> op = ComPtr<IOperation>::Attach(raw);
        if (FAILED(c.result)) {
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        ASSERT_TRUE(op);
        LONG id = 0, flags = 0;
        EXPECT_EQ(op->GetId(&id), S_OK);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(op->GetFlags(&flags), S_OK);
        EXPECT_EQ(flags, 3);
        // The two operations answer a null pointer differently: E_NOTIMPL for PDF/A and
        // E_INVALIDARG for PDF/X. The test holds both, so code shared between them must keep the
        // difference.
        EXPECT_EQ(op->GetId(nullptr), c.id == pdfa ? E_NOTIMPL : E_INVALIDARG);
        EXPECT_TRUE(op.As<IDispatch>());
    }
    EXPECT_EQ(creator->CreateOperation(App(), pdfa, nullptr), E_POINTER);
}

TEST(Operations, ParametersAreBuiltOnceWithTemplateDefaultsAndNoReport)
{
    SetUpPlugin p;
    struct {
        const char16_t* name;
        const char* profile;
    } cases[] = {{u"op.document.convertToPDFA", "sRGB IEC61966-2.1"},
                 {u"op.document.convertToPDFX", "SWOP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(qz::Utf16ToUtf8(c.name));
        ATOM32 id = 0;
        // Here the name becomes an identifier and the identifier an operation through the
        // application alone, unlike the table test above, which calls the creator itself.
        ASSERT_EQ(App()->StrToID(c.name, -1, &id), S_OK);
        ComPtr<IOperation> op;
        ASSERT_EQ(App()->CreateOperation(id, op.put()), S_OK) << "through the host";
        ComPtr<IAUX_Cab> first, second;
        ASSERT_EQ(op->GetParams(first.put()), S_OK);
        ASSERT_EQ(op->GetParams(second.put()), S_OK);
        // The same container must come back on both calls, not an equal copy: what a caller puts
        // into it after one GetParams has to be there at the next one.
        EXPECT_EQ(first.get(), second.get());
        ComPtr<IAUX_CabNode> root = Root(first.get());
        ComPtr<IAUX_CabNode> options, input, output;
        ASSERT_EQ(root->GetItem(Variant(u"Options").get(), options.put()), S_OK);
        ASSERT_EQ(root->GetItem(Variant(u"Input").get(), input.put()), S_OK);
        ASSERT_EQ(root->GetItem(Variant(u"Output").get(), output.put()), S_OK);
        EXPECT_EQ(GetString(options.get(), u"Profile"), c.profile);
        // The converters' own defaults have ShowReport 1; an operation's parameters differ from
        // them in this one checked value and keep the template's profile and resolution.
        EXPECT_EQ(GetInt(options.get(), u"ShowReport"), 0);
        EXPECT_EQ(GetInt(options.get(), u"RasterDPI"), 300);
        LONG type = 0;
        ASSERT_EQ(input->GetType(&type), S_OK);
        EXPECT_EQ(type, AUX_ITEM_ARRAY);
        EXPECT_EQ(op->GetParams(nullptr), E_POINTER);
        // Nothing has been added to the Input array, so Execute has no file to work on and must
        // refuse instead of reporting success.
        EXPECT_EQ(op->Execute(0), E_INVALIDARG) << "an empty Input";
    }
}

TEST(LoadConversionConfig, TakesSettingsAndTheSevenServices)
{
    SetUpPlugin p;
    ComPtr<IAUX_Cab> options;
    ASSERT_EQ(p->pdfaConverter->CreateDefaultOptions(nullptr, options.put()), S_OK);
    // The default part is 2, so a 3 in the loaded settings proves they were read from this
    // container. Conformance stays at its default of 1.
    ASSERT_EQ(Root(options.get())->SetInt(u"Part", 3), S_OK);

    {
        CConfig context;
        // Either missing argument has to be noticed before the first write to the context, which
        // the two checks on settings and aux confirm.
        EXPECT_EQ(LoadConversionConfig(nullptr, p.get(), &context, true), E_INVALIDARG);
        EXPECT_EQ(LoadConversionConfig(options.get(), nullptr, &context, true), E_INVALIDARG);
        EXPECT_FALSE(context.settings) << "the context is not touched";
        EXPECT_FALSE(context.aux);
    }
    {
        CConfig context;
        // The last argument asks for FreeType: with true the context gets a library handle, with
        // false, as in the block below, it stays null.
        ASSERT_EQ(LoadConversionConfig(options.get(), p.get(), &context, true), S_OK);
        ASSERT_TRUE(context.settings);
        EXPECT_EQ(context.settings->part, 3);
        EXPECT_EQ(context.settings->conformance, 1);
        EXPECT_EQ(context.settings->mode, kModePDFA);
        EXPECT_EQ(context.options, options.get());
        EXPECT_NE(context.ftLibrary, nullptr);
        EXPECT_TRUE(context.aux && context.app && context.qzk && context.uix && context.qzs &&
                    context.qzj && context.afs);
        // Loading leaves the report and the save flags at their empty state; they aren't taken
        // from the options.
        EXPECT_EQ(context.report, nullptr);
        EXPECT_EQ(context.saveFlags, 0);
    }
    {
        // A plug-in without the file system: the other six are taken, then E_INVALIDARG.
        ComPtr<IAFS_Library> afs = p->afs;
        p->afs.reset();
        CConfig context;
        EXPECT_EQ(LoadConversionConfig(options.get(), p.get(), &context, false), E_INVALIDARG);
        // The same error code as for a null argument, but here the context is partly filled. A
        // caller can't conclude from E_INVALIDARG that the context is unchanged.
        EXPECT_TRUE(context.aux && context.app && context.qzk && context.uix && context.qzs &&
                    context.qzj);
        EXPECT_FALSE(context.afs);
        EXPECT_EQ(context.ftLibrary, nullptr) << "FreeType not asked for";
        // The service goes back before p is destroyed, so the plug-in is taken down in the state
        // it was set up in.
        p->afs = afs;
    }
}

} // namespace
} // namespace shelltest
