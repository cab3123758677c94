// Reading a content stream into elements: the content is read where it lies (plain numbers,
// names and operators by the reader here, every other token, inline images included, by qpdf's
// tokenizer, content qpdf would repair by qpdf's parser), the parser keeps the byte range of
// every operator and runs the graphics-state machine.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/content/ContentModel.h"

namespace qzk
{

using qzhost::HostError;

namespace
{

enum Code : std::uint8_t {
    cUnknown,
    c_q,
    c_Q,
    c_cm,
    c_w,
    c_J,
    c_j,
    c_M,
    c_d,
    c_ri,
    c_i,
    c_gs,
    c_CS,
    c_cs,
    c_SC,
    c_SCN,
    c_sc,
    c_scn,
    c_G,
    c_g,
    c_RG,
    c_rg,
    c_K,
    c_k,
    c_BT,
    c_ET,
    c_Tc,
    c_Tw,
    c_Tz,
    c_TL,
    c_Tf,
    c_Tr,
    c_Ts,
    c_Td,
    c_TD,
    c_Tm,
    c_Tstar,
    c_Tj,
    c_TJ,
    c_quote,
    c_dquote,
    c_m,
    c_l,
    c_c,
    c_v,
    c_y,
    c_h,
    c_re,
    c_W,
    c_Wstar,
    c_S,
    c_s,
    c_f,
    c_F,
    c_fstar,
    c_B,
    c_Bstar,
    c_b,
    c_bstar,
    c_n,
    c_Do,
    c_sh,
    c_BI,
    c_BMC,
    c_BDC,
    c_EMC,
    c_d0,
    c_d1,
};

// Operators are at most three characters: each is looked up by its bytes packed into one word,
// so that no string is made or hashed per operator.
constexpr std::uint32_t Packed(std::string_view op)
{
    std::uint32_t k = 0;
    for (std::size_t i = 0; i < op.size(); ++i)
        k |= std::uint32_t(std::uint8_t(op[i])) << (8 * i);
    return k;
}

constexpr std::pair<std::string_view, Code> kOperatorNames[] = {
    {"q", c_q},      {"Q", c_Q},     {"cm", c_cm},    {"w", c_w},      {"J", c_J},
    {"j", c_j},      {"M", c_M},     {"d", c_d},      {"ri", c_ri},    {"i", c_i},
    {"gs", c_gs},    {"CS", c_CS},   {"cs", c_cs},    {"SC", c_SC},    {"SCN", c_SCN},
    {"sc", c_sc},    {"scn", c_scn}, {"G", c_G},      {"g", c_g},      {"RG", c_RG},
    {"rg", c_rg},    {"K", c_K},     {"k", c_k},      {"BT", c_BT},    {"ET", c_ET},
    {"Tc", c_Tc},    {"Tw", c_Tw},   {"Tz", c_Tz},    {"TL", c_TL},    {"Tf", c_Tf},
    {"Tr", c_Tr},    {"Ts", c_Ts},   {"Td", c_Td},    {"TD", c_TD},    {"Tm", c_Tm},
    {"T*", c_Tstar}, {"Tj", c_Tj},   {"TJ", c_TJ},    {"'", c_quote},  {"\"", c_dquote},
    {"m", c_m},      {"l", c_l},     {"c", c_c},      {"v", c_v},      {"y", c_y},
    {"h", c_h},      {"re", c_re},   {"W", c_W},      {"W*", c_Wstar}, {"S", c_S},
    {"s", c_s},      {"f", c_f},     {"F", c_F},      {"f*", c_fstar}, {"B", c_B},
    {"B*", c_Bstar}, {"b", c_b},     {"b*", c_bstar}, {"n", c_n},      {"Do", c_Do},
    {"sh", c_sh},    {"BI", c_BI},   {"BMC", c_BMC},  {"BDC", c_BDC},  {"EMC", c_EMC},
    {"d0", c_d0},    {"d1", c_d1},
};

// The operators by their packed bytes in an open-addressed table of nearly four times as many
// slots as operators, built at compile time: a lookup is a multiplication and, mostly, one
// compare.
struct OperatorSlot {
    std::uint32_t key; // 0: an empty slot (no operator packs to 0)
    Code code;
};
constexpr std::size_t kOperatorSlots = 256;
static_assert(std::size(kOperatorNames) * 3 < kOperatorSlots, "probing needs free slots");

constexpr std::size_t SlotOf(std::uint32_t key)
{
    return std::size_t((key * 2654435761u) >> 24);
}

constexpr auto kOperatorTable = [] {
    std::array<OperatorSlot, kOperatorSlots> t{};
    for (const auto& [name, code] : kOperatorNames) {
        std::size_t s = SlotOf(Packed(name));
        while (t[s].key != 0)
            s = (s + 1) % kOperatorSlots;
        t[s] = {Packed(name), code};
    }
    return t;
}();

constexpr Code CodeOf(std::string_view op)
{
    // An empty operator or one with a NUL byte would pack like a shorter one.
    if (op.empty() || op.size() > 3) return cUnknown;
    for (char ch : op)
        if (ch == '\0') return cUnknown;
    const std::uint32_t key = Packed(op);
    for (std::size_t s = SlotOf(key); kOperatorTable[s].key != 0; s = (s + 1) % kOperatorSlots)
        if (kOperatorTable[s].key == key) return kOperatorTable[s].code;
    return cUnknown;
}

// Every operator is found as itself, and words that pack like one or start like one are not.
constexpr bool OperatorTableHolds()
{
    for (const auto& [name, code] : kOperatorNames)
        if (CodeOf(name) != code) return false;
    for (std::string_view other :
         {std::string_view(), std::string_view("q\0", 2), std::string_view("\0q", 2),
          std::string_view("SCNX"), std::string_view("BDc"), std::string_view("Tj*"),
          std::string_view("ID"), std::string_view("EI"), std::string_view("MP"),
          std::string_view("BX")})
        if (CodeOf(other) != cUnknown) return false;
    return true;
}
static_assert(OperatorTableHolds());

double Num(const QPDFObjectHandle& h)
{
    QPDFObjectHandle x = h;
    return x.isNumber() ? x.getNumericValue() : 0.0;
}

// One operand of an operator.  The reader below gives numbers their value, names and strings
// their bytes as qpdf holds them, and arrays and dictionaries the members that follow them; an
// operand that qpdf's parser read carries the object qpdf made, and an element that keeps an
// operand as an object (a shown string, a properties dictionary) has it made then, so that no
// object is made for the numbers and operators that are most of a content.
struct Operand {
    enum Kind : std::uint8_t { kNumber, kName, kString, kBool, kNull, kArray, kDict, kOther };
    Kind kind = kOther;
    bool integer = false;      // kNumber: an integer (value in whole), else a real (text in name)
    std::uint32_t begin = 0;   // where it starts in the content data
    std::uint32_t members = 0; // arrays and dictionaries the reader read: the operands after
                               // this one (in members_) that are inside it, nested ones included
    std::uint32_t first = 0;   // the first of them
    double num = 0;            // kNumber
    long long whole = 0;       // kNumber integers; kBool: 1 for true
    std::string_view name;     // kName: "/" and the decoded bytes; kString: the decoded bytes;
                               // kNumber reals: the token
    std::uint32_t object = 0;  // when qpdf's parser read the content: 1 + the index of the
                               // object it made among the parser's objects_, else 0
};

double Num(const Operand& o)
{
    return o.kind == Operand::kNumber ? o.num : 0.0;
}

// The classes of the bytes the reader tells apart, one table lookup each.
enum ByteClass : std::uint8_t {
    // the white space the reader passes over itself
    kSpaceByte = 1,
    // white space and the delimiters that end a number, a name or an operator for qpdf's
    // tokenizer; anything else after a token hands it to qpdf's tokenizer
    kEndsTokenByte = 2,
    kDigitByte = 4,
    kOperatorByte = 8,
    // a name byte that qpdf keeps as it stands: printable, no delimiter, no "#" escape
    kPlainNameByte = 16,
};

constexpr std::uint8_t ClassOf(unsigned char c)
{
    std::uint8_t k = 0;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') k |= kSpaceByte | kEndsTokenByte;
    if (c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '/')
        k |= kEndsTokenByte;
    const bool digit = c >= '0' && c <= '9';
    if (digit) k |= kDigitByte;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit || c == '*' || c == '\'' ||
        c == '"')
        k |= kOperatorByte;
    if (c >= 0x21 && c <= 0x7E &&
        std::string_view("()<>[]{}/%#").find(char(c)) == std::string_view::npos)
        k |= kPlainNameByte;
    return k;
}

constexpr auto kByteClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = ClassOf((unsigned char)c);
    return t;
}();

bool Is(char c, ByteClass k)
{
    return kByteClasses[std::uint8_t(c)] & k;
}

bool EndsToken(const char* p, std::size_t i, std::size_t n)
{
    return i >= n || Is(p[i], kEndsTokenByte);
}

bool IsDigit(char c)
{
    return Is(c, kDigitByte);
}

bool IsOperatorByte(char c)
{
    return Is(c, kOperatorByte);
}

bool IsPlainNameByte(char c)
{
    return Is(c, kPlainNameByte);
}

} // namespace

// Text advance of a shown string or TJ array, in unscaled text space (the tx of the text matrix
// change), for horizontal writing.
double TextAdvance(ContentDocument& doc, const GState& gs, QPDFObjectHandle text)
{
    return TextAdvance(doc.Metrics(gs.text.font), gs.text, text);
}

void AddShownAdvance(const FontMetrics& m, const TextParams& t, double th, std::string_view s,
                     double& tx)
{
    std::size_t step = m.twoByte ? 2 : 1;
    for (std::size_t i = 0; i + step <= s.size(); i += step) {
        unsigned code = m.twoByte ? (unsigned(std::uint8_t(s[i])) << 8 | std::uint8_t(s[i + 1]))
                                  : std::uint8_t(s[i]);
        double w0 = m.Width(code) * (m.type3 ? m.unitsToText : 0.001);
        double word = (!m.twoByte && code == 32) ? t.wordSpacing : 0;
        tx += (w0 * t.size + t.charSpacing + word) * th;
    }
}

double TextAdvance(const FontMetrics& m, const TextParams& t, QPDFObjectHandle text)
{
    double th = t.scale / 100.0;
    double tx = 0;
    if (text.isString())
        AddShownAdvance(m, t, th, text.getStringValue(), tx);
    else if (text.isArray()) {
        int n = text.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle item = text.getArrayItem(i);
            if (item.isString())
                AddShownAdvance(m, t, th, item.getStringValue(), tx);
            else if (item.isNumber())
                tx -= item.getNumericValue() / 1000.0 * t.size * th;
        }
    }
    return tx;
}

class Parser : public QPDFObjectHandle::ParserCallbacks
{
public:
    // input and context: the content data and the document whose objects the operands become
    // when the reader reads the content (Read); null when qpdf parses it (handleObject).
    Parser(ContentObject& c, std::shared_ptr<InputSource> input, QPDF* context)
        : c_(c), doc_(*c.doc_), res_(c.resources_), input_(std::move(input)), context_(context)
    {
    }

    // Reads the whole content into elements.  False when the content holds what only qpdf's
    // parser reads the way qpdf does (damage it warns about or repairs, a nesting deeper than
    // the reader keeps, an irregular use of ID), before any element of what follows it is
    // made: the caller parses the content again through qpdf.  Tokens other than plain numbers,
    // names and operators are read by qpdf's tokenizer, so every token is the one qpdf reads.
    bool Read()
    {
        const std::string& data = c_.data_;
        const char* p = data.data();
        const std::size_t n = data.size();
        std::size_t i = 0;
        for (;;) {
            while (i < n && Is(p[i], kSpaceByte))
                ++i;
            if (i >= n) break;
            const char ch = p[i];
            std::size_t j = i;
            if (IsDigit(ch) || ch == '-' || ch == '+' || ch == '.') {
                // The digits are gathered as they are passed (m wraps beyond 19 digits, which
                // no use below reads).
                if (ch == '-' || ch == '+') ++j;
                std::uint64_t m = 0;
                std::size_t digits = 0, fraction = 0;
                bool dot = false;
                while (j < n && IsDigit(p[j]))
                    m = m * 10 + std::uint64_t(p[j++] - '0'), ++digits;
                if (j < n && p[j] == '.') {
                    dot = true;
                    ++j;
                    while (j < n && IsDigit(p[j]))
                        m = m * 10 + std::uint64_t(p[j++] - '0'), ++digits, ++fraction;
                }
                if (digits > 0 && EndsToken(p, j, n)) {
                    if (!ScannedNumber(std::string_view(p + i, j - i), dot, ch == '-', m, digits,
                                       fraction, i))
                        return false;
                    i = j;
                    continue;
                }
            } else if (IsOperatorByte(ch)) {
                while (j < n && IsOperatorByte(p[j]))
                    ++j;
                if (EndsToken(p, j, n)) {
                    const std::string_view word(p + i, j - i);
                    if (word == "true" || word == "false") {
                        Add(Operand::kBool, i).whole = word == "true";
                        i = j;
                    } else if (word == "null") {
                        Add(Operand::kNull, i);
                        i = j;
                    } else {
                        if (!Word(word, i, j)) return false;
                        i = pos_;
                    }
                    continue;
                }
            } else if (ch == '/') {
                ++j;
                while (j < n && IsPlainNameByte(p[j]))
                    ++j;
                if (j > i + 1 && EndsToken(p, j, n)) {
                    Add(Operand::kName, i).name = std::string_view(p + i, j - i);
                    i = j;
                    continue;
                }
            } else if (ch == '(') {
                // A literal string without escapes, inner parentheses or line ends is the bytes
                // between its parentheses.
                ++j;
                while (j < n && p[j] != ')' && p[j] != '(' && p[j] != '\\' && p[j] != '\r' &&
                       p[j] != '\n')
                    ++j;
                if (j < n && p[j] == ')') {
                    Add(Operand::kString, i).name = std::string_view(p + i + 1, j - i - 1);
                    i = j + 1;
                    continue;
                }
            } else if (ch == '[' || ch == ']') {
                if (!(ch == '[' ? Open(Operand::kArray, i) : Close(Operand::kArray))) return false;
                ++i;
                continue;
            } else if ((ch == '<' || ch == '>') && i + 1 < n && p[i + 1] == ch) {
                if (!(ch == '<' ? Open(Operand::kDict, i) : Close(Operand::kDict))) return false;
                i += 2;
                continue;
            }
            // Anything else (strings, comments, escaped names, other white space, irregular
            // tokens) is read by qpdf's tokenizer from here.
            input_->seek(qpdf_offset_t(i), SEEK_SET);
            QPDFTokenizer::Token t = tokenizer_.readToken(input_, "content", true);
            if (t.getType() == QPDFTokenizer::tt_bad || !t.getErrorMessage().empty()) return false;
            const std::size_t begin = std::size_t(input_->getLastOffset());
            const std::size_t end = std::size_t(input_->tell());
            bool ok = true;
            switch (t.getType()) {
            case QPDFTokenizer::tt_eof:
                i = n;
                continue;
            case QPDFTokenizer::tt_array_open:
                ok = Open(Operand::kArray, begin);
                break;
            case QPDFTokenizer::tt_array_close:
                ok = Close(Operand::kArray);
                break;
            case QPDFTokenizer::tt_dict_open:
                ok = Open(Operand::kDict, begin);
                break;
            case QPDFTokenizer::tt_dict_close:
                ok = Close(Operand::kDict);
                break;
            case QPDFTokenizer::tt_integer:
                ok = Number(t.getValue(), false, begin, false);
                break;
            case QPDFTokenizer::tt_real:
                ok = Number(t.getValue(), true, begin, false);
                break;
            case QPDFTokenizer::tt_name:
                Add(Operand::kName, begin).name = names_.emplace_back(t.getValue());
                break;
            case QPDFTokenizer::tt_string:
                Add(Operand::kString, begin).name = names_.emplace_back(t.getValue());
                break;
            case QPDFTokenizer::tt_bool:
                Add(Operand::kBool, begin).whole = t.getValue() == "true";
                break;
            case QPDFTokenizer::tt_null:
                Add(Operand::kNull, begin);
                break;
            case QPDFTokenizer::tt_word:
                ok = Word(t.getValue(), begin, end);
                break;
            default: // braces, an inline image out of place
                ok = false;
                break;
            }
            if (!ok) return false;
            i = t.getType() == QPDFTokenizer::tt_word ? pos_ : end;
        }
        // Content that ends inside an array or a dictionary: qpdf warns and repairs.
        return open_.empty();
    }

    // ---- qpdf's parser hands the objects of content it parses.
    void handleObject(QPDFObjectHandle obj, size_t offset, size_t length) override
    {
        if (inInline_) {
            if (obj.isInlineImage()) {
                InlineData(obj.getInlineImageValue());
                return;
            }
            if (obj.isOperator()) {
                std::string op = obj.getOperatorValue();
                if (op == "ID") return;
                if (op == "EI") {
                    EndInline(std::uint32_t(offset + length));
                    return;
                }
            }
            operands_.push_back(FromObject(obj, offset));
            return;
        }
        if (!obj.isOperator()) {
            operands_.push_back(FromObject(obj, offset));
            return;
        }
        Operator(CodeOf(obj.getOperatorValue()), offset, offset + length);
    }

    void handleEOF() override {}

    void Finish()
    {
        c_.tailFirst_ = prefixFirst_;
        if (c_.tailFirst_ < c_.leadOps_) c_.tailFirst_ = c_.leadOps_;
    }

private:
    Operand FromObject(QPDFObjectHandle obj, std::size_t offset)
    {
        Operand o;
        o.begin = std::uint32_t(offset);
        if (obj.isNumber()) {
            o.kind = Operand::kNumber;
            o.num = obj.getNumericValue();
        } else if (obj.isName()) {
            o.kind = Operand::kName;
            o.name = names_.emplace_back(obj.getName());
        } else if (obj.isArray()) {
            o.kind = Operand::kArray;
        } else if (obj.isDictionary()) {
            o.kind = Operand::kDict;
        }
        objects_.push_back(obj);
        o.object = std::uint32_t(objects_.size());
        return o;
    }

    // The operand as a qpdf object: the one qpdf made, or one made as qpdf's parser makes it
    // (the same values; every object but a null inside an array or a dictionary described as
    // parsed by the scratch document, so that a wrong-type access warns there as it did).
    QPDFObjectHandle Materialize(const Operand& o, bool nested = false)
    {
        if (o.object) return objects_[o.object - 1];
        QPDFObjectHandle h;
        switch (o.kind) {
        case Operand::kNumber:
            h = o.integer ? QPDFObjectHandle::newInteger(o.whole)
                          : QPDFObjectHandle::newReal(std::string(o.name));
            break;
        case Operand::kName:
            h = QPDFObjectHandle::newName(std::string(o.name));
            break;
        case Operand::kString:
            h = QPDFObjectHandle::newString(std::string(o.name));
            break;
        case Operand::kBool:
            h = QPDFObjectHandle::newBool(o.whole != 0);
            break;
        case Operand::kNull:
            h = QPDFObjectHandle::newNull();
            if (nested) return h;
            break;
        case Operand::kArray: {
            std::vector<QPDFObjectHandle> items;
            for (std::uint32_t i = o.first; i < o.first + o.members; i = Next(i))
                items.push_back(Materialize(members_[i], true));
            h = QPDFObjectHandle::newArray(items);
            break;
        }
        case Operand::kDict: {
            std::map<std::string, QPDFObjectHandle> items;
            for (std::uint32_t i = o.first; i < o.first + o.members; i = Next(Next(i)))
                items[std::string(members_[i].name)] = Materialize(members_[Next(i)], true);
            h = QPDFObjectHandle::newDictionary(items);
            break;
        }
        case Operand::kOther:
            return h; // the reader reads no other operand
        }
        h.setObjectDescription(context_, "content");
        return h;
    }

    // The member after members_[i], passing over what is inside it.
    std::uint32_t Next(std::uint32_t i) const
    {
        const Operand& m = members_[i];
        return i + 1 + ((m.kind == Operand::kArray || m.kind == Operand::kDict) ? m.members : 0);
    }

    Operand& Add(Operand::Kind kind, std::size_t begin)
    {
        std::vector<Operand>& to = open_.empty() ? operands_ : members_;
        Operand& o = to.emplace_back();
        o.kind = kind;
        o.begin = std::uint32_t(begin);
        return o;
    }

    // An integer qpdf reads beyond 18 digits may not fit its integer type, which it reports by
    // throwing; the reader leaves those to it.
    // stable: text lies in the content data (else it is the tokenizer's, and is copied).
    bool Number(std::string_view text, bool real, std::size_t begin, bool stable)
    {
        if (real) {
            // As qpdf reads a real: the C library's conversion of the token (text ends at a byte
            // that is no part of a number, or at the end of a string), or the same value found
            // faster where it can be.
            Operand& o = Add(Operand::kNumber, begin);
            if (!dotDecimal_ || !ShortDecimal(text, o.num))
                o.num = std::strtod(text.data(), nullptr);
            o.name = stable ? text : std::string_view(names_.emplace_back(text));
            return true;
        }
        std::size_t k = text[0] == '-' || text[0] == '+' ? 1 : 0;
        if (text.size() - k > 18) return false;
        long long v = 0;
        for (; k < text.size(); ++k)
            v = v * 10 + (text[k] - '0');
        Operand& o = Add(Operand::kNumber, begin);
        o.integer = true;
        o.whole = text[0] == '-' ? -v : v;
        o.num = double(o.whole);
        return true;
    }

    // A number the reader scanned in the content data, as Number reads it: text is the token,
    // m its digits as one integer (when there are at most 19 of them), fraction the count of
    // those after the point.
    bool ScannedNumber(std::string_view text, bool real, bool negative, std::uint64_t m,
                       std::size_t digits, std::size_t fraction, std::size_t begin)
    {
        if (!real) {
            if (digits > 18) return false;
            Operand& o = Add(Operand::kNumber, begin);
            o.integer = true;
            o.whole = negative ? -(long long)m : (long long)m;
            o.num = double(o.whole);
            return true;
        }
        Operand& o = Add(Operand::kNumber, begin);
        if (dotDecimal_ && digits <= kShortDecimalDigits) {
            o.num = double(m) / kPow10[fraction];
            if (negative) o.num = -o.num;
        } else
            o.num = std::strtod(text.data(), nullptr);
        o.name = text;
        return true;
    }

    // A real of at most 15 digits: its digits m (below 2^53) and 10^f for f fraction digits are
    // exact doubles, so m / 10^f, rounded once by the division, is the correctly rounded value
    // that strtod gives.  False for longer tokens, left to strtod.
    static constexpr std::size_t kShortDecimalDigits = 15;
    static constexpr double kPow10[kShortDecimalDigits + 1] = {
        1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static bool ShortDecimal(std::string_view text, double& value)
    {
        std::size_t k = text[0] == '-' || text[0] == '+' ? 1 : 0;
        long long m = 0;
        int digits = 0, fraction = -1;
        for (; k < text.size(); ++k) {
            if (text[k] == '.') {
                fraction = 0;
                continue;
            }
            if (++digits > int(kShortDecimalDigits)) return false;
            m = m * 10 + (text[k] - '0');
            if (fraction >= 0) ++fraction;
        }
        value = double(m) / kPow10[fraction < 0 ? 0 : fraction];
        if (text[0] == '-') value = -value;
        return true;
    }

    bool Open(Operand::Kind kind, std::size_t begin)
    {
        if (open_.size() >= qz::limits::kMaxContentReadNesting) return false;
        const bool top = open_.empty();
        Operand& o = Add(kind, begin);
        const std::uint32_t index = std::uint32_t((top ? operands_ : members_).size() - 1);
        o.first = top ? std::uint32_t(members_.size()) : index + 1;
        open_.push_back({top, index});
        return true;
    }

    bool Close(Operand::Kind kind)
    {
        if (open_.empty()) return false; // qpdf reads an unexpected close as a null and warns
        const OpenOperand at = open_.back();
        Operand& o = at.top ? operands_[at.index] : members_[at.index];
        if (o.kind != kind) return false;
        o.members = std::uint32_t(members_.size()) - o.first;
        if (kind == Operand::kDict && !PlainDictionary(o)) return false;
        open_.pop_back();
        return true;
    }

    // Keys and values in pairs, every key a name, no key twice: the dictionaries qpdf reads
    // without a repair.
    bool PlainDictionary(const Operand& d) const
    {
        std::vector<std::string_view> keys;
        bool key = true;
        for (std::uint32_t i = d.first; i < d.first + d.members; key = !key) {
            const Operand& m = members_[i];
            if (key) {
                if (m.kind != Operand::kName) return false;
                if (std::find(keys.begin(), keys.end(), m.name) != keys.end()) return false;
                keys.push_back(m.name);
            }
            i = Next(i);
        }
        return key;
    }

    // An operator word; sets pos_ to where reading goes on.
    bool Word(std::string_view word, std::size_t begin, std::size_t end)
    {
        pos_ = end;
        if (!open_.empty()) return false; // qpdf keeps an operator inside an array as an object
        if (inInline_) {
            if (word == "EI") {
                EndInline(std::uint32_t(end));
                return true;
            }
            if (word != "ID") return false; // qpdf keeps it as a key or value of the image
            // As qpdf reads an inline image: the byte after ID is skipped, the data runs to EI.
            input_->seek(qpdf_offset_t(end), SEEK_SET);
            char skipped;
            input_->read(&skipped, 1);
            tokenizer_.expectInlineImage(input_);
            QPDFTokenizer::Token t = tokenizer_.readToken(input_, "content", true);
            if (t.getType() != QPDFTokenizer::tt_inline_image) return false; // no EI: qpdf warns
            pos_ = std::size_t(input_->tell());
            InlineData(t.getValue());
            return true;
        }
        // ID outside an inline image: qpdf reads its data all the same, as an operand.
        if (word == "ID") return false;
        Operator(CodeOf(word), begin, end);
        return true;
    }

    void InlineData(std::string data)
    {
        inlineData_ = std::move(data);
        // The tokenizer keeps the white space in front of EI; it delimits, it is no data.
        if (!inlineData_.empty() && std::strchr(" \t\r\n\f", inlineData_.back()) &&
            inlineData_.back())
            inlineData_.pop_back();
        if (inlineData_.size() > qz::limits::kMaxInlineImageBytes)
            throw HostError(E_INVALIDARG, "inline image larger than the limit");
    }

    void EndInline(std::uint32_t end)
    {
        inInline_ = false;
        Push(inlineBegin_, end, ContentObject::kOther);
        InlineImage();
        ClearOperands();
    }

    void Operator(Code code, std::size_t offset, std::size_t end)
    {
        std::size_t begin = operands_.empty() ? offset : operands_.front().begin;
        if (code == c_BI) {
            inInline_ = true;
            inlineBegin_ = std::uint32_t(begin);
            inlineData_.clear();
            ClearOperands();
            return;
        }
        Dispatch(code, std::uint32_t(begin), std::uint32_t(end));
        ClearOperands();
    }

    void ClearOperands()
    {
        operands_.clear();
        members_.clear();
        names_.clear();
        objects_.clear();
    }

private:
    std::uint32_t Push(std::uint32_t begin, std::uint32_t end, std::uint8_t kind)
    {
        c_.ops_.push_back({begin, end, kind});
        return std::uint32_t(c_.ops_.size() - 1);
    }

    ComPtr<ElementObject> NewElement(int type, std::uint32_t first, std::uint32_t last)
    {
        ComPtr<ElementObject> e = c_.NewElement(type, &gs_);
        e->original = true;
        e->text = tp_;
        if (TextElement* t = e->AsText()) t->textAfter = tp_;
        e->opFirst = first;
        e->opLast = last;
        e->prefixFirst = prefixFirst_;
        if (!marks_.empty()) e->enclosing = ComPtr<MarkBeginElement>(marks_.back());
        return e;
    }
    void Commit(const ComPtr<ElementObject>& e)
    {
        c_.originals_.push_back(e);
        c_.items_.push_back(e);
        prefixFirst_ = e->opLast + 1;
    }

    void Dispatch(Code code, std::uint32_t begin, std::uint32_t end)
    {
        const auto& o = operands_;
        auto n = [&](std::size_t i) { return i < o.size() ? Num(o[i]) : 0.0; };
        switch (code) {
        // ---- special graphics state
        case c_q:
            Push(begin, end, ContentObject::kState);
            if (depth_ < qz::limits::kMaxGraphicsStateDepth) {
                // Saved states stay in their slots (a restore moves the state out), which the
                // next save at that depth overwrites.
                if (depth_ == stack_.size())
                    stack_.push_back(gs_);
                else
                    stack_[depth_] = gs_;
                ++depth_;
            } else
                ++overflow_;
            return;
        case c_Q:
            Push(begin, end, ContentObject::kState);
            if (overflow_)
                --overflow_;
            else if (depth_ > 0)
                gs_ = std::move(stack_[--depth_]); // the slot is written before it is read
            return;
        case c_cm:
            Push(begin, end, ContentObject::kState);
            if (o.size() == 6) gs_.ctm = Mul(Matrix{n(0), n(1), n(2), n(3), n(4), n(5)}, gs_.ctm);
            return;
        case c_w:
            Push(begin, end, ContentObject::kState);
            gs_.lineWidth = n(0);
            return;
        case c_J:
            Push(begin, end, ContentObject::kState);
            gs_.lineCap = int(n(0));
            return;
        case c_j:
            Push(begin, end, ContentObject::kState);
            gs_.lineJoin = int(n(0));
            return;
        case c_M:
            Push(begin, end, ContentObject::kState);
            gs_.miterLimit = n(0);
            return;
        case c_d:
            Push(begin, end, ContentObject::kState);
            if (o.size() == 2 && o[0].kind == Operand::kArray) SetDash(o[0], n(1));
            return;
        case c_ri:
            Push(begin, end, ContentObject::kState);
            if (!o.empty()) gs_.intent = IntentOf(o[0]);
            return;
        case c_i:
            Push(begin, end, ContentObject::kState);
            gs_.flatness = n(0);
            return;
        case c_gs:
            Push(begin, end, ContentObject::kState);
            if (!o.empty()) ApplyExtGState(Lookup("/ExtGState", o[0]));
            return;
        // ---- colour
        case c_CS:
        case c_cs: {
            Push(begin, end, ContentObject::kState);
            ColorValue& cv = code == c_CS ? gs_.stroke : gs_.fill;
            CsPtr space;
            if (!o.empty()) {
                try {
                    // A name is all the parser reads of a space named in the content.
                    space =
                        doc_.ParseColorSpace(o[0].kind == Operand::kName && !o[0].object
                                                 ? QPDFObjectHandle::newName(std::string(o[0].name))
                                                 : Materialize(o[0]),
                                             res_);
                } catch (const std::exception&) {
                    space = nullptr; // an unknown space: written back as it stands
                }
            }
            if (!space) {
                auto unknown = std::make_shared<ColorSpaceInfo>(*DeviceSpace(kCsDeviceGray));
                if (!o.empty() && o[0].kind == Operand::kName)
                    unknown->contentName = o[0].name.substr(1);
                space = unknown;
            }
            cv = InitialColor(space);
            return;
        }
        case c_SC:
        case c_SCN:
        case c_sc:
        case c_scn: {
            Push(begin, end, ContentObject::kState);
            ColorValue& cv = (code == c_SC || code == c_SCN) ? gs_.stroke : gs_.fill;
            cv.components.clear();
            cv.pattern = QPDFObjectHandle();
            cv.patternName.clear();
            for (const auto& x : o) {
                if (x.kind == Operand::kNumber)
                    cv.components.push_back(x.num);
                else if (x.kind == Operand::kName) {
                    cv.patternName = x.name.substr(1);
                    cv.pattern = Lookup("/Pattern", x);
                }
            }
            return;
        }
        case c_G:
        case c_g:
        case c_RG:
        case c_rg:
        case c_K:
        case c_k: {
            Push(begin, end, ContentObject::kState);
            bool stroke = code == c_G || code == c_RG || code == c_K;
            int type = (code == c_G || code == c_g)     ? kCsDeviceGray
                       : (code == c_RG || code == c_rg) ? kCsDeviceRGB
                                                        : kCsDeviceCMYK;
            // The device space's initial colour with every component then set, made in place.
            ColorValue& cv = stroke ? gs_.stroke : gs_.fill;
            CsPtr space = DeviceSpace(type);
            cv.components.resize(std::size_t(space->components));
            if (cv.space != space) cv.space = std::move(space);
            cv.pattern = QPDFObjectHandle();
            cv.patternName.clear();
            for (std::size_t i = 0; i < cv.components.size(); ++i)
                cv.components[i] = n(i);
            return;
        }
        // ---- text objects and text state
        case c_BT:
            Push(begin, end, ContentObject::kState);
            tp_.inText = true;
            tp_.tm = tp_.tlm = Matrix{};
            textClip_.clear();
            return;
        case c_ET:
            Push(begin, end, ContentObject::kState);
            tp_.inText = false;
            if (!textClip_.empty()) {
                ComPtr<ClipElement> clip(c_.NewElement(kClip, &gs_)->AsClip());
                clip->members = std::move(textClip_);
                clip->nextClip = gs_.clip;
                gs_.clip = clip;
                textClip_.clear();
            }
            return;
        case c_Tc:
            Push(begin, end, ContentObject::kState);
            gs_.text.charSpacing = n(0);
            return;
        case c_Tw:
            Push(begin, end, ContentObject::kState);
            gs_.text.wordSpacing = n(0);
            return;
        case c_Tz:
            Push(begin, end, ContentObject::kState);
            gs_.text.scale = n(0);
            return;
        case c_TL:
            Push(begin, end, ContentObject::kState);
            gs_.text.leading = n(0);
            return;
        case c_Tr:
            Push(begin, end, ContentObject::kState);
            gs_.text.renderMode = int(n(0));
            return;
        case c_Ts:
            Push(begin, end, ContentObject::kState);
            gs_.text.rise = n(0);
            return;
        case c_Tf:
            Push(begin, end, ContentObject::kState);
            if (o.size() == 2 && o[0].kind == Operand::kName) {
                gs_.text.fontName = o[0].name.substr(1);
                gs_.text.font = Lookup("/Font", o[0]);
                gs_.text.size = n(1);
            }
            return;
        case c_Td:
            Push(begin, end, ContentObject::kState);
            MoveText(n(0), n(1));
            return;
        case c_TD:
            Push(begin, end, ContentObject::kState);
            gs_.text.leading = -n(1);
            MoveText(n(0), n(1));
            return;
        case c_Tm:
            Push(begin, end, ContentObject::kState);
            if (o.size() == 6) tp_.tm = tp_.tlm = Matrix{n(0), n(1), n(2), n(3), n(4), n(5)};
            return;
        case c_Tstar:
            Push(begin, end, ContentObject::kState);
            MoveText(0, -gs_.text.leading);
            return;
        case c_Tj:
        case c_TJ:
        case c_quote:
        case c_dquote: {
            std::uint32_t idx = Push(begin, end, ContentObject::kOther);
            TextPos before = tp_;
            double oldTw = gs_.text.wordSpacing, oldTc = gs_.text.charSpacing;
            if (o.size() != (code == c_dquote ? 3u : 1u)) return;
            if (code == c_dquote) {
                gs_.text.wordSpacing = n(0);
                gs_.text.charSpacing = n(1);
            }
            // A string, or an array of strings and numbers, as read; anything else (and what
            // qpdf's parser read) as an object.
            const Operand& shown = o[code == c_dquote ? 2 : 0];
            const bool read = Shown(shown);
            QPDFObjectHandle text = read ? QPDFObjectHandle() : Materialize(shown);
            if (code == c_quote || code == c_dquote) MoveText(0, -gs_.text.leading);
            if (read ? !shown_.ShowsGlyphs() : !ShowsGlyphs(text)) {
                // Showing no character (a TJ of numbers only, an empty string) only moves the
                // text position: a state operator, not an element.
                c_.ops_[idx].kind = ContentObject::kState;
                tp_.tm = Mul(Matrix{1, 0, 0, 1, Advance(read, text), 0}, tp_.tm);
                return;
            }
            ComPtr<ElementObject> e = NewElement(kText, idx, idx);
            TextElement& t = *e->AsText();
            t.showOp = code == c_Tj ? "Tj" : code == c_TJ ? "TJ" : code == c_quote ? "'" : "\"";
            if (read)
                t.SetShown(shown_);
            else
                t.SetTextObject(text);
            t.textBefore = before;
            t.quoteTw = oldTw, t.quoteTc = oldTc;
            double tx = Advance(read, text);
            tp_.tm = Mul(Matrix{1, 0, 0, 1, tx, 0}, tp_.tm);
            t.textAfter = tp_;
            if (gs_.text.renderMode >= 4 && textClip_.size() < qz::limits::kMaxClipTextMembers)
                textClip_.push_back(ComPtr<TextElement>(&t));
            Commit(e);
            return;
        }
        // ---- paths
        case c_m:
        case c_l:
        case c_c:
        case c_v:
        case c_y:
        case c_h:
        case c_re: {
            std::uint32_t idx = Push(begin, end, ContentObject::kPathBuild);
            if (pathFirst_ == kNone) pathFirst_ = idx;
            PathOp(code, o);
            return;
        }
        case c_W:
        case c_Wstar: {
            std::uint32_t idx = Push(begin, end, ContentObject::kClipOp);
            if (pathFirst_ == kNone) pathFirst_ = idx;
            clipRule_ = code == c_W ? 1 : 2;
            return;
        }
        case c_S:
        case c_s:
        case c_f:
        case c_F:
        case c_fstar:
        case c_B:
        case c_Bstar:
        case c_b:
        case c_bstar:
        case c_n: {
            std::uint32_t idx = Push(begin, end, ContentObject::kPaint);
            static const char* names[] = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"};
            const char* paint = names[code - c_S];
            ComPtr<ClipElement> clip;
            if (clipRule_) {
                clip = ComPtr<ClipElement>(c_.NewElement(kClip, &gs_)->AsClip());
                clip->pathOps = pathOps_;
                clip->pathCoords = pathCoords_;
                clip->clipRule = clipRule_;
                clip->nextClip = gs_.clip;
                clip->original = true;
                clip->hasClipOps = true;
                clip->clipFirst = pathFirst_ == kNone ? idx : pathFirst_;
                clip->clipLast = idx;
                clip->clipPainted = code != c_n;
                c_.pathClips_.push_back(clip);
            }
            if (code != c_n) {
                ComPtr<ElementObject> e =
                    NewElement(kPath, pathFirst_ == kNone ? idx : pathFirst_, idx);
                PathElement& path = *e->AsPath();
                path.pathOps = std::move(pathOps_);
                path.pathCoords = std::move(pathCoords_);
                path.paintOp = paint;
                path.clipRule = clipRule_;
                path.clipAfter = clip;
                Commit(e);
            }
            if (clip) gs_.clip = clip;
            pathOps_.clear();
            pathCoords_.clear();
            pathFirst_ = kNone;
            clipRule_ = 0;
            return;
        }
        // ---- external objects, shadings, inline images
        case c_Do: {
            std::uint32_t idx = Push(begin, end, ContentObject::kOther);
            if (o.size() != 1) return;
            QPDFObjectHandle x = Lookup("/XObject", o[0]);
            if (!x.isStream()) return; // a missing XObject draws nothing; kept as it stands
            QPDFObjectHandle sub = x.getDict().getKey("/Subtype");
            // A PostScript XObject paints nothing, but it is a form element of its own, so the
            // converters see (and may remove) it.
            const bool form = sub.isName() && (sub.getName() == "/Form" || sub.getName() == "/PS");
            int type = sub.isName() && sub.getName() == "/Image" ? kImage : form ? kForm : -1;
            if (type < 0) return; // an XObject of no known kind is kept as it stands
            ComPtr<ElementObject> e = NewElement(type, idx, idx);
            ResourceElement& r = *e->AsResource();
            r.resName = o[0].name.substr(1);
            r.object = x;
            Commit(e);
            return;
        }
        case c_sh: {
            std::uint32_t idx = Push(begin, end, ContentObject::kOther);
            if (o.size() != 1 || o[0].kind != Operand::kName) return;
            ComPtr<ElementObject> e = NewElement(kShading, idx, idx);
            ResourceElement& r = *e->AsResource();
            r.resName = o[0].name.substr(1);
            r.object = Lookup("/Shading", o[0]);
            Commit(e);
            return;
        }
        // ---- marked content
        case c_BMC:
        case c_BDC: {
            std::uint32_t idx = Push(begin, end, ContentObject::kOther);
            if (o.empty() || o[0].kind != Operand::kName) return;
            ComPtr<ElementObject> e = NewElement(kMarkBegin, idx, idx);
            MarkBeginElement& b = *e->AsMarkBegin();
            b.tag = o[0].name.substr(1);
            if (code == c_BDC && o.size() >= 2) {
                const Operand& p = o[1];
                if (p.kind == Operand::kName) {
                    b.propertiesName = p.name.substr(1);
                    b.properties = Lookup("/Properties", p);
                } else if (p.kind == Operand::kDict)
                    b.properties = Materialize(p);
            }
            b.hasProperties = code == c_BDC;
            Commit(e);
            if (marks_.size() < qz::limits::kMaxGraphicsStateDepth) marks_.push_back(&b);
            return;
        }
        case c_EMC: {
            std::uint32_t idx = Push(begin, end, ContentObject::kOther);
            ComPtr<ElementObject> e = NewElement(kMarkEnd, idx, idx);
            if (!marks_.empty()) {
                MarkBeginElement* b = marks_.back();
                marks_.pop_back();
                MarkEndElement& end = *e->AsMarkEnd();
                end.begin = ComPtr<MarkBeginElement>(b);
                b->end = &end;
                e->enclosing = ComPtr<MarkBeginElement>(b);
            }
            Commit(e);
            return;
        }
        case c_d0:
        case c_d1: {
            std::uint32_t idx = Push(begin, end, ContentObject::kState);
            if (idx == 0) {
                c_.leadOps_ = 1;
                prefixFirst_ = 1;
                c_.glyphKind_ = code == c_d0 ? 1 : 2;
                c_.glyphWx_ = n(0), c_.glyphWy_ = n(1);
            }
            return;
        }
        default:
            Push(begin, end, ContentObject::kOther);
            return;
        }
    }

    void InlineImage()
    {
        std::uint32_t idx = std::uint32_t(c_.ops_.size() - 1);
        ComPtr<ElementObject> e = NewElement(kInlineImage, idx, idx);
        InlineImageElement& image = *e->AsInlineImage();
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i + 1 < operands_.size(); i += 2) {
            const Operand& k = operands_[i];
            if (k.kind == Operand::kName)
                dict.replaceKey(std::string(k.name), Materialize(operands_[i + 1]));
        }
        image.inlineDict = dict;
        image.inlineData = std::move(inlineData_);
        Commit(e);
    }

    static bool ShowsGlyphs(QPDFObjectHandle t)
    {
        if (t.isString()) return !t.getStringValue().empty();
        if (t.isArray())
            for (int i = 0; i < t.getArrayNItems(); ++i)
                if (t.getArrayItem(i).isString() && !t.getArrayItem(i).getStringValue().empty())
                    return true;
        return false;
    }

    // TextAdvance in the state in force of what shown_ holds (read) or of text, with the metrics
    // of its font looked up once while the font stays the same object.
    double Advance(bool read, QPDFObjectHandle text)
    {
        QPDFObject* font = gs_.text.font.getObjectPtr();
        const FontMetrics* metrics = nullptr;
        if (font) {
            for (const auto& [held, m] : metrics_)
                if (held.getObjectPtr() == font) {
                    metrics = m;
                    break;
                }
        }
        if (!metrics) {
            metrics = &doc_.Metrics(gs_.text.font);
            if (font && metrics_.size() < kMetricsKept)
                metrics_.emplace_back(gs_.text.font, metrics);
        }
        return read ? shown_.Advance(*metrics, gs_.text) : TextAdvance(*metrics, gs_.text, text);
    }

    // The value of a name operand in a resource category, the category's dictionary and each
    // name's value looked up once per content (nothing changes the resources while a content
    // is read).
    QPDFObjectHandle Lookup(const char* category, const Operand& name)
    {
        if (name.kind != Operand::kName) return QPDFObjectHandle();
        auto it = std::find_if(categories_.begin(), categories_.end(),
                               [&](const auto& c) { return c.name == category; });
        if (it == categories_.end()) {
            QPDFObjectHandle r = res_, d;
            if (r.isDictionary()) d = r.getKey(category);
            it = categories_.insert(categories_.end(),
                                    {category, d.isDictionary() ? d : QPDFObjectHandle(), {}});
        }
        if (!it->dict.isInitialized()) return QPDFObjectHandle();
        auto known = it->values.find(name.name);
        if (known != it->values.end()) return known->second;
        QPDFObjectHandle v = it->dict.getKey(std::string(name.name));
        if (Null(v)) v = QPDFObjectHandle();
        it->values.emplace(std::string(name.name), v);
        return v;
    }

    // Reads a shown string, or an array of strings and numbers the reader read, into shown_.
    bool Shown(const Operand& o)
    {
        if (o.object || (o.kind != Operand::kString && o.kind != Operand::kArray)) return false;
        shown_.bytes.clear();
        shown_.items.clear();
        shown_.array = o.kind == Operand::kArray;
        if (!shown_.array) {
            shown_.bytes.assign(o.name);
            return true;
        }
        for (std::uint32_t i = o.first; i < o.first + o.members; i = Next(i)) {
            const Operand& m = members_[i];
            ShownText::Item& item = shown_.items.emplace_back();
            if (m.kind == Operand::kString) {
                item.string = true;
                item.size = std::uint32_t(m.name.size());
                shown_.bytes.append(m.name);
            } else if (m.kind == Operand::kNumber) {
                item.integer = m.integer;
                item.num = m.num;
                item.whole = m.whole;
                if (!m.integer) {
                    item.size = std::uint32_t(m.name.size());
                    shown_.bytes.append(m.name);
                }
            } else
                return false;
        }
        return true;
    }

    void MoveText(double tx, double ty)
    {
        tp_.tlm = Mul(Matrix{1, 0, 0, 1, tx, ty}, tp_.tlm);
        tp_.tm = tp_.tlm;
    }

    void SetDash(const Operand& arr, double phase)
    {
        if (arr.object) return SetDash(objects_[arr.object - 1], phase);
        gs_.dash.clear();
        std::uint32_t i = arr.first;
        for (int count = 0; i < arr.first + arr.members && count < 64; ++count) {
            gs_.dash.push_back(Num(members_[i]));
            i = Next(i);
        }
        gs_.dashPhase = phase;
    }

    void SetDash(QPDFObjectHandle arr, double phase)
    {
        gs_.dash.clear();
        for (int i = 0; i < arr.getArrayNItems() && i < 64; ++i)
            gs_.dash.push_back(Num(arr.getArrayItem(i)));
        gs_.dashPhase = phase;
    }

    static int IntentOf(std::string_view s)
    {
        return s == "/Perceptual"             ? 0
               : s == "/Saturation"           ? 2
               : s == "/AbsoluteColorimetric" ? 3
                                              : 1;
    }
    static int IntentOf(const Operand& name)
    {
        return name.kind == Operand::kName ? IntentOf(name.name) : 1;
    }
    static int IntentOf(QPDFObjectHandle name)
    {
        return name.isName() ? IntentOf(name.getName()) : 1;
    }

    void ApplyExtGState(QPDFObjectHandle d)
    {
        if (!d.isDictionary()) return;
        for (const auto& key : d.getKeys()) {
            QPDFObjectHandle v = d.getKey(key);
            if (key == "/LW")
                gs_.lineWidth = Num(v);
            else if (key == "/LC")
                gs_.lineCap = int(Num(v));
            else if (key == "/LJ")
                gs_.lineJoin = int(Num(v));
            else if (key == "/ML")
                gs_.miterLimit = Num(v);
            else if (key == "/D" && v.isArray() && v.getArrayNItems() == 2 &&
                     v.getArrayItem(0).isArray())
                SetDash(v.getArrayItem(0), Num(v.getArrayItem(1)));
            else if (key == "/RI")
                gs_.intent = IntentOf(v);
            else if (key == "/FL")
                gs_.flatness = Num(v);
            else if (key == "/Font" && v.isArray() && v.getArrayNItems() == 2) {
                gs_.text.font = v.getArrayItem(0);
                gs_.text.fontName.clear();
                gs_.text.size = Num(v.getArrayItem(1));
            } else if (key == "/BM")
                gs_.ext.blendMode = BlendModeOf(v);
            else if (key == "/CA")
                gs_.ext.strokeAlpha = Num(v);
            else if (key == "/ca")
                gs_.ext.fillAlpha = Num(v);
            else if (key == "/AIS")
                gs_.ext.alphaIsShape = v.isBool() && v.getBoolValue();
            else if (key == "/SMask")
                gs_.ext.softMask = v.isDictionary() ? v : QPDFObjectHandle();
            else if (key == "/TR" || key == "/TR2") {
                bool identity =
                    v.isName() && (v.getName() == "/Identity" || v.getName() == "/Default");
                if (key == "/TR" && d.hasKey("/TR2")) continue; // TR2 takes precedence
                gs_.ext.transfer = identity || Null(v) ? QPDFObjectHandle() : v;
            } else if (key == "/OP") {
                gs_.ext.strokeOverprint = v.isBool() && v.getBoolValue();
                if (!d.hasKey("/op")) gs_.ext.fillOverprint = gs_.ext.strokeOverprint;
            } else if (key == "/op")
                gs_.ext.fillOverprint = v.isBool() && v.getBoolValue();
            else if (key == "/OPM")
                gs_.ext.overprintMode = int(Num(v));
        }
    }

public:
    static int BlendModeOf(QPDFObjectHandle v)
    {
        if (v.isArray() && v.getArrayNItems() > 0) v = v.getArrayItem(0);
        if (!v.isName()) return 0;
        static const char* names[] = {"/Normal",    "/Multiply",   "/Screen",     "/Overlay",
                                      "/Darken",    "/Lighten",    "/ColorDodge", "/ColorBurn",
                                      "/HardLight", "/SoftLight",  "/Difference", "/Exclusion",
                                      "/Hue",       "/Saturation", "/Color",      "/Luminosity"};
        for (int i = 0; i < 16; ++i)
            if (v.getName() == names[i]) return i;
        return v.getName() == "/Compatible" ? 0 : 0;
    }

private:
    void PathOp(Code code, const std::vector<Operand>& o)
    {
        auto n = [&](std::size_t i) { return i < o.size() ? Num(o[i]) : 0.0; };
        if (pathOps_.size() >= qz::limits::kMaxPathOperations) return;
        switch (code) {
        case c_m:
            pathOps_.push_back(kMoveTo), pathCoords_.insert(pathCoords_.end(), {n(0), n(1)});
            cx_ = n(0), cy_ = n(1);
            break;
        case c_l:
            pathOps_.push_back(kLineTo), pathCoords_.insert(pathCoords_.end(), {n(0), n(1)});
            cx_ = n(0), cy_ = n(1);
            break;
        case c_c:
            pathOps_.push_back(kCurveTo);
            pathCoords_.insert(pathCoords_.end(), {n(0), n(1), n(2), n(3), n(4), n(5)});
            cx_ = n(4), cy_ = n(5);
            break;
        case c_v:
            pathOps_.push_back(kCurveTo);
            pathCoords_.insert(pathCoords_.end(), {cx_, cy_, n(0), n(1), n(2), n(3)});
            cx_ = n(2), cy_ = n(3);
            break;
        case c_y:
            pathOps_.push_back(kCurveTo);
            pathCoords_.insert(pathCoords_.end(), {n(0), n(1), n(2), n(3), n(2), n(3)});
            cx_ = n(2), cy_ = n(3);
            break;
        case c_h:
            pathOps_.push_back(kClose);
            break;
        case c_re:
            pathOps_.push_back(kRect),
                pathCoords_.insert(pathCoords_.end(), {n(0), n(1), n(2), n(3)});
            cx_ = n(0), cy_ = n(1);
            break;
        default:
            break;
        }
    }

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    ContentObject& c_;
    ContentDocument& doc_;
    QPDFObjectHandle res_;
    std::shared_ptr<InputSource> input_;
    QPDF* context_;
    QPDFTokenizer tokenizer_;
    // strtod reads "." as the decimal point (the C locale's); otherwise every real goes to it.
    const bool dotDecimal_ =
        *std::localeconv()->decimal_point == '.' && !std::localeconv()->decimal_point[1];
    std::size_t pos_ = 0;
    // The operator's operands (the keys and values of an inline image's dictionary in one),
    // the members of the arrays and dictionaries among them, and the names qpdf's tokenizer
    // decoded, which the operands' names view.
    std::vector<Operand> operands_;
    std::vector<Operand> members_;
    std::deque<std::string> names_;
    std::vector<QPDFObjectHandle> objects_; // the operands qpdf's parser made
    struct OpenOperand {
        bool top; // in operands_, else in members_
        std::uint32_t index;
    };
    std::vector<OpenOperand> open_;
    bool inInline_ = false;
    std::uint32_t inlineBegin_ = 0;
    std::string inlineData_;
    GState gs_;
    std::vector<GState> stack_; // the saved states are the first depth_
    std::size_t depth_ = 0;
    std::size_t overflow_ = 0;
    TextPos tp_;
    std::vector<ComPtr<TextElement>> textClip_;
    std::vector<MarkBeginElement*> marks_;
    std::vector<std::uint32_t> pathOps_;
    std::vector<double> pathCoords_;
    double cx_ = 0, cy_ = 0;
    std::uint32_t pathFirst_ = kNone;
    int clipRule_ = 0;
    std::uint32_t prefixFirst_ = 0;
    // The category dictionaries of the resources looked up so far (by the category's literal),
    // with the values of the names looked up in them (none for a name that holds nothing).
    struct Category {
        const char* name;
        QPDFObjectHandle dict;
        std::map<std::string, QPDFObjectHandle, std::less<>> values;
    };
    std::vector<Category> categories_;
    ShownText shown_; // what the showing operator being read shows
    // The metrics of the fonts met so far (the first kMetricsKept), each font held so that it
    // stays that object; the document keeps the metrics themselves.
    static constexpr std::size_t kMetricsKept = 16;
    std::vector<std::pair<QPDFObjectHandle, const FontMetrics*>> metrics_;
};

int BlendModeOf(QPDFObjectHandle v)
{
    return Parser::BlendModeOf(v);
}

namespace
{
// One scratch document per thread owns the operands made into objects, and holds the stream
// qpdf's parser reads damaged content from: content data is parsed from our own buffer so that
// operator offsets index it, and no object is added to the document being edited.
struct Scratch {
    QPDF pdf;
    QPDFObjectHandle stream;
    Scratch()
    {
        pdf.emptyPDF();
        pdf.setSuppressWarnings(true);
        stream = QPDFObjectHandle::newStream(&pdf);
    }
};
} // namespace

namespace
{
Scratch& ThreadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}
} // namespace

QPDF* ContentScratch()
{
    return &ThreadScratch().pdf;
}

void ContentObject::ParseData(std::string data)
{
    if (data.size() > 0xFFFFFFF0u) throw HostError(E_INVALIDARG, "content stream too large");
    data_ = std::move(data);
    ops_.clear();
    originals_.clear();
    pathClips_.clear();
    items_.clear();
    ops_.reserve(data_.size() / 12);
    Scratch& scratch = ThreadScratch();
    scratch.pdf.getWarnings(); // the warnings of earlier contents
    damaged_ = false;
    bool parsed = false;
    try {
        // The reader reads the content where it is; the buffer only lends it to qpdf.
        Buffer view(reinterpret_cast<unsigned char*>(data_.data()), data_.size());
        Parser parser(*this, std::make_shared<BufferInputSource>("content stream", &view),
                      &scratch.pdf);
        if (parser.Read()) {
            parser.Finish();
            damaged_ = !scratch.pdf.getWarnings().empty();
            return;
        }
        // Content qpdf repairs as it parses: its parser reads it all again, so that the
        // elements are those of the repaired content.
        ops_.clear();
        originals_.clear();
        pathClips_.clear();
        items_.clear();
        scratch.pdf.getWarnings();
        parsed = true;
        scratch.stream.replaceStreamData(data_, QPDFObjectHandle::newNull(),
                                         QPDFObjectHandle::newNull());
        Parser qpdfParser(*this, nullptr, nullptr);
        scratch.stream.parseAsContents(&qpdfParser);
        qpdfParser.Finish();
        // What the tokenizer skipped is in no operator, so writing the content back drops it.
        damaged_ = !scratch.pdf.getWarnings().empty();
    } catch (const std::exception&) {
        // Content the tokenizer cannot read: no elements; it is written back byte for byte.
        ops_.clear();
        originals_.clear();
        pathClips_.clear();
        items_.clear();
        leadOps_ = tailFirst_ = 0;
        opaque_ = true;
        damaged_ = true;
    }
    if (parsed)
        scratch.stream.replaceStreamData(std::string(), QPDFObjectHandle::newNull(),
                                         QPDFObjectHandle::newNull());
}

void ContentObject::Parse(QPDFObjectHandle streams)
{
    std::string data;
    auto add = [&](QPDFObjectHandle s) {
        if (!s.isStream()) return;
        std::shared_ptr<Buffer> b;
        try {
            b = s.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
            // Damaged data or a filter without a decoder: the content cannot be checked, so it
            // cannot be taken as it stands either.  The message names the file qpdf reads (shown
            // as the user's file for a working copy) and the stream, in our own words.
            QPDF* owner = s.getOwningQPDF();
            const std::string file = owner ? owner->getFilename() + ": " : std::string();
            throw HostError(E_BAD_PDF,
                            file + "the data of content stream " + std::to_string(s.getObjectID()) +
                                " cannot be decoded (damaged data or an unknown filter)");
        }
        if (data.size() + b->getSize() > qz::limits::kMaxDecodedStreamBytes)
            throw HostError(E_INVALIDARG, "content larger than the decoded-stream limit");
        data.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        data.push_back('\n'); // streams of a page break tokens between them
    };
    if (streams.isArray()) {
        for (int i = 0; i < streams.getArrayNItems(); ++i)
            add(streams.getArrayItem(i));
    } else
        add(streams);
    if (!data.empty()) data.pop_back();
    ParseData(std::move(data));
}

} // namespace qzk
