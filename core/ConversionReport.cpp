/*
 * Builds the display text of each finding through the host application, then files the finding
 * under its message identifier and adds to the severity counters. AddMessage and
 * AddMessageAtLocations both end in Record, which calls FormatMessageText before it touches the
 * entries. Lookups of parameters can throw, so that order keeps the entries and counters in step
 * with each other.
 */
#include "core/ConversionReport.h"

#include <climits>

#include "core/MessageTemplate.h"
#include "host/IQZW.h"
#include "platform/bstr.h"

void SetReportParamText(ReportParams& params, int n, const std::u16string& text)
{
    params[n] = ReportParam{0, text};
}

void SetReportParamId(ReportParams& params, int n, int stringId)
{
    params[n] = ReportParam{stringId, {}};
}

void SetReportParam(ReportParams& params, int n, const ReportParam& value)
{
    params[n] = value;
}

ConversionReport::ConversionReport(IQZW_Application* application) noexcept
    : application_(application)
{
}

std::unique_ptr<ConversionReport> CreateConversionReport(IQZW_Application* application)
{
    return std::make_unique<ConversionReport>(application);
}

std::u16string ConversionReport::FormatMessageText(const std::u16string& templateText,
                                                   const ReportParams& parameters) const
{
    MessageTemplate t(templateText);
    for (const auto& [n, param] : parameters) {
        // Without an application, a parameter given by identifier falls to the other branch and
        // shows its own text, which SetReportParamId left empty.
        if (param.stringId != 0 && application_) {
            Bstr name;
            CheckHr(application_->IDToStr(ATOM32(param.stringId), name.put()));
            // An identifier without a name has no text to look up.
            std::u16string text;
            if (!name.empty()) {
                Bstr value;
                CheckHr(application_->GetStringByName(name.get(), value.put()));
                text = value.str();
            }
            t.SetParam(n, text);
        } else {
            t.SetParam(n, param.text);
        }
    }
    return t.GetText();
}

void ConversionReport::AddMessage(ATOM32 messageId, const ReportParams& parameters,
                                  ReportSeverity severity, ReportObjectKind objectKind,
                                  const int& location)
{
    // A single location becomes a list of one, so that merging and counting exist only in Record.
    Record(messageId, parameters, severity, objectKind, std::vector<int>{location});
}

void ConversionReport::AddMessageAtLocations(ATOM32 messageId, const ReportParams& parameters,
                                             ReportSeverity severity, ReportObjectKind objectKind,
                                             const std::vector<int>& locations)
{
    Record(messageId, parameters, severity, objectKind, locations);
}

void ConversionReport::Record(ATOM32 messageId, const ReportParams& parameters,
                              ReportSeverity severity, ReportObjectKind objectKind,
                              const std::vector<int>& locations)
{
    // The text is built even when the finding then merges into an existing entry. In that case it
    // is dropped and the entry keeps its first text.
    std::u16string text;
    if (application_) {
        // The message text's result code is not examined: no text is an empty text.
        Bstr raw;
        application_->GetString(messageId, raw.put());
        text = FormatMessageText(raw.str(), parameters);
    }

    // Stored before counting, so that a failed allocation leaves the counters as they were
    // (and no empty list behind).
    auto it = entries_.find(messageId);
    // The pointer goes into the vector of this identifier. It stays valid because that vector
    // grows only in the branch where no match was found.
    ReportEntry* match = nullptr;
    if (it != entries_.end()) {
        for (ReportEntry& e : it->second) {
            // Parameters are compared by number, identifier and literal text, not by what they
            // display. A literal and an identifier that show the same words therefore make two
            // entries.
            if (e.parameters == parameters && e.severity == severity &&
                e.objectKind == objectKind) {
                match = &e;
                break;
            }
        }
    }
    if (match) {
        match->locations.insert(match->locations.end(), locations.begin(), locations.end());
    } else {
        ReportEntry e;
        e.parameters = parameters;
        e.severity = severity;
        e.objectKind = objectKind;
        e.locations.assign(locations.begin(), locations.end());
        e.text = std::move(text);
        if (it != entries_.end())
            it->second.push_back(std::move(e));
        else
            entries_.emplace(messageId, std::vector<ReportEntry>{std::move(e)});
    }

    // A severity outside these three gives no counter, so its entry is stored but adds to no
    // total.
    std::int32_t* counter = severity == kSeverityWarning ? &warnings_
                            : severity == kSeverityError ? &errors_
                            : severity == kSeverityFix   ? &fixes_
                                                         : nullptr;
    if (counter) {
        // Saturates rather than wrapping into a negative count.
        std::size_t add = locations.size();
        // The counter never goes below zero, so the room fits the cast back to 32 bits. With the
        // counter at INT32_MAX - 1 and three locations, room is 1 and only 1 is added.
        std::size_t room = std::size_t(INT32_MAX - *counter);
        *counter += std::int32_t(add < room ? add : room);
    }
}

void ConversionReport::GetCounts(int* fixes, int* warnings, int* errors) const noexcept
{
    if (fixes) *fixes = fixes_;
    if (warnings) *warnings = warnings_;
    if (errors) *errors = errors_;
}
