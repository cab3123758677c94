/*
 * Turns a tree of report lines into indented text or a complete HTML page, and builds the
 * replacement output for a run without a report. Both tree forms walk the children recursively and
 * append to one string passed down by pointer; the root's own text is not written. Page inserts
 * its title and body as they are, so its callers must pass text through HtmlEscape first.
 */
#include "standalone/ui/ReportOutput.h"

#include "platform/bstr.h"

namespace qzui
{
namespace
{

constexpr const char* kNoReport =
    "No conversion report was shown: the converted document was not saved.";

// Three bytes become four digits of six bits each: 4D 61 6E gives TWFu. Empty input gives an empty
// string.
std::string Base64(const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would
    // wrap for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kDigits[(v >> s) & 63];
    }
    // One byte left: its eight bits fill two digits, the second padded with zero bits, so 4D gives
    // TQ==. Two bytes left fill three digits, so 4D 61 gives TWE=.
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Writes the children of line, not line itself.
void TextLines(const TreeLine& line, int depth, std::string* out)
{
    for (const TreeLine& child : line.children) {
        out->append(std::size_t(depth) * 2, ' ');
        *out += qz::Utf16ToUtf8(child.text);
        *out += '\n';
        TextLines(child, depth + 1, out);
    }
}

void HtmlList(const TreeLine& line, int depth, std::string* out)
{
    // Leaves out the list altogether, so a root without children gives an empty body.
    if (line.children.empty()) return;
    const std::string indent(std::size_t(depth) * 2, ' ');
    *out += indent + "<ul>\n";
    for (const TreeLine& child : line.children) {
        *out += indent + "  <li>";
        if (!child.png.empty())
            *out += "<img width=\"20\" height=\"20\" alt=\"\" src=\"data:image/png;base64," +
                    Base64(child.png) + "\"> ";
        *out += HtmlEscape(qz::Utf16ToUtf8(child.text));
        if (!child.children.empty()) {
            *out += "\n";
            // Depth counts steps of two spaces: the items sit one step inside their list and a
            // nested list two, hence depth + 2.
            HtmlList(child, depth + 2, out);
            *out += indent + "  ";
        }
        *out += "</li>\n";
    }
    *out += indent + "</ul>\n";
}

std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<style>ul{list-style:none;padding-left:1.5em}img{vertical-align:middle}"
           "</style>\n</head>\n<body>\n<h1>" +
           title + "</h1>\n" + body + "</body>\n</html>\n";
}

} // namespace

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Each input character is replaced once, so the & of an inserted entity is not escaped again.
    // The bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ReportTreeText(const TreeLine& root)
{
    std::string out;
    TextLines(root, 0, &out);
    return out;
}

std::string ReportTreeHtml(const std::u16string& title, const TreeLine& root)
{
    std::string body;
    HtmlList(root, 0, &body);
    return Page(HtmlEscape(qz::Utf16ToUtf8(title)), body);
}

// Plain text, so unlike in the HTML form the message is not escaped.
std::string NoReportText(const std::string& errorMessage)
{
    return std::string(kNoReport) + "\nErrorMessage: " + errorMessage + "\n";
}

std::string NoReportHtml(const std::string& errorMessage)
{
    return Page("Conversion Report", "<p>" + HtmlEscape(kNoReport) + "</p>\n<p>ErrorMessage: " +
                                         HtmlEscape(errorMessage) + "</p>\n");
}

} // namespace qzui
