#include "core/MessageTemplate.h"

#include <climits>

#include "core/UserNumberFormat.h"
#include "platform/com.h"

MessageTemplate::MessageTemplate() = default;

MessageTemplate::MessageTemplate(const std::u16string& text) : template_(text)
{
    Parse();
}

MessageTemplate::MessageTemplate(const char16_t* text) : template_(text ? text : u"")
{
    Parse();
}

MessageTemplate::~MessageTemplate() = default;

void MessageTemplate::SetTemplate(const std::u16string& text)
{
    flags_ |= kNoPlaceholder | kOutOfDate;
    template_ = text;
    // Deliberate: the previous expansion is dropped too.  Kept, it would be shown for a new
    // template without placeholders, which never expands.
    expanded_.clear();
    Parse();
}

void MessageTemplate::Clear()
{
    parameters_.clear();
    parts_.clear();
    template_.clear();
    expanded_.clear();
    flags_ = kNoPlaceholder | kOutOfDate;
}

void MessageTemplate::ResetParts()
{
    parameters_.clear();
    parts_.clear();
    flags_ |= kOutOfDate;
}

std::u16string* MessageTemplate::GetParamSlot(int n)
{
    if (n < 0) return nullptr;
    return &parameters_[n];
}

void MessageTemplate::Parse()
{
    ResetParts();
    // Offsets are 32-bit; a longer template is refused rather than misread.
    if (template_.size() > std::size_t(INT32_MAX)) _com_issue_error(E_INVALIDARG);
    const std::size_t size = template_.size();
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t stepStart = pos;
        std::size_t l = 0;
        while (pos + l < size && template_[pos + l] != u'%')
            ++l;
        std::size_t p = 0;
        while (pos + l + p < size && template_[pos + l + p] == u'%')
            ++p;
        const std::size_t contribution = l + p / 2;
        // Each step starts a literal part of its own: a part stays open only while no '%' run
        // has ended it, which within one step is always the case.
        if (contribution > 0)
            parts_.push_back({std::int32_t(stepStart), std::int32_t(contribution), -1});
        pos += l + p;
        if (p % 2 == 1) {
            std::int64_t value = 0;
            int digits = 0;
            while (pos < size && digits < 31 && template_[pos] >= u'0' && template_[pos] <= u'9') {
                value = value * 10 + (template_[pos] - u'0');
                if (value > INT32_MAX) value = INT32_MAX; // saturates; later digits keep it
                ++digits;
                ++pos;
            }
            if (digits > 0 && value != 0) {
                parts_.push_back({0, 0, std::int32_t(value)});
                flags_ &= ~kNoPlaceholder;
            }
        }
    }
}

void MessageTemplate::SetParam(int n, const std::u16string& text)
{
    if (n <= 0) return;
    *GetParamSlot(n) = text;
    flags_ |= kOutOfDate;
}

void MessageTemplate::SetParamInt(int n, int value, const char16_t* format)
{
    if (n <= 0) return;
    std::u16string text;
    if (format && *format)
        text = FormatPrintfInteger(format, value);
    else
        FormatLocaleInt(value, text);
    *GetParamSlot(n) = std::move(text);
    flags_ |= kOutOfDate;
}

void MessageTemplate::SetParamUInt(int n, std::uint32_t value, const char16_t* format)
{
    if (n <= 0) return;
    std::u16string text;
    if (format && *format)
        text = FormatPrintfInteger(format, value);
    else
        FormatLocaleUInt(value, text);
    *GetParamSlot(n) = std::move(text);
    flags_ |= kOutOfDate;
}

void MessageTemplate::Expand()
{
    if (flags_ & kNoPlaceholder) {
        flags_ &= ~kOutOfDate;
        return;
    }
    std::u16string out;
    auto append = [&out](std::u16string_view piece) {
        if (piece.size() > std::size_t(INT32_MAX) - out.size())
            _com_issue_error(E_INVALIDARG, u"expanded message text too long");
        out.append(piece);
    };
    const std::u16string_view tmpl(template_);
    for (const TemplatePart& part : parts_) {
        if (part.placeholder >= 0) {
            auto it = parameters_.find(part.placeholder);
            if (it != parameters_.end()) append(it->second);
        } else if (part.length > 0 && std::size_t(part.start) < tmpl.size()) {
            append(tmpl.substr(std::size_t(part.start), std::size_t(part.length)));
        }
    }
    // Only a complete expansion replaces the text; after a failure it stays out of date.
    expanded_ = std::move(out);
    flags_ &= ~kOutOfDate;
}

const std::u16string& MessageTemplate::GetText()
{
    if (flags_ & kOutOfDate) Expand();
    return expanded_.empty() ? template_ : expanded_;
}
