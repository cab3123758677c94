// The plug-in object: what the host initialises with its application, sets up, asks to
// register its objects and shuts down; and the record of host services that the export
// converters, the operations, the dialogs and the context loader read.  Also the module's
// exported entry, its identity and version, and the helpers that copy module resources into
// host memory or a stream.
#pragma once

#include <string>

#include "host/IAFS.h"
#include "host/IAUX.h"
#include "host/IQZJ.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "host/IUIX.h"
#include "platform/coclass.h"
#include "platform/stream.h"

class Converter;
class PDFXConverter;
class OperationCreator;

// The plug-in's identity.
inline constexpr GUID kPluginId = qz::ParseGuid("6F9E6398-4FCF-42FD-BAF3-51FE866B6E2C");
inline constexpr std::u16string_view kPluginName = u"Lindqvar";
inline constexpr std::u16string_view kPluginDescription =
    u"This plugin is for making PDF documents compliant to PDF/A standard for long-term "
    u"archiving and preservation needs.";
inline constexpr std::u16string_view kPluginLegalNotice =
    u"Copyright (c) Lindqvar PDF/A conversion module contributors";
inline constexpr std::u16string_view kPluginLongLegalNotice =
    u"Copyright (c) Lindqvar PDF/A conversion module contributors\n"
    u"All rights reserved.";
inline constexpr std::u16string_view kPluginVendor = u"Lindqvar project";

class PDFA_Plugin final : public cCoClassUnknownT<PDFA_Plugin, IQZW_Plugin>
{
public:
    PDFA_Plugin() noexcept = default;
    // Releases what is still held: the operations creator, the PDF/X and PDF/A converters,
    // then "AFS", "AUX", "UIX", "QZS", "QZJ", "QZK" and the application (member order below,
    // destroyed in reverse).
    ~PDFA_Plugin() override;

    // ---- IQZW_Plugin
    HRESULT GetId(GUID* id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT GetLegalNotice(BSTR* text) override;
    HRESULT GetVersion(LONG* version) override;
    HRESULT GetReserved1(LONG* value) override;
    HRESULT GetDescription(BSTR* text) override;
    HRESULT GetLongLegalNotice(BSTR* text) override;
    HRESULT GetVendor(BSTR* text) override;
    HRESULT GetReserved2(LONG* value) override;
    // Keeps the application (E_INVALIDARG for none), releasing one kept before.
    HRESULT Init(IQZW_Application* application) override;
    HRESULT Reserved14() override { return E_NOTIMPL; }
    // Obtains the six extensions in the order UIX, AFS, AUX, QZK, QZS, QZJ (an extension the
    // host lacks leaves its member as it was); E_FAIL when any but AFS is missing.  Then hands
    // the module's string table to the host, registers the PDF-name atoms and the string
    // identifiers, and resolves the host's operation identifiers.  E_UNEXPECTED before Init;
    // a failing host call gives its HRESULT.
    HRESULT Setup() override;
    // Creates and registers the PDF/A and PDF/X export converters and the operations creator;
    // a second call registers nothing.  Always S_OK.
    HRESULT RegisterObjects() override;
    // Unregisters the operations creator and releases the application, "UIX" and "AUX".
    HRESULT Shutdown() override;
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT Reserved20() override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT Reserved22() override { return E_NOTIMPL; }

    // ---- the record of host services (in destruction order, reversed)
    ComPtr<IQZW_Application> app;
    ComPtr<IQZK_Library> qzk;
    ComPtr<IQZJ_Library> qzj;
    ComPtr<IQZS_Library> qzs;
    ComPtr<IUIX_Library> uix;
    ComPtr<IAUX_Library> aux;
    ComPtr<IAFS_Library> afs;
    ComPtr<Converter> pdfaConverter;
    ComPtr<PDFXConverter> pdfxConverter;
    ComPtr<OperationCreator> operationCreator;
};

// The identifiers of the host operations "op.openDoc" and "op.document.modify", asked for once
// per process (later calls do nothing); 0 until then.
void ResolveOperationIds(IQZW_Application* application);
ATOM32 OpenDocOperationId() noexcept;
ATOM32 ModifyDocOperationId() noexcept;

// Copies module resource (id, type) into a new host memory block in *block (dropping a block it
// held).  False without an AUX extension, a resource or a block.
bool LoadResourceToMemBlock(IAUX_Library* aux, int id, std::u16string_view type,
                            ComPtr<IMemBlock>* block);
// Copies module resource (id, type) into a memory stream in *stream (dropping a stream it
// held).  False when the resource is missing or the stream cannot be made.
bool LoadResourceToStream(int id, std::u16string_view type, ComPtr<IStream>* stream);

// The path of the loaded module (the shared library holding this code), canonicalised where
// possible; false and empty when it cannot be told.
bool GetModuleFilePath(std::string* path);
// The module's file version text cut to its leading digits and at most two dots ("5.5.312"
// from "5.5.312.0"); empty when there is none.
std::string GetModuleVersionString();
// The module's version packed into an int (PackModuleVersion of GetModuleVersionString).
LONG GetModuleVersion();
// The packing of a version text: up to four numbers a.b.c.d read in decimal (a dot or the end
// stores a number, any other character ends the reading without storing the one in progress);
// 0 when a is 0, else (a & 0xFFFF) << 16 | (b & 0xFF) << 8 | (c & 0xFF).
LONG PackModuleVersion(std::string_view text);
// The cut of GetModuleVersionString applied to a FileVersion text.
std::string VersionPrefix(std::string_view fileVersion);

// The exported entry: a new plug-in object whose IQZW_Plugin goes to *plugin with one reference
// for the caller.  E_POINTER for a null out pointer, E_OUTOFMEMORY when no object can be made.
extern "C" __attribute__((visibility("default"))) HRESULT
QZKN_GetPlugin(void* reserved1, void* reserved2, IQZW_Plugin** plugin);
