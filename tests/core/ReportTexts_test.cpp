// The report's texts through the stand-in host application with the module's own string table.
#include <gtest/gtest.h>

#include <string>

#include "core/ConversionReport.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "platform/stream.h"
#include "standalone/app/Application.h"
#include "tests/support/corpus.h"

namespace
{

class ReportTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app_ = qzhost::CreateApplication();
        ComPtr<IStream> table =
            qz::CreateFileStream((qztest::SourceDir() / "resources/strings.xml").string(), "r");
        ASSERT_EQ(app_->LoadStrings(table.get()), S_OK);
    }
    ATOM32 Id(const char16_t* name)
    {
        ATOM32 id = 0;
        EXPECT_EQ(app_->StrToID(name, -1, &id), S_OK);
        return id;
    }
    ComPtr<qzhost::HostApplication> app_;
};

TEST_F(ReportTexts, EntryTextIsBuiltWhenFirstRecorded)
{
    ConversionReport report(app_.get());
    const ATOM32 errFont = Id(u"pdfa.msg.err.font");
    const int reason = int(Id(u"pdfa.msg.param.font_embed"));

    ReportParams p;
    SetReportParamText(p, 1, u"Arial");
    SetReportParamId(p, 2, reason);
    report.AddMessage(errFont, p, kSeverityError, kObjectResource, 3);
    report.AddMessage(errFont, p, kSeverityError, kObjectResource, 5);

    // The same identifier in parameter 2 with a literal text beside it: another entry that
    // shows the same text.
    ReportParams q = p;
    q[2].text = u"ignored";
    report.AddMessage(errFont, q, kSeverityError, kObjectResource, 7);

    const auto& list = report.GetEntries().at(errFont);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(qz::Utf16ToUtf8(list[0].text),
              "Font Arial is invalid: substitute font program was embedded");
    EXPECT_EQ(list[0].locations, (std::vector<std::int32_t>{3, 5}));
    EXPECT_EQ(list[1].text, list[0].text);
    int fixes = 0, warnings = 0, errors = 0;
    report.GetCounts(&fixes, &warnings, &errors);
    EXPECT_EQ(errors, 3);
}

TEST_F(ReportTexts, MissingTextsAreEmpty)
{
    ConversionReport report(app_.get());
    // A registered name without a text in the table.
    const ATOM32 noText = Id(u"op.document.convertToPDFA");
    report.AddMessage(noText, {}, kSeverityWarning, kObjectDocument, -1);
    EXPECT_TRUE(report.GetEntries().at(noText)[0].text.empty());

    // A parameter identifier the host never gave out has no name and shows nothing.
    ReportParams p;
    SetReportParamText(p, 1, u"F");
    SetReportParamId(p, 2, 0x7FFFFFF0);
    EXPECT_EQ(qz::Utf16ToUtf8(report.FormatMessageText(u"Font %1 was fixed: %2", p)),
              "Font F was fixed: ");

    const ATOM32 errors = Id(u"pdfa.dlg.rep.errors");
    Bstr raw;
    app_->GetString(errors, raw.put());
    ReportParams n;
    SetReportParamText(n, 1, u"12");
    EXPECT_EQ(qz::Utf16ToUtf8(report.FormatMessageText(raw.str(), n)), "Errors (12):");
}

} // namespace
