// Application family: the host's application object and its views, and the interfaces the
// plug-in implements for the host (plug-in object, export converters, operations creator,
// operations, thread-safe callback).  Declarations only.
// Texts passed in are NUL-terminated UTF-16 (a BSTR will do); texts passed out are new BSTRs
// the caller frees; objects passed out carry one reference for the caller.
#pragma once

#include "host/fwd.h"

// IQZW_Application::GetRunMode: the mode is in the low four bits; bits 0 and 1 also mark the
// runs that show no report.
enum QZW_RunMode : LONG {
    QZW_RUNMODE_MASK = 0xF,
    QZW_RUNMODE_NO_REPORT_BITS = 0x3,
    QZW_RUNMODE_FILES = 3, // a run over files: it writes at the target's own path
};

// Folder kinds of IQZW_Application::GetFolderPath.
inline constexpr LONG QZW_FOLDER_TEMP = 11; // a folder for an operation's temporary files

// ---------------------------------------------------------------- host side
// An object that names a file: export targets and file-name objects answer it.
struct IQZW_FileSource : IUnknown {
    virtual HRESULT GetPath(BSTR* path) = 0;
};
QZ_DECLARE_IID(IQZW_FileSource, "948766EE-8CA3-4237-A773-408F628E54D0");

struct IQZW_DocView : IUnknown {
    // The layer visibility the view shows.
    virtual HRESULT GetOCContext(IQZK_OCContext** context) = 0;
};
QZ_DECLARE_IID(IQZW_DocView, "7CD7A803-6DF4-4C62-8D15-616E5332F74D");

struct IQZW_MainView : IUnknown {
    virtual HRESULT GetActiveDocView(IQZW_DocView** view) = 0; // *view may be null
};
QZ_DECLARE_IID(IQZW_MainView, "A67C7C78-2180-456B-88FB-C41758D72AE0");

struct IQZW_Application : IUnknown {
    // The extension object for a three-letter name ("UIX", "AFS", "AUX", "QZK", "QZS", "QZJ").
    // An extension the host lacks gives S_FALSE and a null object.
    virtual HRESULT GetExtension(LPCOLESTR name, IUnknown** extension) = 0;
    // Loads a module's XML string table ("Localization" root); its texts are then reachable as
    // "<namespace>.<id>".
    virtual HRESULT LoadStrings(IStream* table) = 0;
    // Registers a string name (length in characters, -1 up to the terminator) and gives its id;
    // the same name always gives the same id, never 0.
    virtual HRESULT StrToID(LPCOLESTR name, LONG length, ATOM32* id) = 0;
    virtual HRESULT IDToStr(ATOM32 id, BSTR* name) = 0; // "" for an unknown id
    // Display text of a name; "$$$.<namespace>.<name>" references resolve the same way.
    // A name without a text gives S_FALSE and "".
    virtual HRESULT GetStringByName(LPCOLESTR name, BSTR* text) = 0;
    virtual HRESULT GetString(ATOM32 id, BSTR* text) = 0;
    virtual HRESULT GetRunMode(LONG* mode) = 0;
    // kind: QZW_FOLDER_TEMP; the two reserved arguments are -1.
    virtual HRESULT GetFolderPath(LONG kind, LONG reserved1, LONG reserved2, BSTR* path) = 0;
    // A host operation, or one of a registered operations creator, by registered string id.
    virtual HRESULT CreateOperation(ATOM32 id, IOperation** operation) = 0;
    virtual HRESULT RegisterExportConverter(IQZW_ExportConverter* converter) = 0;
    virtual HRESULT RegisterOperationsCreator(IQZW_OperationsCreator* creator) = 0;
    virtual HRESULT UnregisterOperationsCreator(IQZW_OperationsCreator* creator) = 0;
    // Runs the callback (on the host's UI thread) and returns after it has run.
    virtual HRESULT RunThreadSafeCallback(IQZW_ThreadSafeCallback* callback, LONG flags) = 0;
    virtual HRESULT GetMainView(IQZW_MainView** view) = 0; // *view may be null
};
QZ_DECLARE_IID(IQZW_Application, "C4EA062D-80C2-44A9-961B-7F5F5C0976D3");

// ---------------------------------------------------------------- plug-in side
// Slot order of these interfaces is fixed; reserved slots answer E_NOTIMPL.

struct IQZW_Plugin : IUnknown {
    virtual HRESULT GetId(GUID* id) = 0;
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT GetLegalNotice(BSTR* text) = 0;
    // Module file version a.b.c packed as (a & 0xFFFF) << 16 | (b & 0xFF) << 8 | (c & 0xFF).
    virtual HRESULT GetVersion(LONG* version) = 0;
    virtual HRESULT GetReserved1(LONG* value) = 0; // writes 0
    virtual HRESULT GetDescription(BSTR* text) = 0;
    virtual HRESULT GetLongLegalNotice(BSTR* text) = 0;
    virtual HRESULT GetVendor(BSTR* text) = 0;
    virtual HRESULT GetReserved2(LONG* value) = 0; // writes 0
    virtual HRESULT Init(IQZW_Application* application) = 0;
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Setup() = 0;
    virtual HRESULT RegisterObjects() = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT Reserved19() = 0;
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT Reserved21() = 0;
    virtual HRESULT Reserved22() = 0;
};
QZ_DECLARE_IID(IQZW_Plugin, "FC7AEF26-41C6-45BE-9792-DEEFA168500C");

// The module's one exported entry point, looked up by the host by the name "QZKN_GetPlugin".
// The two leading arguments are ignored; the caller owns one reference of *plugin.
using QZKN_GetPluginFn = HRESULT (*)(void* reserved1, void* reserved2, IQZW_Plugin** plugin);

// A file format the host can convert to or from (the description part).
struct IQZW_FormatConverter : IUnknown {
    virtual HRESULT GetFlags(LONG* flags) = 0;
    virtual HRESULT GetId(BSTR* id) = 0;
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT GetFileTypeDescription(BSTR* text) = 0;
    virtual HRESULT GetFileMask(BSTR* mask) = 0;
    virtual HRESULT GetTitle(BSTR* title) = 0;
    virtual HRESULT GetMimeType(BSTR* mimeType) = 0;
    virtual HRESULT Reserved11() = 0;
};
QZ_DECLARE_IID(IQZW_FormatConverter, "9C773E45-8077-4C56-9158-B17C8866A52A");

struct IQZW_ExportConverter : IQZW_FormatConverter {
    virtual HRESULT CreateDefaultOptions(IQZW_Application* application, IAUX_Cab** options) = 0;
    // S_OK when the user confirmed, S_FALSE otherwise; writes the choices into options.
    virtual HRESULT EditOptions(IQZW_Application* application, IAUX_Cab* options, HWND parent,
                                LONG reserved, LONG flags) = 0;
    virtual HRESULT Reserved14() = 0;
    // Converts source into target (an object from IAUX_Library::CreateFileObject).  x and y are
    // not read (callers pass 0).
    virtual HRESULT Convert(IQZW_Application* application, IQZK_Document* source, IUnknown* target,
                            LONG flags, IAUX_Cab* options, IProgressMon* progress, HWND parent,
                            LONG x, LONG y) = 0;
};
QZ_DECLARE_IID(IQZW_ExportConverter, "CB39EF52-46D5-4D53-85B8-37B8D097A817");

// Automation base of operations.  The host never calls these four; they are here so the slot
// layout of IOperation is the one the host expects.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, DWORD locale, void** typeInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, DWORD locale,
                                  LONG* dispIds) = 0;
    virtual HRESULT Invoke(LONG dispId, REFIID riid, DWORD locale, std::uint16_t flags,
                           void* params, VARIANT* result, void* exceptionInfo, UINT* argError) = 0;
};
QZ_DECLARE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");

// An operation with a parameter container of "Input", "Options" and "Output".
struct IOperation : IDispatch {
    virtual HRESULT GetId(LONG* id) = 0;
    virtual HRESULT GetParams(IAUX_Cab** params) = 0;
    virtual HRESULT GetFlags(LONG* flags) = 0;
    virtual HRESULT Execute(LONG flags) = 0;
    virtual HRESULT EditOptions(HWND parent, LONG flags) = 0; // S_OK / S_FALSE
    virtual HRESULT Reserved13() = 0;
};
QZ_DECLARE_IID(IOperation, "16814E8D-687C-4884-9068-EF7FAABB11E1");

struct IQZW_OperationsCreator : IUnknown {
    // hostObject is the application; id a registered string id.  E_INVALIDARG for an id the
    // creator does not make.
    virtual HRESULT CreateOperation(IUnknown* hostObject, LONG id, IOperation** operation) = 0;
};
QZ_DECLARE_IID(IQZW_OperationsCreator, "A9FB873B-B9FD-4108-ADA3-32CD1851C3A1");

// Work the host runs on its UI thread for the plug-in (the report dialog's modal loop).
struct IQZW_ThreadSafeCallback : IUnknown {
    virtual HRESULT RunModal() = 0;
};
QZ_DECLARE_IID(IQZW_ThreadSafeCallback, "2469173E-492A-4C14-A01E-57CDD5D2917F");
