// The converter base: one conversion step on one kind of PDF object (level 0 document, 1 page,
// 2 resource, 3 graphics element), answering success (true) or failure (false).
//
// Convert receives a host interface pointer and queries the interface of its level
// (IQZK_Document, IQZK_Page, IQZK_Element); an object without that interface makes Convert
// answer false without any change.  Failing host calls raise _com_error; the framework catches
// nothing, so such an error leaves the list that runs the converter and reaches the driver.
#pragma once

#include <cstdint>

#include "core/ConversionReport.h"
#include "host/IQZK.h"
#include "platform/com.h"

class CConfig;
class LeveledConverter;

// Converter levels (CBaseConverter::GetLevel).
enum ConverterLevel : int {
    kLevelDocument = 0,
    kLevelPage = 1,
    kLevelResource = 2,
    kLevelElement = 3,
};

// Colour-space families of IQZK_Document::GetStdColorSpace.
enum ColorSpaceFamily : int {
    kColorFamilyDeviceRGB = 0,
    kColorFamilyDeviceCMYK = 1,
    kColorFamilyDeviceGray = 2,
};

class CBaseConverter
{
public:
    // The context is shared by every converter of a tree and outlives it (not owned).
    CBaseConverter(CConfig* context, int id) noexcept;
    CBaseConverter(const CBaseConverter&) = delete;
    CBaseConverter& operator=(const CBaseConverter&) = delete;

    // The step's work on the object of its level.  Base: false.
    virtual bool Convert(IUnknown* object);
    // Called once when the converter is attached to a tree (after its parent is set), or by the
    // run for a root.  Base: nothing.
    virtual void Init();
    virtual ~CBaseConverter();
    virtual int GetLevel() const = 0;
    // Document-wide work after every page was converted.  Base: true.
    virtual bool Finish();
    // True makes the list that runs this converter stop after it.  Base: false.
    virtual bool StopsChain() const;
    // The identifier given at construction.
    int GetId() const noexcept { return id_; }
    // The document being converted, as a new reference; empty when neither this converter nor
    // its parent chain knows one.  Base: the cached document, or the parent's answer, which is
    // cached (so the first successful answer holds for the converter's life).
    virtual ComPtr<IQZK_Document> GetDocument();
    // The host colour-space family of the run's output colour model: gray 2, RGB 0, CMYK 1,
    // -1 while no output intent has set it (or without a context).
    int GetOutputColorFamily() const noexcept;
    // Called by the content walk after every element of a page or form content was converted,
    // with that page or form.  Base: true.
    virtual bool OnContentEnd(IUnknown* contentOwner);
    // Called on element converters when the element just removed was the last of its content.
    // Base: true.
    virtual bool OnLastElementRemoved();
    // The converter's own finding about the object it works on.  Base: records nothing.
    virtual void Report(IUnknown* object, ReportSeverity severity);
    // Records messageId (a registered string identifier) in the context's report, with no
    // parameters and location -1; nothing when the context has no report.
    void ReportMessage(ATOM32 messageId, ReportSeverity severity, ReportObjectKind objectKind);
    void ReportMessageWithParams(ATOM32 messageId, const ReportParams& params,
                                 ReportSeverity severity, ReportObjectKind objectKind);

    LeveledConverter* GetParent() const noexcept { return parent_; }
    CConfig* GetContext() const noexcept { return context_; }

private:
    friend class LeveledConverter; // sets the parent when it attaches a converter

    ComPtr<IQZK_Document> document_;
    int id_;
    CConfig* context_;
    LeveledConverter* parent_ = nullptr;
};
