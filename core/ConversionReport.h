// The record of one conversion run: every finding a converter makes (a registered message
// identifier with numbered parameters, a severity, the kind of object and a location), its
// display text built when recorded, equal findings folded into one entry with several
// locations, and counters of fixes, warnings and errors that count findings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"

struct IQZW_Application;

// Severity of a finding.
enum ReportSeverity : int {
    kSeverityWarning = 0,
    kSeverityError = 1,
    kSeverityFix = 2,
};

// The kind of object a finding is about; the numbering of the converter levels.
enum ReportObjectKind : int {
    kObjectDocument = 0,
    kObjectPage = 1,
    kObjectResource = 2,
    kObjectElement = 3,
};

// One parameter of a message: a registered string identifier whose host text is shown, or
// (identifier 0) a literal text.
struct ReportParam {
    std::int32_t stringId = 0;
    std::u16string text;
    friend bool operator==(const ReportParam&, const ReportParam&) = default;
};

// Parameters by number (1 fills "%1"), ascending.
class ReportParams : public std::map<std::int32_t, ReportParam>
{
public:
    using std::map<std::int32_t, ReportParam>::map;
};

// Parameter n becomes {0, text} / {stringId, ""} / a copy of value (created when absent).
void SetReportParamText(ReportParams& params, int n, const std::u16string& text);
void SetReportParamId(ReportParams& params, int n, int stringId);
void SetReportParam(ReportParams& params, int n, const ReportParam& value);

struct ReportEntry {
    ReportParams parameters;
    std::int32_t severity = 0;   // ReportSeverity; other values are kept but counted nowhere
    std::int32_t objectKind = 0; // ReportObjectKind
    // Page numbers as the host's page objects give them, -1 for none; in recording order,
    // repeats kept.
    std::vector<std::int32_t> locations;
    std::u16string text; // display text built when the entry was created
};

class ConversionReport
{
public:
    using Entries = std::map<ATOM32, std::vector<ReportEntry>>;

    // application (may be null) is used only to look texts up; it is not referenced and must
    // outlive the report.
    explicit ConversionReport(IQZW_Application* application) noexcept;

    // Records one finding.  The text is built first (a failing parameter lookup raises
    // _com_error and leaves the report unchanged); then the finding merges into the first
    // entry under messageId with equal parameters, severity and object kind (location
    // appended), or becomes a new entry at the end of that identifier's list.
    void AddMessage(ATOM32 messageId, const ReportParams& parameters, ReportSeverity severity,
                    ReportObjectKind objectKind, const int& location);
    // The same for several locations; counts one finding per location (none for an empty
    // list, which still creates an entry when no equal one exists).
    void AddMessageAtLocations(ATOM32 messageId, const ReportParams& parameters,
                               ReportSeverity severity, ReportObjectKind objectKind,
                               const std::vector<int>& locations);
    void GetCounts(int* fixes, int* warnings, int* errors) const noexcept;
    // The display text of a message: templateText with the parameters filled in; parameters
    // given by identifier show the host's text of that identifier's name.
    std::u16string FormatMessageText(const std::u16string& templateText,
                                     const ReportParams& parameters) const;

    // Entries by message identifier, ascending; each list in first-recorded order.
    const Entries& GetEntries() const noexcept { return entries_; }
    IQZW_Application* GetApplication() const noexcept { return application_; }

private:
    void Record(ATOM32 messageId, const ReportParams& parameters, ReportSeverity severity,
                ReportObjectKind objectKind, const std::vector<int>& locations);

    IQZW_Application* application_;
    Entries entries_;
    std::int32_t fixes_ = 0;
    std::int32_t warnings_ = 0;
    std::int32_t errors_ = 0;
};

std::unique_ptr<ConversionReport> CreateConversionReport(IQZW_Application* application);
