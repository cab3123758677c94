// A text with numbered placeholders "%1", "%2", ... filled with parameter texts: message texts
// of the report, progress status texts and dialog captions.
//
// Placeholders: a run of k pairs of '%' shows k '%'; an odd run followed by decimal digits
// (at most 31 read) is a placeholder with that number ('%%%1' is '%' then parameter 1; '%12'
// is parameter 12).  An odd run without digits, or with digits of value 0, shows nothing.
// A template with no placeholder shows as written ('100%% done' stays so).  When every
// placeholder is empty or not set, the template shows as written ('%1').
//
// Calling order: construct with the text (or Clear, then SetTemplate), set parameters, GetText.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TemplatePart {
    std::int32_t start = 0;        // offset in characters into the template
    std::int32_t length = 0;       // characters
    std::int32_t placeholder = -1; // -1 for a literal part, else the placeholder number
};

class MessageTemplate
{
public:
    MessageTemplate();
    explicit MessageTemplate(const std::u16string& text);
    explicit MessageTemplate(const char16_t* text); // null counts as empty
    ~MessageTemplate();
    MessageTemplate(const MessageTemplate&) = default;
    MessageTemplate& operator=(const MessageTemplate&) = default;

    // Stores and parses text; parameters set before are discarded.
    void SetTemplate(const std::u16string& text);
    // Discards parameters and parts and empties template and expanded text.
    void Clear();
    // Parameter n (n >= 1; 0 and below are ignored) becomes a copy of text.
    void SetParam(int n, const std::u16string& text);
    // Parameter n becomes value printed with format (see FormatPrintfInteger) when format is
    // given and not empty, else value in the user's locale digits.
    void SetParamInt(int n, int value, const char16_t* format = nullptr);
    void SetParamUInt(int n, std::uint32_t value, const char16_t* format = nullptr);
    // Rebuilds the expanded text.  Raises _com_error(E_INVALIDARG) when it would pass
    // 2147483647 characters.
    void Expand();
    // The text to show: expands when out of date; the expanded text when it is not empty,
    // else the template unchanged.
    const std::u16string& GetText();

    const std::u16string& Template() const noexcept { return template_; }
    const std::vector<TemplatePart>& Parts() const noexcept { return parts_; }

private:
    static constexpr std::uint32_t kNoPlaceholder = 1u; // bit 0
    static constexpr std::uint32_t kOutOfDate = 2u;     // bit 1

    void Parse();
    void ResetParts();
    // The string of parameter n, created (empty) on demand; null for n below 0.
    std::u16string* GetParamSlot(int n);

    std::u16string template_;
    std::u16string expanded_;
    // Parameters by placeholder number; a number without an entry is "not set".  Kept sparse
    // so that a large placeholder number costs one entry, not an array of that size.
    std::map<int, std::u16string> parameters_;
    std::vector<TemplatePart> parts_;
    std::uint32_t flags_ = kNoPlaceholder | kOutOfDate;
};
