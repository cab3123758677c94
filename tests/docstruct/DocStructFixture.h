// Shared set-up of the document-structure converter tests: a small PDF built with qpdf, written
// to a test folder and opened through the stand-in core library, and a conversion context with
// the stand-in's services, settings and a report whose texts come from the module's table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "platform/bstr.h"
#include "platform/stream.h"
#include "standalone/app/Application.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ProgramApplication.h"
#include "tests/support/corpus.h"
#include "trees/RunAssembly.h"

namespace dstest
{

// The program's application, with the string identifiers and name atoms registered.
inline qzhost::HostApplication* App()
{
    static qzhost::HostApplication* const app = [] {
        qzhost::HostApplication* a = qztest::ProgramApplication();
        RegisterStringIds(a);
        RegisterPdfNameAtoms(qzs::StructureLibrary().get());
        return a;
    }();
    return app;
}

class DocStructTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        // A run's context: the nested run of an embedded document comes from the run assembly.
        SupplyRunOperations(context);
        context.app = App();
        context.qzs = qzs::StructureLibrary();
        context.aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
        context.qzk = qzk::CreateCoreLibrary();
        context.settings = MakeStub<ConverterParams>();
        context.settings->mode = kModePDFA;
        context.settings->part = 2;
        context.settings->conformance = 1;
        report = std::make_unique<ConversionReport>(App());
        context.report = report.get();
    }
    void TearDown() override
    {
        if (doc) doc->Close(0);
    }

    void PdfA(int part, int conformance = 1, bool autoConformance = false)
    {
        context.settings->mode = kModePDFA;
        context.settings->part = part;
        context.settings->conformance = conformance;
        context.settings->pdfxStandard = 0;
        context.settings->autoPDFAConformance = autoConformance ? VARIANT_TRUE : VARIANT_FALSE;
    }
    void PdfX(int standard)
    {
        context.settings->mode = kModePDFX;
        context.settings->part = 2;
        context.settings->conformance = 0;
        context.settings->pdfxStandard = standard;
    }

    // Writes the builder's document and opens it; pdf() is then the opened copy.
    void Open(qztest::PdfBuilder& b, const std::string& name = "in.pdf")
    {
        qztest::PdfBuilder::Write options;
        options.streamsAsGiven = true;
        Open(b.WriteTo(dir / name, options));
    }
    void Open(const std::filesystem::path& path)
    {
        if (doc) doc->Close(0);
        doc = nullptr;
        ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
        Bstr p(std::string_view(path.string()));
        ASSERT_EQ(lib->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put()), S_OK)
            << path;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    }
    std::shared_ptr<QPDF> pdf() { return qzs::QpdfOf(cos.get()); }
    QPDFObjectHandle Root() { return pdf()->getRoot(); }

    // Runs a converter the way a tree does: Init once, then Convert on the document.
    template <class C> bool Run(C& converter)
    {
        converter.Init();
        return converter.Convert(doc.get());
    }

    // The number of findings recorded under a message (0 when none).
    int Count(ATOM32 id) const
    {
        const auto& entries = report->GetEntries();
        auto it = entries.find(id);
        if (it == entries.end()) return 0;
        int n = 0;
        for (const ReportEntry& e : it->second)
            n += int(e.locations.size());
        return n;
    }
    int Findings() const
    {
        int fixes = 0, warnings = 0, errors = 0;
        report->GetCounts(&fixes, &warnings, &errors);
        return fixes + warnings + errors;
    }
    // The display text of the first entry under a message.
    std::string Text(ATOM32 id) const
    {
        const auto& entries = report->GetEntries();
        auto it = entries.find(id);
        if (it == entries.end() || it->second.empty()) return "";
        return qz::Utf16ToUtf8(it->second.front().text);
    }

    // Saves the converted document to a file of the test folder.
    std::filesystem::path Save(const std::string& name)
    {
        std::filesystem::path out = dir / name;
        Bstr p(std::string_view(out.string()));
        EXPECT_EQ(doc->SaveToFile(p.get(), nullptr, 0), S_OK);
        return out;
    }

    qztest::TestDir dir;
    CConfig context;
    std::unique_ptr<ConversionReport> report;
    ComPtr<IQZK_Document> doc;
    ComPtr<IQZS_Document> cos;
};

inline LONG PageCount(IQZK_Document* doc)
{
    ComPtr<IQZK_Pages> pages;
    LONG n = -1;
    if (SUCCEEDED(doc->GetPages(pages.put())) && pages) pages->GetCount(&n);
    return n;
}

inline QPDFObjectHandle Parse(const std::string& text)
{
    return QPDFObjectHandle::parse(text);
}

} // namespace dstest
