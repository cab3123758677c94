// The scan of a content's resource names, which the save's unused-resource pass runs on every
// content stream, checked against a plain reference scanner (one record per operand, every name
// decoded as it is read) on the lexical cases where a faster scanner could go wrong, and on every
// content stream of the shared corpora.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "standalone/doc/UnusedResources.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace qztest
{
namespace
{

using Handle = QPDFObjectHandle;

// ok stays false until the scan reaches the end of the data, so an early return leaves names half
// filled and not fit for comparison. The sets are indexed by category position and keep the names
// sorted and free of duplicates.
struct ReferenceResult {
    bool ok = false;
    std::array<std::set<std::string>, qzk::kResourceCategoryKeys.size()> names;
};

// These values index ReferenceResult::names, and the comparison pairs the same index with
// qzk::kResourceCategoryKeys, so their order must follow that array.
enum { kXObject, kShading, kPattern, kExtGState, kColorSpace, kFont, kProperties };

// Gives 0 to 15 for a hexadecimal digit in either case and -1 for any other character, so callers
// test the sign before using the value.
int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool White(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool Delimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// The reference: every operand kept (names decoded) until the next operator, inline image data
// passed over by qpdf's tokenizer.
ReferenceResult ReferenceScan(const std::string& data)
{
    ReferenceResult out;
    struct Operand {
        bool name;
        std::string value;
    };
    // Operands since the last operator. Those that are not names are kept as empty placeholders,
    // because operators find their name by its distance from the end.
    std::vector<Operand> operands;
    // back counts from 1, the newest operand. The result is null when there are too few operands
    // or the one found is not a name. The pointer leads into operands, so it must be used before
    // the list changes.
    auto lastName = [&](std::size_t back) -> const std::string* {
        if (operands.size() < back) return nullptr;
        const Operand& o = operands[operands.size() - back];
        return o.name ? &o.value : nullptr;
    };
    const std::size_t n = data.size();
    std::size_t i = 0;
    try {
        while (i < n) {
            const char c = data[i];
            if (White(c)) {
                ++i;
            } else if (c == '%') {
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
            } else if (c == '(') {
                // i still stands on the opening parenthesis, so the first pass raises depth to 1.
                // A backslash skips the character after it: in (a \) /X Do) the first ) is passed
                // over and the second closes the string. A backslash as the last byte moves i past
                // n, which ends the loop with depth at 1.
                int depth = 0;
                for (; i < n; ++i) {
                    if (data[i] == '\\') {
                        ++i;
                    } else if (data[i] == '(') {
                        ++depth;
                    } else if (data[i] == ')' && --depth == 0) {
                        ++i;
                        break;
                    }
                }
                // A string that is never closed makes the whole content unreadable, even if
                // operators before it already recorded names.
                if (depth != 0) return out;
                operands.push_back({false, {}});
            } else if (c == '<' && i + 1 < n && data[i + 1] == '<') {
                i += 2;
                // Each << or >> counts as one operand, and what stands between them is pushed as
                // separate operands. After << /X 1 >> the newest operand is therefore the closing
                // mark and not a name, so a BDC there records nothing.
                operands.push_back({false, {}});
            } else if (c == '<') {
                const std::size_t close = data.find('>', i);
                if (close == std::string::npos) return out;
                // White space is allowed between the digits, but any other character that is not a
                // digit fails the scan, as in <4G>. An odd number of digits is accepted.
                for (std::size_t k = i + 1; k < close; ++k)
                    if (!White(data[k]) && Hex(data[k]) < 0) return out;
                i = close + 1;
                operands.push_back({false, {}});
            } else if (c == '>') {
                // Outside a hex string, > is only valid as half of >>, so a lone one ends the scan
                // as damage.
                if (i + 1 >= n || data[i + 1] != '>') return out;
                i += 2;
                operands.push_back({false, {}});
            } else if (c == '[' || c == ']' || c == '{' || c == '}') {
                ++i;
                operands.push_back({false, {}});
            } else if (c == ')') {
                return out;
            } else if (c == '/') {
                // The slash stays part of the name, as in the resource keys it is later compared
                // with. A slash followed by white space or a delimiter gives the name "/" alone.
                std::string name = "/";
                for (++i; i < n && !White(data[i]) && !Delimiter(data[i]); ++i) {
                    int hi = -1, lo = -1;
                    // A # is decoded only when two hexadecimal digits follow within the data,
                    // otherwise it is kept as it stands. #20 gives 2 * 16 + 0 = 32, a space, so
                    // /A#20B becomes "/A B", while /A#4 at the end stays "/A#4". Decoded bytes are
                    // not decoded again: /B#2341 becomes "/B#41", which differs from /B#41, read
                    // as "/BA".
                    if (data[i] == '#' && i + 2 < n && (hi = Hex(data[i + 1])) >= 0 &&
                        (lo = Hex(data[i + 2])) >= 0) {
                        name += char(hi * 16 + lo);
                        i += 2;
                    } else {
                        name += data[i];
                    }
                }
                operands.push_back({true, std::move(name)});
            } else {
                const std::size_t begin = i;
                while (i < n && !White(data[i]) && !Delimiter(data[i]))
                    ++i;
                const std::string word = data.substr(begin, i - begin);
                const char f = word.front();
                // The first character alone marks a number. true, false and null must match as
                // whole words, so truex is taken as an operator: in "/X truex Do" it clears /X and
                // Do finds no name.
                if ((f >= '0' && f <= '9') || f == '+' || f == '-' || f == '.' || word == "true" ||
                    word == "false" || word == "null") {
                    operands.push_back({false, {}});
                    continue;
                }
                // Without a name at that position nothing is recorded, and the scan goes on
                // without treating it as damage.
                auto use = [&](int cat, std::size_t back) {
                    if (const std::string* name = lastName(back)) out.names[cat].insert(*name);
                };
                if (word == "Do")
                    use(kXObject, 1);
                else if (word == "sh")
                    use(kShading, 1);
                else if (word == "gs")
                    use(kExtGState, 1);
                else if (word == "cs" || word == "CS")
                    use(kColorSpace, 1);
                else if (word == "scn" || word == "SCN")
                    use(kPattern, 1);
                else if (word == "Tf")
                    use(kFont, 2);
                else if (word == "BDC" || word == "DP")
                    use(kProperties, 1);
                else if (word == "ID") {
                    // BI is read as an ordinary operator and clears the list, so the operands here
                    // are those of the image dictionary. Its keys are recorded along with its
                    // values: /W 1 /H 1 /CS /G adds /W, /H, /CS and /G as colour space names.
                    for (const Operand& o : operands)
                        if (o.name) out.names[kColorSpace].insert(o.value);
                    // The source covers the whole content and not just the rest of it, so offsets
                    // in it equal indexes into data, and tell() can be put straight back into i.
                    auto input = std::make_shared<BufferInputSource>("content", data);
                    input->seek(qpdf_offset_t(i), SEEK_SET);
                    QPDFTokenizer tokenizer;
                    tokenizer.allowEOF();
                    tokenizer.expectInlineImage(input);
                    // The last argument allows bad tokens, so image data without a proper end
                    // comes back as another token type and is caught by the check below.
                    QPDFTokenizer::Token image = tokenizer.readToken(input, "content", true);
                    if (image.getType() != QPDFTokenizer::tt_inline_image) return out;
                    i = std::size_t(input->tell());
                }
                // Every operator consumes its operands, known or not. Operands skip this line
                // through the continue above or by taking another branch.
                operands.clear();
            }
        }
    } catch (const std::exception&) {
        return out;
    }
    out.ok = true;
    return out;
}

// Both scanners agree on the content: whether it reads whole, and then every category's names.
void ExpectSameAsReference(const std::string& content)
{
    const ReferenceResult want = ReferenceScan(content);
    const qzk::ContentResourceNames got = qzk::ScanContentResourceNames(content);
    // ASSERT_EQ returns from this helper only, so the calling test goes on with its next content.
    ASSERT_EQ(got.ok, want.ok);
    // Where both scans fail, the names gathered so far are not compared, since the scanners may
    // stop at different points.
    if (!want.ok) return;
    for (std::size_t c = 0; c < want.names.size(); ++c) {
        // The set yields its names in byte order, each once, so the scanner under test must
        // deliver its vectors sorted and without duplicates too.
        const std::vector<std::string> expected(want.names[c].begin(), want.names[c].end());
        EXPECT_EQ(got.names[c], expected) << qzk::kResourceCategoryKeys[c];
    }
}

TEST(ResourceNameScan, AgreesWithTheReferenceOnTheHardCases)
{
    using namespace std::string_literals;
    // Literals with an embedded NUL need the s suffix, since a plain literal would end at that
    // byte when turned into a string. In the line of Tf cases only /F1, /F4 and /F5 count: before
    // the second Tf the operand two back is 12, and before the third and the last there is only
    // one operand.
    const std::vector<std::string> cases = {
        // Every resource operator, and names that are no resource operator's.
        "/G gs /C cs /C2 CS /P scn /P2 SCN /S sh /X Do BT /F 12 Tf ET /T /Pr BDC EMC /T /Pd DP",
        "/X Dox /Y xDo /Z do /W Do",
        // Tf takes its name two operands back; a name a count short or a number between.
        "/F1 12 Tf 12 /F2 Tf /F3 Tf /A /F4 12 Tf /F5 12 Tf 5 Tf",
        "/X Do Do /Y /Z Do",
        "+1 -2 .5 3 /N1 Do true /N2 Do false null /N3 Do",
        "/X truex Do /Y nul Do /Z falsee Do /W T Do /V BDCx /U scnn",
        // Escapes in names: complete, cut short, not hexadecimal, at the very end.
        "/A#20B Do /#41#42 Do /A#2 Do /A#zz Do /A# Do /#23 Do /A#4",
        "/A#41 Do /A#41 Do /AA Do /F#31 1 Tf /F1 1 Tf /B#2341 Do /B#41 Do",
        "/X/Y Do /X(s)Do /X[/Y]Do /X{/Y}Do /X<41>Do /X<</A/B>>Do",
        "/X\0Do /Y\fDo /Z\tDo /W\rDo"s,
        "/ Do // Do",
        // Strings: escaped parentheses and backslashes, nesting, line ends.
        "(a \\) /X Do) Tj /Y Do",
        "(a (b (c) /X Do) d) Tj /Y Do",
        "(\\\\) /Y Do (\\() /Z Do",
        "(a\\(b) /Y Do (line\nbreak /X Do) /Z Do",
        // Hex strings, dictionaries, comments.
        "<2F58> Do <2F 58\n> /Y Do",
        "/Tag << /X 1 /Y /Z >> BDC << /X Do >> /W Do",
        "% /X Do\n/Y Do %c\r/Z Do % at the end /W Do",
        "%only a comment",
        "",
        "   \n\t ",
        // Inline images: dictionary names, binary data holding delimiters and operators.
        "BI /W 4 /H 1 /BPC 8 /CS /Cs1 ID \x00\xff) /X Do(\nEI /Y Do"s,
        "q BI /W 2 /H 1 /BPC 8 /CS [/Indexed /Base 1 <00ff>] ID \x01\x02\nEI Q /Z Do"s,
        "BI /W 9 /H 1 /BPC 8 /CS /G ID xxEIxx /X Do\nEI /Y Do",
        "/A /B BI /W 1 /H 1 /CS /G ID x EI /C cs",
        // Damage: unterminated or stray delimiters, inline images without an end.
        "/X Do (unterminated /Y Do",
        "/X Do (a \\",
        "/X Do ) /Y Do",
        "/X Do > /Y Do",
        "/X Do >",
        "/X Do <41",
        "/X Do <4G> /Y Do",
        "/X Do << /A 1 > /Y Do",
        "/X Do BI /W 1 /H 1 ID abc",
        "/X Do BI ID",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        ExpectSameAsReference(c);
    }
}

// The page's streams are read as one: a string or an operator's operands may run on into the
// next stream.  Two pages sharing the streams with different resources each keep what they use.
TEST(ResourceNameScan, PageContentSplitOverStreamsIsReadAsOne)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    Handle p1 = b.AddPage({0, 0, 10, 10}, "");
    Handle p2 = b.AddPage({0, 0, 10, 10}, "");
    Handle contents = Handle::newArray();
    // The join must put white space between the parts, or "/Split" and "Do" would merge into one
    // name. /Gone appears only inside the string that runs from the second part into the third, so
    // it is not a use.
    for (const char* part : {"/Split", "Do (open /Gone Do", ") Tj /Whole Do"})
        contents.appendItem(pdf.makeIndirectObject(Handle::newStream(&pdf, part)));
    for (Handle page : {p1, p2}) {
        page.replaceKey("/Contents", contents);
        // Each page gets its own parsed dictionary, so removing a key for one page cannot change
        // the other. The numbers are mere placeholders, since only the keys are checked.
        page.replaceKey("/Resources",
                        Handle::parse(&pdf, "<< /XObject << /Split 1 /Gone 2 /Whole 3 >> >>"));
    }
    qzk::RemoveUnusedResources(pdf);
    for (Handle page : {p1, p2}) {
        auto keys = page.getKey("/Resources").getKey("/XObject").getKeys();
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
                  (std::set<std::string>{"/Split", "/Whole"}));
    }
}

// Every content stream in a file: page contents one by one and joined as the pass joins them,
// forms, tiling patterns and Type 3 glyphs.
std::vector<std::string> ContentsOf(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(file.string().c_str());
    auto data = [](Handle s) {
        std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
        // The bytes are copied because the buffer is released when the lambda returns.
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    };
    // A stream whose filters qpdf cannot decode makes getStreamData throw. It is left out, and the
    // rest of the file is still compared.
    auto add = [&](Handle s) {
        try {
            out.push_back(data(s));
        } catch (const std::exception&) {
        }
    };
    for (Handle page : pdf.getAllPages()) {
        Handle c = page.getKey("/Contents");
        if (c.isStream()) add(c);
        if (!c.isArray()) continue;
        std::string joined;
        // One stream that fails ends the whole array: the streams before it stay in the list, but
        // the joined content is not added.
        try {
            for (Handle s : c.getArrayAsVector()) {
                if (!s.isStream()) continue;
                out.push_back(data(s));
                joined += out.back() + "\n";
            }
            out.push_back(joined);
        } catch (const std::exception&) {
        }
    }
    for (Handle o : pdf.getAllObjects()) {
        if (o.isStream()) {
            Handle d = o.getDict();
            // Any integer /PatternType is accepted, so shading patterns stored as streams would
            // pass as well. This does no harm, because the two scanners must agree on any bytes.
            if ((d.getKey("/Subtype").isName() && d.getKey("/Subtype").getName() == "/Form") ||
                d.getKey("/PatternType").isInteger())
                add(o);
        } else if (o.isDictionary() && o.getKey("/CharProcs").isDictionary()) {
            for (auto& [k, glyph] : o.getKey("/CharProcs").getDictAsMap())
                if (glyph.isStream()) add(glyph);
        }
    }
    return out;
}

TEST(ResourceNameScan, AgreesWithTheReferenceOnEveryCorpusContent)
{
    QZ_REQUIRE_CORPUS();
    std::vector<std::filesystem::path> files = CorpusFiles();
    for (const auto& f : QpdfCorpusFiles())
        files.push_back(f);
    std::size_t compared = 0;
    for (const auto& file : files) {
        std::vector<std::string> contents;
        try {
            contents = ContentsOf(file);
        } catch (const std::exception&) {
            continue; // a file qpdf cannot read has no content to compare
        }
        for (const std::string& c : contents) {
            // The trace gives the size in place of the content, which may be long and binary.
            SCOPED_TRACE(file.filename().string() + ", a content of " + std::to_string(c.size()) +
                         " bytes");
            ExpectSameAsReference(c);
            ++compared;
        }
    }
    // Guards against a run that passes because hardly anything was read, as files and streams that
    // fail are skipped silently.
    EXPECT_GT(compared, 1000u);
}

} // namespace
} // namespace qztest
