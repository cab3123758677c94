// Shared pieces of the conversion-tree tests: a conversion context over the stand-in
// application with the run's options read from the module's parameter template, documents
// opened through the host, and two forwarding wrappers that log what the tree asks of the real
// stand-in objects (the order of report texts, status texts and progress positions).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/LeveledConverter.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/stream.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Application.h"
#include "standalone/app/Cab.h"
#include "standalone/app/Progress.h"
#include "tests/support/ProgramApplication.h"
#include "tests/support/corpus.h"
#include "trees/ConverterClasses.h"
#include "trees/RunAssembly.h"

namespace treetest
{

// The report warning of each kind of unchecked work, by name.
inline std::string UncheckedWorkMessage(UncheckedWork work)
{
    static const std::map<UncheckedWork, std::string> names = {
        {UncheckedWork::Colour, "color"},          {UncheckedWork::Images, "images"},
        {UncheckedWork::Graphics, "graphics"},     {UncheckedWork::Transparency, "transparency"},
        {UncheckedWork::Rasterising, "rasterize"}, {UncheckedWork::Invisible, "invisible"},
    };
    auto it = names.find(work);
    EXPECT_NE(it, names.end()) << "a kind of unchecked work without a warning: " << int(work);
    return it == names.end() ? std::string() : "pdfa.msg.warn.not_checked." + it->second;
}

// The export converters' options: a root of the module's parameter template.
inline ComPtr<IAUX_Cab> TemplateOptions(std::u16string_view root)
{
    auto bytes = FindModuleResource(kParamTemplateResourceId, kXmlResourceType);
    EXPECT_FALSE(bytes.empty());
    return qzhost::CreateCabFromTemplate(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), root);
}

inline ComPtr<IAUX_Cab> PdfaOptions(int part, int conformance, bool autoConformance)
{
    ComPtr<IAUX_Cab> cab = TemplateOptions(u"ConvertorRoot");
    ComPtr<IAUX_CabNode> root;
    EXPECT_EQ(cab->GetRoot(root.put()), S_OK);
    EXPECT_EQ(root->SetInt(u"Part", part), S_OK);
    EXPECT_EQ(root->SetInt(u"Conformance", conformance), S_OK);
    EXPECT_EQ(root->SetBool(u"AutoPDFAConformance", autoConformance ? VARIANT_TRUE : VARIANT_FALSE),
              S_OK);
    return cab;
}

inline ComPtr<IAUX_Cab> PdfxOptions(int standard)
{
    ComPtr<IAUX_Cab> cab = TemplateOptions(u"PDFXParamsRoot");
    ComPtr<IAUX_CabNode> root;
    EXPECT_EQ(cab->GetRoot(root.put()), S_OK);
    EXPECT_EQ(root->SetInt(u"Standard", standard), S_OK);
    return cab;
}

// An application that hands every call to the stand-in application and logs the identifiers
// whose texts are asked for with GetString (the report builds each entry's text that way, so
// the log shows the order in which messages were recorded).
class TextLoggingApp : public cCoClassUnknownT<TextLoggingApp, IQZW_Application>
{
public:
    explicit TextLoggingApp(IQZW_Application* real) : real_(real) {}
    std::vector<ATOM32> asked;

    HRESULT GetExtension(LPCOLESTR n, IUnknown** e) override { return real_->GetExtension(n, e); }
    HRESULT LoadStrings(IStream* t) override { return real_->LoadStrings(t); }
    HRESULT StrToID(LPCOLESTR n, LONG l, ATOM32* id) override { return real_->StrToID(n, l, id); }
    HRESULT IDToStr(ATOM32 id, BSTR* n) override { return real_->IDToStr(id, n); }
    HRESULT GetStringByName(LPCOLESTR n, BSTR* t) override { return real_->GetStringByName(n, t); }
    HRESULT GetString(ATOM32 id, BSTR* t) override
    {
        asked.push_back(id);
        return real_->GetString(id, t);
    }
    HRESULT GetRunMode(LONG* m) override { return real_->GetRunMode(m); }
    HRESULT GetFolderPath(LONG k, LONG a, LONG b, BSTR* p) override
    {
        return real_->GetFolderPath(k, a, b, p);
    }
    HRESULT CreateOperation(ATOM32 id, IOperation** o) override
    {
        return real_->CreateOperation(id, o);
    }
    HRESULT RegisterExportConverter(IQZW_ExportConverter* c) override
    {
        return real_->RegisterExportConverter(c);
    }
    HRESULT RegisterOperationsCreator(IQZW_OperationsCreator* c) override
    {
        return real_->RegisterOperationsCreator(c);
    }
    HRESULT UnregisterOperationsCreator(IQZW_OperationsCreator* c) override
    {
        return real_->UnregisterOperationsCreator(c);
    }
    HRESULT RunThreadSafeCallback(IQZW_ThreadSafeCallback* c, LONG f) override
    {
        return real_->RunThreadSafeCallback(c, f);
    }
    HRESULT GetMainView(IQZW_MainView** v) override { return real_->GetMainView(v); }

private:
    ComPtr<IQZW_Application> real_;
};

// A progress monitor that hands every call to the stand-in's console monitor and logs the
// texts and positions set.
class LoggingProgress : public cCoClassUnknownT<LoggingProgress, IProgressMon>
{
public:
    explicit LoggingProgress(IProgressMon* real) : real_(real) {}
    std::vector<std::string> texts;
    std::vector<double> positions;

    HRESULT GetRange(double* r) override { return real_->GetRange(r); }
    HRESULT SetRange(double r) override { return real_->SetRange(r); }
    HRESULT GetPos(double* p) override { return real_->GetPos(p); }
    HRESULT SetPos(double p) override
    {
        positions.push_back(p);
        return real_->SetPos(p);
    }
    HRESULT SetText(LPCOLESTR t) override
    {
        texts.push_back(qz::Utf16ToUtf8(t ? std::u16string(t) : std::u16string()));
        return real_->SetText(t);
    }
    HRESULT GetText(BSTR* t) override { return real_->GetText(t); }
    HRESULT SetTitle(LPCOLESTR t) override { return real_->SetTitle(t); }
    HRESULT GetTitle(BSTR* t) override { return real_->GetTitle(t); }
    HRESULT GetFlags(LONG* f) override { return real_->GetFlags(f); }
    HRESULT SetFlags(LONG f) override { return real_->SetFlags(f); }
    HRESULT SetFlagsMasked(LONG v, LONG m) override { return real_->SetFlagsMasked(v, m); }
    HRESULT BeginOperation() override { return real_->BeginOperation(); }
    HRESULT EndOperation() override { return real_->EndOperation(); }
    // From the moment a position of at least cancelAt is set, the monitor answers cancelled.
    double cancelAt = 1e9;
    HRESULT IsCanceled(VARIANT_BOOL* c) override
    {
        if (c && !positions.empty() && positions.back() >= cancelAt) {
            *c = VARIANT_TRUE;
            return S_OK;
        }
        return real_->IsCanceled(c);
    }
    HRESULT GetCancelSignal(ICancelSignal** s) override { return real_->GetCancelSignal(s); }

private:
    ComPtr<IProgressMon> real_;
};

// A conversion context as the export run makes one: the options read into settings, the
// stand-in application's services (the report looks its texts up through TextLoggingApp), the
// names and string identifiers registered, the module's string table loaded, a report, and a
// logging console monitor.
class Context
{
public:
    explicit Context(IAUX_Cab* options)
    {
        app_ = qztest::ProgramApplication();
        app_->SetRunMode(0);
        textLog_ = MakeCom<TextLoggingApp, IQZW_Application>(app_.get());
        config_ = MakeStub<CConfig>(options);
        SupplyRunOperations(*config_);
        config_->app = textLog_;
        config_->aux = Extension<IAUX_Library>(u"AUX");
        config_->qzk = Extension<IQZK_Library>(u"QZK");
        config_->qzs = Extension<IQZS_Library>(u"QZS");
        EXPECT_EQ(RegisterPdfNameAtoms(config_->qzs.get()), S_OK);
        EXPECT_EQ(RegisterStringIds(config_->app.get()), S_OK);
        report_ = std::make_unique<ConversionReport>(config_->app.get());
        config_->report = report_.get();
        console_ = qzhost::CreateConsoleProgress(-1);
        progress_ = MakeCom<LoggingProgress, IProgressMon>(console_.get());
        config_->progress = progress_;
    }
    ~Context() { config_->report = nullptr; }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    CConfig* get() const { return config_.get(); }
    ConversionReport& Report() { return *report_; }
    qzhost::HostApplication& App() { return *app_; }
    qzhost::ConsoleProgress& Console() { return *console_; }
    LoggingProgress& Progress() { return *static_cast<LoggingProgress*>(progress_.get()); }
    // The identifiers whose texts were asked for, in order (report entries and page status).
    std::vector<ATOM32>& TextsAsked()
    {
        return static_cast<TextLoggingApp*>(textLog_.get())->asked;
    }

    ComPtr<IQZK_Document> Open(const std::filesystem::path& path) const
    {
        ComPtr<IQZK_Document> doc;
        Bstr p(std::string_view(path.string()));
        EXPECT_EQ(config_->qzk->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put()),
                  S_OK)
            << path;
        return doc;
    }

    // The message identifiers of the report, with the number of findings under each.
    std::vector<std::pair<ATOM32, std::size_t>> Findings() const
    {
        std::vector<std::pair<ATOM32, std::size_t>> out;
        for (const auto& [id, entries] : report_->GetEntries()) {
            std::size_t n = 0;
            for (const ReportEntry& e : entries)
                n += e.locations.size();
            out.emplace_back(id, n);
        }
        return out;
    }

private:
    template <class I> ComPtr<I> Extension(const char16_t* name)
    {
        ComPtr<IUnknown> ext;
        EXPECT_TRUE(SUCCEEDED(app_->GetExtension(name, ext.put())));
        return ext ? ext.As<I>() : nullptr;
    }

    ComPtr<qzhost::HostApplication> app_;
    ComPtr<IQZW_Application> textLog_;
    StubPtr<CConfig> config_;
    std::unique_ptr<ConversionReport> report_;
    ComPtr<qzhost::ConsoleProgress> console_;
    ComPtr<IProgressMon> progress_;
};

// A document-level converter that only answers true.  The document level of a tree decides
// whether pages are converted at all (an empty level converts none); a test adds this one so
// that the tree reaches its pages whichever document-level converters it has.
class PassConverter : public CBaseConverter
{
public:
    explicit PassConverter(CConfig* context) : CBaseConverter(context, 190) {}
    int GetLevel() const override { return kLevelDocument; }
    bool Convert(IUnknown*) override
    {
        ++calls;
        return true;
    }
    bool Finish() override
    {
        ++finishes;
        return true;
    }
    int calls = 0;
    int finishes = 0;
};

// An element converter that counts the elements the walk gives it, for every content at the
// root of a walk: the elements whose visit path has two slots, [root, index], grouped by the
// path's root (a page by its number, an appearance form by its resource identifier).  Elements
// of nested contents (forms, patterns, glyphs) are counted apart.
class CountingConverter : public CBaseConverter
{
public:
    explicit CountingConverter(CConfig* context) : CBaseConverter(context, 391) {}
    int GetLevel() const override { return kLevelElement; }
    bool Convert(IUnknown* object) override
    {
        ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
        ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
        if (!element || !walk) {
            ++outsideWalk;
            return false;
        }
        std::uint32_t count = 0;
        const std::uint32_t* slots = walk->GetElementPath(&count);
        if (count == 2)
            ++topLevel[{walk->GetPath().rootKind, slots[0]}];
        else
            ++nested;
        return true;
    }

    std::map<std::pair<ContentOwnerKind, std::uint32_t>, long> topLevel;
    long nested = 0;
    long outsideWalk = 0;
};

// The identifiers of a list of converters, in order.
template <class List> std::vector<int> IdsOf(const List& list)
{
    std::vector<int> ids;
    for (const auto& c : list)
        ids.push_back(c->GetId());
    return ids;
}

} // namespace treetest
