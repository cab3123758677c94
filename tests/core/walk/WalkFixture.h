// Shared pieces of the content-walk tests: small documents built with qpdf, opened through the
// stand-in host, a conversion context over the stand-in application, and a tracing element
// converter that records what the walk shows it.
#pragma once

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CConfig.h"
#include "core/CDocIterator.h"
#include "core/CGEIterator.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/stream.h"
#include "standalone/app/Application.h"
#include "standalone/app/Cab.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ProgramApplication.h"
#include "tests/support/corpus.h"
#include "trees/RunAssembly.h"

namespace walktest
{

// A conversion context with the stand-in application's services, the names and string
// identifiers registered, and a report.
class Context
{
public:
    Context()
    {
        // One application per process, as in a real run: names and string identifiers are
        // registered once per process, with the first application that asks.
        app_ = qztest::ProgramApplication();
        config_ = MakeStub<CConfig>();
        SupplyRunOperations(*config_);
        config_->app = ComPtr<IQZW_Application>(app_.get());
        config_->aux = Extension<IAUX_Library>(u"AUX");
        config_->qzk = Extension<IQZK_Library>(u"QZK");
        config_->qzs = Extension<IQZS_Library>(u"QZS");
        EXPECT_EQ(RegisterPdfNameAtoms(config_->qzs.get()), S_OK);
        EXPECT_EQ(RegisterStringIds(config_->app.get()), S_OK);
        report_ = std::make_unique<ConversionReport>(config_->app.get());
        config_->report = report_.get();
    }
    ~Context() { config_->report = nullptr; }

    CConfig* get() const { return config_.get(); }
    CConfig* operator->() const { return config_.get(); }
    ConversionReport& Report() { return *report_; }
    qzhost::HostApplication* App() const { return app_.get(); }

    // Opens a file through the host's core library.
    ComPtr<IQZK_Document> Open(const std::filesystem::path& path) const
    {
        ComPtr<IQZK_Document> doc;
        Bstr p(std::string_view(path.string()));
        EXPECT_EQ(config_->qzk->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put()),
                  S_OK)
            << path;
        return doc;
    }

    // The entries recorded under a message, with their locations.
    std::vector<ReportEntry> Entries(ATOM32 id) const
    {
        auto it = report_->GetEntries().find(id);
        return it == report_->GetEntries().end() ? std::vector<ReportEntry>{} : it->second;
    }

private:
    template <class I> ComPtr<I> Extension(const char16_t* name)
    {
        ComPtr<IUnknown> ext;
        EXPECT_TRUE(SUCCEEDED(app_->GetExtension(name, ext.put())));
        return ext ? ext.As<I>() : nullptr;
    }

    ComPtr<qzhost::HostApplication> app_;
    StubPtr<CConfig> config_;
    std::unique_ptr<ConversionReport> report_;
};

// What the tracing converter saw of one element.
struct Seen {
    LONG type = -1;
    std::vector<std::uint32_t> path;  // current path at Convert
    std::vector<std::uint32_t> visit; // visit path at Convert
    ContentOwnerKind rootKind = ContentOwnerKind::None;
    ContentOwnerKind ownerKind = ContentOwnerKind::None;
    PDFMatrix matrix;
    LONG page = -1;  // the walk's page number, -1 without a page
    LONG formId = 0; // form elements: the form they draw when the converter saw them
};

inline std::vector<std::uint32_t> SlotsOf(const ContentPath& p)
{
    return p.slots;
}

// An element converter (level 3) that records every element it is given, and may act on it.
class TracingConverter : public CBaseConverter
{
public:
    using Action = std::function<void(ContentIterator&, IQZK_Element*, const Seen&)>;

    TracingConverter(CConfig* context, std::vector<Seen>* seen, Action action = {})
        : CBaseConverter(context, 390), seen_(seen), action_(std::move(action))
    {
    }
    int GetLevel() const override { return kLevelElement; }

    bool Convert(IUnknown* object) override
    {
        ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
        ContentIterator* walk = GetParent()->GetContentIterator();
        EXPECT_NE(walk, nullptr);
        if (!element || !walk) return false;
        Seen s;
        element->GetType(&s.type);
        s.path = SlotsOf(walk->GetPath());
        std::uint32_t n = 0;
        const std::uint32_t* v = walk->GetElementPath(&n);
        s.visit.assign(v, v + n);
        s.rootKind = walk->GetPath().rootKind;
        s.ownerKind = walk->GetOwnerKind();
        s.matrix = walk->GetMatrix();
        if (ComPtr<IQZK_Page> page = walk->GetPage()) page->GetNumber(&s.page);
        if (s.type == 4) element->GetFormId(&s.formId);
        seen_->push_back(s);
        if (action_) action_(*walk, element.get(), s);
        return true;
    }
    bool OnContentEnd(IUnknown*) override
    {
        ++contentEnds;
        return true;
    }

    int contentEnds = 0;

private:
    std::vector<Seen>* seen_;
    Action action_;
};

// A document-level converter that does nothing but answer true: a root with an empty document
// level converts no pages.
class PassConverter : public CBaseConverter
{
public:
    explicit PassConverter(CConfig* context) : CBaseConverter(context, 199) {}
    int GetLevel() const override { return kLevelDocument; }
    bool Convert(IUnknown*) override { return true; }
};

// A PDF/X root with the tracing converter in its element level; Convert runs the whole tree.
struct Tree {
    std::unique_ptr<CDocIterator> root;
    TracingConverter* tracer = nullptr;

    Tree(CConfig* context, std::vector<Seen>* seen, TracingConverter::Action action = {})
        : root(std::make_unique<CDocIterator>(context))
    {
        root->AddConverter(std::make_unique<PassConverter>(context));
        auto t = std::make_unique<TracingConverter>(context, seen, std::move(action));
        tracer = t.get();
        root->AddConverter(std::move(t));
    }
    bool Convert(IQZK_Document* doc) { return root->Convert(doc); }
};

// ---- fixtures

// A document of pages, each drawing `content` with `resources` (PDF syntax; indirect streams
// are added by the test through Pdf()) on a 200 x 200 media box.
class Doc
{
public:
    Doc() { pdf_.emptyPDF(); }
    QPDF& Pdf() { return pdf_; }

    QPDFObjectHandle AddPage(const std::string& content, QPDFObjectHandle resources)
    {
        QPDFObjectHandle page =
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
        QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(page)),
                                             false);
        return pdf_.getAllPages().back();
    }
    // A form XObject stream with this content and dictionary entries (PDF syntax of a
    // dictionary's inside, e.g. "/BBox [0 0 20 20]").
    QPDFObjectHandle Form(const std::string& content, const std::string& entries)
    {
        QPDFObjectHandle f = QPDFObjectHandle::newStream(&pdf_, content);
        f.replaceDict(
            QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form " + entries + " >>"));
        return f;
    }
    std::filesystem::path Write(const std::filesystem::path& path)
    {
        QPDFWriter w(pdf_, path.string().c_str());
        w.setStaticID(true);
        w.write();
        return path;
    }

private:
    QPDF pdf_;
};

inline QPDFObjectHandle Dict(const std::string& syntax)
{
    return QPDFObjectHandle::parse(syntax);
}

// Saves the host document and reads the file back with qpdf.
inline std::shared_ptr<QPDF> SaveAndRead(IQZK_Document* doc, const std::filesystem::path& path)
{
    Bstr p(std::string_view(path.string()));
    EXPECT_EQ(doc->SaveToFile(p.get(), nullptr, 0), S_OK);
    auto pdf = std::make_shared<QPDF>();
    pdf->processFile(path.string().c_str());
    return pdf;
}

// The operators of a content stream (qpdf's tokens; operands dropped).
inline std::vector<std::string> OperatorsOf(QPDFObjectHandle streams)
{
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> ops;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isOperator()) ops.push_back(o.getOperatorValue());
        }
        void handleEOF() override {}
    } collect;
    QPDFObjectHandle::parseContentStream(streams, &collect);
    return collect.ops;
}

} // namespace walktest
