#include "fonts/CMapWriter.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <utility>

#include "core/CConfig.h"
#include "fonts/StringTokenizer.h"

namespace
{

// Whether c may stand unescaped both in a PostScript name and inside a literal string.
bool IsPlainNameChar(unsigned char c)
{
    if (c < '!' || c > '~') return false;
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
    case '\\':
        return false;
    default:
        return true;
    }
}

std::string MakeCMapName(const std::string& fontName)
{
    // A subset tag's "+" (six letters, then "+") is dropped; the letters stay.
    const bool tagged = fontName.size() > 6 && fontName[6] == '+';
    std::string name;
    for (std::size_t i = 0; i < fontName.size(); ++i) {
        if (tagged && i == 6) continue;
        if (IsPlainNameChar(static_cast<unsigned char>(fontName[i]))) name += fontName[i];
    }
    return name + "CMap";
}

// The number of bytes of the source codes of a bfrange block: the hexadecimal digits of its
// first code string, two to a byte (0 when the block has none).
int BlockCodeBytes(const std::string& block)
{
    std::size_t open = block.find("beginbfrange");
    open = block.find('<', open == std::string::npos ? 0 : open);
    if (open == std::string::npos) return 0;
    int digits = 0;
    for (std::size_t i = open + 1; i < block.size() && block[i] != '>'; ++i)
        if (std::isxdigit(static_cast<unsigned char>(block[i]))) ++digits;
    return std::min(4, (digits + 1) / 2);
}

bool IsCount(const std::string& token)
{
    return !token.empty() && token.size() <= 9 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

CMapWriter::CMapWriter(std::string fontName, CConfig* context, IQZK_Document* document)
    : name_(MakeCMapName(fontName)), context_(context), document_(document)
{
}

CMapWriter::~CMapWriter() = default;

int CMapWriter::CodeBytes(std::uint32_t code)
{
    if (code <= 0xFF) return 1;
    if (code <= 0xFFFF) return 2;
    if (code <= 0xFFFFFF) return 3;
    return 4;
}

void CMapWriter::WriteHeader()
{
    text_ << "%!PS-Adobe-3.0 Resource-CMap\n"
          << "%%DocumentNeededResources: ProcSet(CIDInit)\n"
          << "%%IncludeResource: ProcSet(CIDInit)\n"
          << "%%BeginResource: CMap(" << name_ << ")\n"
          << "%%Title: (" << name_ << " velmora " << name_ << " 0)\n%%EndComments\n"
          << "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
          << "/CIDSystemInfo 3 dict dup begin\n"
          << "/Registry (velmora) def\n"
          << "/Ordering (" << name_ << ") def\n"
          << "/Supplement 0 def\nend def\n"
          << "/CMapName /" << name_ << " def\n"
          << "/CMapType 2 def\n";
}

void CMapWriter::WriteCodeSpace(int codeBytes)
{
    // The range covers every code the map writes, code 0 included: a reader ignores mappings
    // of codes outside the declared space.
    codeBytes = std::clamp(codeBytes, 1, 4);
    const std::string low(std::size_t(2 * codeBytes), '0');
    const std::string high(std::size_t(2 * codeBytes), 'F');
    text_ << "1 begincodespacerange\n<" << low << "> <" << high << ">\nendcodespacerange\n";
}

void CMapWriter::WriteBlock(const std::string& block)
{
    text_ << block << '\n';
}

void CMapWriter::WriteBfChars(const std::map<std::uint32_t, std::uint32_t>& entries, int codeBytes)
{
    codeBytes = std::clamp(codeBytes, 1, 4);
    auto it = entries.begin();
    std::size_t left = entries.size();
    text_ << std::uppercase << std::hex << std::setfill('0');
    while (left > 0) {
        const std::size_t count = std::min<std::size_t>(left, kMaxBlockEntries);
        text_ << std::dec << count << " beginbfchar\n" << std::hex;
        for (std::size_t i = 0; i < count; ++i, ++it) {
            // Whole bytes always: a code that needs more than codeBytes gets its own width.
            const int digits = 2 * std::max(codeBytes, CodeBytes(it->first));
            text_ << '<' << std::setw(digits) << it->first << "> <";
            const std::uint32_t value = it->second;
            if (value <= 0xFFFF) {
                text_ << std::setw(4) << value;
            } else if (value <= 0x10FFFF) {
                // UTF-16BE: a value beyond the BMP is a surrogate pair.
                const std::uint32_t v = value - 0x10000;
                text_ << std::setw(4) << (0xD800 + (v >> 10)) << std::setw(4)
                      << (0xDC00 + (v & 0x3FF));
            } else {
                text_ << "0000"; // not a Unicode value: written as "no text"
            }
            text_ << ">\n";
        }
        text_ << "endbfchar\n";
        left -= count;
    }
    text_ << std::dec << std::setfill(' ');
}

void CMapWriter::WriteTrailer()
{
    text_ << "endcmap\n"
          << "CMapName currentdict / CMap defineresource pop\n"
          << "end\n"
          << "end\n"
          << "%%EndResource\n"
          << "%%EOF\n";
}

ComPtr<IQZS_Object> CMapWriter::StoreAsStream()
{
    if (!context_ || !document_) CheckHr(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> stream;
    CheckHr(context_->qzs->NewStream(cos.get(), stream.put()));
    if (!stream) return nullptr;
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    const std::string text = text_.str();
    CheckHr(block->Append(text.data(), text.size()));
    CheckHr(stream->SetData(block.get(), nullptr, nullptr, 0));
    return stream;
}

ComPtr<IQZS_Object>
WriteToUnicode(CMapWriter& writer, const std::set<std::uint32_t>& usedCodes,
               const std::function<std::uint32_t(std::uint32_t)>& mapSymbolicCode)
{
    if (usedCodes.empty() || !mapSymbolicCode) return nullptr;
    std::map<std::uint32_t, std::uint32_t> entries;
    for (std::uint32_t code : usedCodes)
        entries.emplace(code, mapSymbolicCode(code));
    const int codeBytes = CMapWriter::CodeBytes(*usedCodes.rbegin());
    writer.WriteHeader();
    writer.WriteCodeSpace(codeBytes);
    writer.WriteBfChars(entries, codeBytes);
    writer.WriteTrailer();
    return writer.StoreAsStream();
}

std::vector<std::string> KeptBfRangeBlocks(const std::string& text)
{
    StringTokenizer tokens(text, " \t\n\r\f", false);
    std::vector<std::string> kept;
    std::int64_t prev = 0;
    std::string prevToken;
    std::int64_t blockStart = 0;
    std::string pending;
    std::string awaited;
    for (std::string token = tokens.NextToken(); !token.empty(); token = tokens.NextToken()) {
        const std::int64_t s = tokens.TokenStart();
        if (token == "beginbfrange") {
            // Only a block with its count is kept: the text before "beginbfrange" goes into the
            // new map as it is, and anything but a count there would break it.
            if (IsCount(prevToken)) {
                awaited = "endbfrange";
                pending = text.substr(std::size_t(prev), std::size_t(s - prev));
                blockStart = s;
            } else {
                awaited.clear();
                pending.clear();
            }
        }
        prev = s;
        prevToken = token;
        if (!awaited.empty() && token == awaited) {
            pending += text.substr(std::size_t(blockStart), std::size_t(s - blockStart));
            pending += '\n';
            pending += token;
            kept.push_back(std::move(pending));
            pending.clear();
            awaited.clear();
            blockStart = 0;
        }
    }
    return kept;
}

ComPtr<IQZS_Object>
RebuildToUnicode(CMapWriter& writer, IQZS_Object* oldStream,
                 const std::map<std::uint32_t, std::uint32_t>& invalidCodes) noexcept
{
    if (!oldStream) return nullptr;
    try {
        CConfig* context = writer.GetContext();
        if (!context) return nullptr;
        ComPtr<IMemBlock> block;
        CheckHr(context->aux->CreateMemBlock(0, block.put()));
        std::string text;
        // The fully decoded text; a stream that cannot be read gives no text (and no block).
        if (SUCCEEDED(oldStream->ReadData(block.get(), QZS_DECODE_ALL, -1))) {
            BYTE* data = nullptr;
            std::size_t size = 0;
            CheckHr(block->GetData(&data));
            CheckHr(block->GetSize(&size));
            if (data && size) text.assign(reinterpret_cast<const char*>(data), size);
        }
        const std::vector<std::string> blocks = KeptBfRangeBlocks(text);
        if (blocks.empty()) return nullptr;

        // One code space for the kept ranges and the new entries alike.
        int codeBytes = 1;
        for (const std::string& b : blocks)
            codeBytes = std::max(codeBytes, BlockCodeBytes(b));
        if (!invalidCodes.empty())
            codeBytes = std::max(codeBytes, CMapWriter::CodeBytes(invalidCodes.rbegin()->first));

        writer.WriteHeader();
        writer.WriteCodeSpace(codeBytes);
        for (const std::string& b : blocks)
            writer.WriteBlock(b);
        writer.WriteBfChars(invalidCodes, codeBytes);
        writer.WriteTrailer();
        return writer.StoreAsStream();
    } catch (...) {
        return nullptr;
    }
}
