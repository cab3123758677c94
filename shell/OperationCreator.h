// The operations creator and the two operations "op.document.convertToPDFA" and
// "op.document.convertToPDFX".  An operation has a parameter dictionary of "Input", "Output"
// and "Options"; executing it converts the first input document through the matching export
// converter into a temporary file, opens that file as a new document and stores it as item 0 of
// "Output".
#pragma once

#include "host/IAUX.h"
#include "host/IQZW.h"
#include "platform/coclass.h"

class PDFA_Plugin;
class ExportConverterBase;

class OperationCreator final : public cCoClassUnknownT<OperationCreator, IQZW_OperationsCreator>
{
public:
    // The plug-in is not referenced: it holds the creator and outlives it.
    explicit OperationCreator(PDFA_Plugin* plugin) noexcept : plugin_(plugin) {}

    // hostObject must be the plug-in's application (the same IUnknown identity); id the
    // registered identifier of one of the two operation names.  E_POINTER for no out pointer,
    // E_INVALIDARG for no host object, another application or another identifier, E_FAIL
    // without a plug-in or application, E_OUTOFMEMORY when the operation cannot be made.
    HRESULT CreateOperation(IUnknown* hostObject, LONG id, IOperation** operation) override;

private:
    PDFA_Plugin* plugin_;
};

// The kind of a conversion operation.
struct OperationKind {
    bool pdfx;
    const char16_t* templateRoot; // "OperationRoot" / "PDFXOpRoot"
    const char* tempPrefix;       // "pfa" / "pfx"
    HRESULT nullIdResult;         // GetId with no out pointer
};
inline constexpr OperationKind kPdfaOperation{false, u"OperationRoot", "pfa", E_NOTIMPL};
inline constexpr OperationKind kPdfxOperation{true, u"PDFXOpRoot", "pfx", E_INVALIDARG};

class ConversionOperation : public cCoClassUnknownT<ConversionOperation, IOperation>
{
public:
    // Takes a reference on the plug-in's converter of the kind.
    ConversionOperation(PDFA_Plugin* plugin, LONG id, const OperationKind& kind);
    ~ConversionOperation() override;

    void* FindExtraInterface(REFIID riid) noexcept;

    // ---- IDispatch: this module carries no type library, so there is nothing to describe.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, DWORD, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, DWORD, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, REFIID, DWORD, std::uint16_t, void*, VARIANT*, void*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // ---- IOperation
    HRESULT GetId(LONG* id) override;
    // The parameter dictionary, built on first use: the template root of the kind, whose
    // "Options" carry the converter's defaults with "ShowReport" 0.  E_FAIL when it cannot be
    // built.
    HRESULT GetParams(IAUX_Cab** params) override;
    HRESULT GetFlags(LONG* flags) override;
    // Converts item 0 of "Input" with the converter's defaults merged with "Options" into a
    // temporary file in the host's temporary folder, and stores the opened result as item 0 of
    // "Output".  On failure the file is deleted and "ErrorMessage" is copied into "Options".
    HRESULT Execute(LONG flags) override;
    // The options dialog over "Options" (through the converter's EditOptions).
    HRESULT EditOptions(HWND parent, LONG flags) override;
    HRESULT Reserved13() override { return E_NOTIMPL; }

private:
    HRESULT ExecuteImpl(LONG flags);

    PDFA_Plugin* plugin_;
    ComPtr<ExportConverterBase> converter_;
    ComPtr<IAUX_Cab> params_;
    LONG id_;
    const OperationKind& kind_;
};

class CPDFA_Operation final : public ConversionOperation
{
public:
    CPDFA_Operation(PDFA_Plugin* plugin, LONG id) : ConversionOperation(plugin, id, kPdfaOperation)
    {
    }
};

class CPDFX_Operation final : public ConversionOperation
{
public:
    CPDFX_Operation(PDFA_Plugin* plugin, LONG id) : ConversionOperation(plugin, id, kPdfxOperation)
    {
    }
};
