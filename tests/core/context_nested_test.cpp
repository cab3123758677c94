// The context of a nested run: what it shares with the outer context, what it copies and what
// starts fresh; the host services; the FreeType instance.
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
    ConversionReport nestedReport{nullptr};
    StubPtr<CConfig> nested = MakeNestedContext(*outer_, &nestedReport);
    ASSERT_TRUE(nested);

    // Shared: the same objects, each with a reference of its own.
    EXPECT_EQ(nested->ftLibrary, outer_->ftLibrary);
    EXPECT_EQ(Services(*nested), Services(*outer_));
    // Copied.
    EXPECT_EQ(nested->options, cab_.get());
    EXPECT_EQ(nested->outputIntent.name, u"Coated");
    EXPECT_EQ(nested->outputIntent.index, 4);
    EXPECT_EQ(nested->outputIntent.family, kFamilyCMYK);
    EXPECT_EQ(nested->nestingDepth, outer_->nestingDepth + 1);
    // Its own: the settings record (same values), the report; no monitor, no font locator,
    // nothing bound in the translator.
    ASSERT_TRUE(nested->settings);
    EXPECT_NE(nested->settings.get(), outer_->settings.get());
    EXPECT_EQ(nested->settings->part, outer_->settings->part);
    EXPECT_EQ(nested->settings->mode, outer_->settings->mode);
    EXPECT_EQ(nested->settings->RefCount(), 1);
    EXPECT_EQ(nested->report, &nestedReport);
    EXPECT_FALSE(nested->progress);
    EXPECT_EQ(nested->fontLocator, nullptr);
    EXPECT_TRUE(nested->translator.resourceCache.empty());
    EXPECT_FALSE(nested->translator.targetDocument);
    // Fresh.
    EXPECT_EQ(nested->saveFlags, 0);
    EXPECT_TRUE(nested->metadataDone.empty());
    EXPECT_FALSE(nested->ocContext);
    EXPECT_EQ(nested->GetPollCounter(), 0u);
    EXPECT_FALSE(nested->IsCancelLatched());
    HRESULT st = S_OK;
    EXPECT_FALSE(nested->PollCancel(st)) << "the outer latch does not carry over";

    // A converter of the nested run raising the part raises the nested run's only.
    outer_->settings->part = 1;
    StubPtr<CConfig> second = MakeNestedContext(*outer_, &nestedReport);
    EXPECT_EQ(second->settings->part, 1) << "the nested run starts at the outer run's part";
    second->settings->RaisePart(2);
    EXPECT_EQ(second->settings->part, 2);
    EXPECT_EQ(outer_->settings->part, 1);
}

TEST_F(NestedContext, EveryServiceTheOuterContextHasIsTaken)
{
    // A service the outer context lacks leaves the others alone (the services after it too).
    for (int missing = 0; missing < 7; ++missing) {
        SCOPED_TRACE(missing);
        CConfig outer;
        TakeServices(outer, app_.get());
        switch (missing) {
        case 0:
            outer.aux = nullptr;
            break;
        case 1:
            outer.app = nullptr;
            break;
        case 2:
            outer.qzk = nullptr;
            break;
        case 3:
            outer.uix = nullptr;
            break;
        case 4:
            outer.qzs = nullptr;
            break;
        case 5:
            outer.qzj = nullptr;
            break;
        default:
            outer.afs = nullptr;
            break;
        }
        StubPtr<CConfig> nested = MakeNestedContext(outer, nullptr);
        EXPECT_EQ(Services(*nested), Services(outer));
        EXPECT_FALSE(nested->settings) << "an outer context without settings gives none";
    }
}

TEST_F(NestedContext, OuterStaysWholeAfterTheNestedContextGoes)
{
    {
        StubPtr<CConfig> nested = MakeNestedContext(*outer_, nullptr);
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
    StubPtr<CConfig> nested = MakeNestedContext(*outer_, nullptr);
    const std::int32_t part = outer_->settings->part;
    outer_.reset();
    // What the nested context shares stays alive through its own references.
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(static_cast<FT_Library>(nested->ftLibrary), &major, &minor, &patch);
    EXPECT_EQ(major, 2);
    EXPECT_TRUE(nested->aux);
    EXPECT_EQ(nested->settings->part, part);
    nested.reset();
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
    StubPtr<CConfig> nested = MakeNestedContext(*ctx, nullptr);
    ctx.reset();
    nested.reset();
}

} // namespace
