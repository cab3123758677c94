// The stand-in host's application object and the controls only the stand-in has (for the
// command line and the tests): the run mode, the active document, the registered export
// converters, the message log and the temporary folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/IQZW.h"
#include "standalone/app/AuxLibrary.h"

namespace qzhost
{

class HostApplication : public IQZW_Application
{
public:
    // The value GetRunMode answers (0 until set).
    virtual void SetRunMode(LONG mode) = 0;
    // The document of the main view's active document view; null leaves no active view.  The
    // view's optional-content context is made afresh for each document set.
    virtual void SetActiveDocument(IQZK_Document* document) = 0;

    // The log the "AUX" extension gives out.
    virtual HostMessageLog* MessageLog() = 0;

    // Export converters in registration order, and the one whose GetId is id (null if none).
    virtual std::vector<ComPtr<IQZW_ExportConverter>> ExportConverters() = 0;
    virtual ComPtr<IQZW_ExportConverter> FindExportConverter(std::u16string_view id) = 0;
    virtual std::size_t OperationsCreatorCount() = 0;
    // Drops every registered converter and creator.  Call it before a plug-in module is
    // unloaded: those objects' code lives in the module.
    virtual void ReleaseRegistrations() = 0;

    // The private temporary folder GetFolderPath(QZW_FOLDER_TEMP) gives, made on first use
    // (mode 0700) and removed with everything in it when the application is destroyed.
    virtual std::string TempFolder() = 0;

    // What the last callback run by RunThreadSafeCallback returned (S_OK before any).
    virtual HRESULT LastCallbackResult() = 0;

    // Makes GetExtension answer none for the three-letter name (withheld true) or offer it
    // again (false): a host without that extension, for set-up tests.
    virtual void WithholdExtension(std::u16string_view name, bool withheld) = 0;

protected:
    ~HostApplication() = default;
};

ComPtr<HostApplication> CreateApplication();

} // namespace qzhost
