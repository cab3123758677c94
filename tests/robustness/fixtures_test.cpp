// Small files that each show one kind of damage from the robustness corpus, converted by
// pdfa-convert: each meets the robustness bar (tests/robustness/RobustnessCheck.h) and ends as
// its case says, converted or refused with a message in our own words.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/robustness/RobustnessCheck.h"
#include "tests/support/PdfBuilder.h"

namespace
{

using qztest::PdfBuilder;

struct DamageCase {
    const char* name;
    std::function<void(PdfBuilder&)> damage; // applied to a one-page document
    int exitCode;
    const char* says; // a part of the message (exit 1 or 3), or nullptr
    // Applied to the written file's bytes, for damage qpdf's writer would not write.
    std::function<void(std::string&)> patch = nullptr;
};

// The last occurrence of `what` in the bytes replaced by `with`, of the same length.
std::function<void(std::string&)> Replace(std::string what, std::string with)
{
    return [what, with](std::string& bytes) {
        const std::size_t at = bytes.rfind(what);
        if (at != std::string::npos) bytes.replace(at, what.size(), with);
    };
}

// The page's content stream replaced by raw data under a filter.
void RawContent(PdfBuilder& b, const std::string& data, const std::string& filter)
{
    QPDFObjectHandle page = b.PagesRoot().getKey("/Kids").getArrayItem(0);
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
    s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName(filter));
    page.replaceKey("/Contents", s);
}

class Damaged : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(Damaged, MeetsTheBar)
{
    const DamageCase& c = GetParam();
    qztest::TestDir dir;
    PdfBuilder b;
    b.AddPage();
    c.damage(b);
    PdfBuilder::Write w;
    w.streamsAsGiven = true;
    const std::filesystem::path input = b.WriteTo(dir / (std::string(c.name) + ".pdf"), w);
    if (c.patch) {
        std::string bytes = qztest::ReadFileBytes(input);
        c.patch(bytes);
        std::ofstream(input, std::ios::binary | std::ios::trunc) << bytes;
    }
    robustness::Result r;
    for (const std::string& p : robustness::ConvertAndCheck(input, &r))
        ADD_FAILURE() << p;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.says) EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
}

const DamageCase kCases[] = {
    {"undecodable-lzw-content",
     [](PdfBuilder& b) { RawContent(b, std::string(40, '\xFF'), "/LZWDecode"); }, 1,
     "content stream"},
    {"undecodable-flate-content",
     [](PdfBuilder& b) { RawContent(b, "not deflated at all", "/FlateDecode"); }, 1,
     "content stream"},
    {"unknown-filter-content", [](PdfBuilder& b) { RawContent(b, "0 0 m", "/PlateDecode"); }, 1,
     "content stream"},
    {"trailer-without-size", [](PdfBuilder&) {}, 0, nullptr, Replace("/Size", "/Siqe")},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, Damaged, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

} // namespace
