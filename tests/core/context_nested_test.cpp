// The context of a nested run: what it shares with the outer context, what it copies and what
// starts fresh; the copy of the host services; the FreeType instance.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "standalone/app/Application.h"
#include "standalone/app/Cab.h"
#include "standalone/app/Progress.h"

namespace
{

template <class I> ComPtr<I> Extension(IQZW_Application* app, const char16_t* name)
{
    ComPtr<IUnknown> ext;
    EXPECT_TRUE(SUCCEEDED(app->GetExtension(name, ext.put())));
    if (!ext) return nullptr;
    // The image library has no interface of its own here: its extension object is kept as is.
    if constexpr (std::is_same_v<I, IUnknown>)
        return ext;
    else
        return ext.As<I>();
}

// Takes the seven host services from the stand-in application, as set-up does.
void TakeServices(CConfig& ctx, IQZW_Application* app)
{
    ctx.app = app;
    ctx.aux = Extension<IAUX_Library>(app, u"AUX");
    ctx.qzk = Extension<IQZK_Library>(app, u"QZK");
    ctx.uix = Extension<IUIX_Library>(app, u"UIX");
    ctx.qzs = Extension<IQZS_Library>(app, u"QZS");
    ctx.qzj = Extension<IUnknown>(app, u"QZJ");
    ctx.afs = Extension<IAFS_Library>(app, u"AFS");
}

class NestedContext : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app_ = qzhost::CreateApplication();
        cab_ = qzhost::CreateEmptyCab();
        outer_ = MakeStub<CConfig>(cab_.get());
        TakeServices(*outer_, app_.get());
        ASSERT_TRUE(outer_->aux && outer_->app && outer_->qzk && outer_->qzs && outer_->afs);
        monitor_ = qzhost::CreateConsoleProgress();
        monitor_->SetCancelAfterPolls(0);
        outer_->progress = ComPtr<IProgressMon>(monitor_.get());
        outer_->report = &report_;
        outer_->outputIntent = ProfileRecord{u"Coated", u"Coated", 4, kFamilyCMYK};
        outer_->saveFlags = kSaveFlagFullRewrite;
        outer_->metadataDone = {5, 9};
        outer_->translator.context = outer_.get();
        outer_->translator.resourceCache[42] = ComPtr<IUnknown>(cab_.get());
        outer_->StartFreeType();
        ASSERT_NE(outer_->ftLibrary, nullptr);
        // Latch a cancellation in the outer context.
        HRESULT st = S_OK;
        for (int i = 0; i < 3; ++i)
            outer_->PollCancel(st);
        ASSERT_TRUE(outer_->IsCancelLatched());
    }

    static std::vector<IUnknown*> Services(const CConfig& c)
    {
        return {c.app.get(), c.qzk.get(), c.qzs.get(), c.uix.get(),
                c.aux.get(), c.afs.get(), c.qzj.get()};
    }

    ComPtr<qzhost::HostApplication> app_;
    ComPtr<IAUX_Cab> cab_;
    ComPtr<qzhost::ConsoleProgress> monitor_;
    ConversionReport report_{nullptr};
    StubPtr<CConfig> outer_;
};

TEST_F(NestedContext, SharesCopiesAndStartsFreshAsARunNeeds)
{
    CConfig nested(*outer_);

    // Shared: the same objects, each with a reference of its own.
    EXPECT_EQ(nested.settings.get(), outer_->settings.get());
    EXPECT_EQ(nested.settings->RefCount(), 2);
    EXPECT_EQ(nested.progress.get(), outer_->progress.get());
    EXPECT_EQ(nested.report, &report_);
    EXPECT_EQ(nested.ftLibrary, outer_->ftLibrary);
    EXPECT_EQ(nested.aux.get(), outer_->aux.get());
    EXPECT_EQ(nested.app.get(), outer_->app.get());
    EXPECT_EQ(nested.qzk.get(), outer_->qzk.get());
    if (outer_->uix && outer_->qzj) {
        EXPECT_EQ(Services(nested), Services(*outer_));
    }
    // Copied.
    EXPECT_EQ(nested.options, cab_.get());
    EXPECT_EQ(nested.outputIntent.name, u"Coated");
    EXPECT_EQ(nested.outputIntent.index, 4);
    EXPECT_EQ(nested.outputIntent.family, kFamilyCMYK);
    EXPECT_EQ(nested.fontLocator, outer_->fontLocator);
    ASSERT_EQ(nested.translator.resourceCache.size(), 1u);
    EXPECT_EQ(nested.translator.resourceCache.at(42).get(), static_cast<IUnknown*>(cab_.get()));
    EXPECT_EQ(nested.translator.context, outer_.get())
        << "the back reference still names the outer context";
    // Fresh.
    EXPECT_EQ(nested.saveFlags, 0);
    EXPECT_TRUE(nested.metadataDone.empty());
    EXPECT_FALSE(nested.ocContext);
    EXPECT_EQ(nested.GetPollCounter(), 0u);
    EXPECT_FALSE(nested.IsCancelLatched());
    HRESULT st = S_OK;
    EXPECT_FALSE(nested.PollCancel(st)) << "the outer latch does not carry over";

    // A converter of the nested run raising the part is seen by the outer run.
    nested.settings->part = 3;
    EXPECT_EQ(outer_->settings->part, 3);

    // Filling the nested cache leaves the outer one alone.
    nested.translator.resourceCache[7] = ComPtr<IUnknown>(cab_.get());
    EXPECT_EQ(outer_->translator.resourceCache.size(), 1u);
}

TEST_F(NestedContext, OuterStaysWholeAfterTheNestedContextGoes)
{
    {
        CConfig nested(*outer_);
    }
    EXPECT_EQ(outer_->settings->RefCount(), 1);
    // The FreeType library is still alive for the outer run (the nested one released only its
    // own reference).
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(static_cast<FT_Library>(outer_->ftLibrary), &major, &minor, &patch);
    EXPECT_EQ(major, 2);
    FT_Face face = nullptr;
    EXPECT_NE(FT_New_Memory_Face(static_cast<FT_Library>(outer_->ftLibrary),
                                 reinterpret_cast<const FT_Byte*>("not a font"), 10, 0, &face),
              FT_Err_Ok);
    EXPECT_EQ(outer_->translator.resourceCache.size(), 1u);
    EXPECT_EQ(outer_->report, &report_);
}

TEST_F(NestedContext, NestedContextMayOutliveTheOuterOne)
{
    auto nested = std::make_unique<CConfig>(*outer_);
    StubPtr<ConverterParams> settings = outer_->settings;
    outer_.reset();
    // What the nested context shares stays alive through its own references.
    EXPECT_EQ(settings->RefCount(), 2);
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(static_cast<FT_Library>(nested->ftLibrary), &major, &minor, &patch);
    EXPECT_EQ(major, 2);
    EXPECT_TRUE(nested->aux);
    nested.reset();
    EXPECT_EQ(settings->RefCount(), 1);
}

TEST_F(NestedContext, CopyHostServicesStopsAtTheFirstMissingService)
{
    CConfig source;
    source.aux = outer_->aux;
    source.qzk = outer_->qzk; // present, but after the missing application
    CConfig target;
    EXPECT_EQ(target.CopyHostServices(&source), E_INVALIDARG);
    EXPECT_EQ(target.aux.get(), outer_->aux.get());
    EXPECT_FALSE(target.app);
    EXPECT_FALSE(target.qzk) << "nothing after the missing service is copied";

    EXPECT_EQ(target.CopyHostServices(nullptr), E_INVALIDARG);

    // The order: auxiliary, application, core, UI, structure, image, file system.  A source
    // without the UI library gives the first three only, though it has the structure and
    // file-system libraries.
    CConfig noUi;
    TakeServices(noUi, app_.get());
    noUi.uix = nullptr;
    CConfig t2;
    EXPECT_EQ(t2.CopyHostServices(&noUi), E_INVALIDARG);
    EXPECT_TRUE(t2.aux && t2.app && t2.qzk);
    EXPECT_FALSE(t2.uix || t2.qzs || t2.qzj || t2.afs);
}

TEST_F(NestedContext, CopyHostServicesOfACompleteSource)
{
    if (!outer_->uix || !outer_->qzj)
        GTEST_SKIP() << "the stand-in host offers no UI or image library yet";
    CConfig full;
    EXPECT_EQ(full.CopyHostServices(outer_.get()), S_OK);
    EXPECT_EQ(Services(full), Services(*outer_));
    outer_->afs = nullptr;
    CConfig noAfs;
    EXPECT_EQ(noAfs.CopyHostServices(outer_.get()), E_INVALIDARG);
    EXPECT_TRUE(noAfs.aux && noAfs.app && noAfs.qzk && noAfs.uix && noAfs.qzs && noAfs.qzj);
    EXPECT_FALSE(noAfs.afs);
}

TEST(CConfigFreeType, StartedLibraryIsReleasedCompletely)
{
    // Run under the leak checker: a context's library leaves nothing behind, also when a
    // nested context and another holder took references.
    auto ctx = std::make_unique<CConfig>();
    ctx->StartFreeType();
    ASSERT_NE(ctx->ftLibrary, nullptr);
    FT_LibraryRec_* first = ctx->ftLibrary;
    ctx->StartFreeType();
    EXPECT_EQ(ctx->ftLibrary, first) << "a started library is kept";
    auto nested = std::make_unique<CConfig>(*ctx);
    ctx.reset();
    nested.reset();
}

} // namespace
