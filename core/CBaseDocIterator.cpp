/*
 * Drives one document through nested converter levels: the document's own list first, then each
 * page through the sub-levels, then Finish. The constructor builds the nesting that Convert later
 * walks. KeepDocument has to succeed first, because the later steps and SetPageStatus read the
 * document it stores. The two status methods write text to the progress monitor and return quietly
 * when the context, its monitor or its application is missing.
 */
#include "core/CBaseDocIterator.h"

#include "core/CConfig.h"
#include "core/CGEIterator.h"
#include "core/CPageIterator.h"
#include "core/MessageTemplate.h"
#include "core/PDFHelpers.h"
#include "core/RunOperations.h"
#include "core/StringIdTable.h"

namespace
{
} // namespace

CBaseDocIterator::CBaseDocIterator(CConfig* context) : LeveledConverter(context, 100)
{
    // The element driver goes in before the move; afterwards pages is empty and can no longer be
    // used.
    auto pages = std::make_unique<CPageIterator>(context, 200);
    pages->AddConverter(std::make_unique<CGEIterator>(context, 300));
    AddConverter(std::move(pages));
}

CBaseDocIterator::~CBaseDocIterator() = default;

bool CBaseDocIterator::KeepDocument(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    document_ = document;
    return true;
}

bool CBaseDocIterator::Convert(IUnknown* object)
{
    if (!KeepDocument(object)) return false;
    bool result = LeveledConverter::Convert(document_.get());
    SetRunColorTarget(GetContext(), document_.get(), GetOutputColorFamily(), -1);
    if (GetOwnLevel().empty()) return result;

    ComPtr<IQZK_Pages> pages;
    CheckHr(document_->GetPages(pages.put()));
    LONG count = 0;
    if (pages) CheckHr(pages->GetCount(&count));
    IProgressMon* progress = GetContext() ? GetContext()->progress.get() : nullptr;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        for (const std::unique_ptr<LeveledConverter>& level : GetSubLevels())
            result &= level->Convert(page.get());
        // The position runs up to 1: with 4 pages the first one sets 0.25 and the last 1.0.
        if (progress) CheckHr(progress->SetPos(double(i + 1) / count));
    }
    result &= Finish();
    return result;
}

void CBaseDocIterator::SetStatus(ATOM32 statusId)
{
    CConfig* context = GetContext();
    if (!context || !context->progress || !context->app) return;
    Bstr name;
    CheckHr(context->app->IDToStr(statusId, name.put()));
    if (name.empty()) return;
    Bstr text;
    CheckHr(context->app->GetStringByName(name.get(), text.put()));
    CheckHr(context->progress->SetText(text.get() ? text.get() : u""));
}

void CBaseDocIterator::SetPageStatus(LONG index)
{
    CConfig* context = GetContext();
    if (!context || !context->progress || !context->app) return;
    LONG mode = 0;
    CheckHr(context->app->GetRunMode(&mode));
    Bstr title;
    if ((mode & QZW_RUNMODE_MASK) == QZW_RUNMODE_FILES)
        GetDocumentFileTitle(document_.get(), title);
    // A document without a file title falls back to the shorter text, which takes just the page
    // number.
    const bool titled = !title.empty();
    Bstr text;
    CheckHr(context->app->GetString(titled ? StringId("pdfa.status.proc.tools.cnvPage")
                                           : StringId("pdfa.status.proc.cnvPage"),
                                    text.put()));
    if (text.empty()) return;
    MessageTemplate status(text.str());
    // index counts from 0 and the text counts from 1, so index 0 is shown as page 1.
    status.SetParamInt(1, index + 1);
    if (titled) status.SetParam(2, title.str());
    CheckHr(context->progress->SetText(status.GetText().c_str()));
}
