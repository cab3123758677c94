// Free functions that converters of every subsystem and both export runs share: rectangle
// arrays and boxes inherited through "Parent"; Form XObjects (an empty one over a box, one that
// paints an image); the layer visibility of the editor's view for a run; the XFA test; the
// document's file name; the description of an ICC profile stream; the save-flag test; and
// reopening a saved file through the host's open-document operation.
//
// The functions keep no state.  A host object a function creates is handed out with one
// reference (a ComPtr); host objects passed in stay the caller's.  Failing host calls raise
// _com_error unless a function says otherwise.  PDF names go by their registered atoms
// (core/PdfNameAtomTable.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/PDFRect.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "platform/bstr.h"

class CConfig;

// Reads a four-item array (items as reals, default 0, types not tested) into *out; false and
// *out unchanged for anything else.  No normalisation.
bool ReadRectArray(IQZS_Object* array, PDFRect* out);

// Stores r, normalised, as a new array of four reals under key of dict.  False, doing nothing,
// when dict, doc, context or its structure library is missing.
bool SetRectArray(IQZS_Object* dict, IQZS_Document* doc, CConfig* context, ATOM32 key,
                  const PDFRect& r);

// The value of a box key of a page, page-tree node or form dictionary: the dictionary's own
// value when it is an array of four numbers (any other array: none, nothing inherited); when the
// key is missing or not an array, "MediaBox", "CropBox" and "BBox" are inherited through
// "Parent" (the first ancestor value found, unchanged); other keys give none.  A "Parent" chain
// that comes back to a dictionary already visited ends the walk with none.
ComPtr<IQZS_Object> GetPageBox(IQZS_Object* dict, ATOM32 key);

// An empty Form XObject with "BBox" [0 0 x1-x0 y1-y0] (not normalised) and empty "Resources";
// none when doc or library is missing.  The caller writes the content.
ComPtr<IQZK_FormXObject> CreateFormXObject(IQZK_Document* doc, IQZS_Library* library,
                                           const PDFRect& box);

// A Form XObject whose content paints image over its whole "BBox" [0 0 w h] (without an image:
// an empty appearance of that size).  None when doc or context is missing, or when the image has
// no stream object.  Raises _com_error(E_POINTER) when the context lacks the structure or the
// auxiliary library.
ComPtr<IQZK_FormXObject> CreateImageForm(IQZK_Document* doc, CConfig* context, const PDFRect& box,
                                         IQZK_Image* image);

// The layer step of a run (option "SaveLayersFromDocView", default true): *ocContext is cleared,
// then, unless the option is false (S_FALSE), SaveViewLayerStates runs and its result is
// returned.  E_INVALIDARG for a missing application, library, source or copy.
HRESULT SaveViewLayerStatesIfEnabled(IQZW_Application* app, IQZK_Library* library,
                                     IQZK_Document* source, IQZK_Document* copy, IAUX_Cab* options,
                                     IQZK_OCContext** ocContext);
// Copies the visibility of the source's optional-content groups as the editor's view shows them
// into a new context for the copy, matching groups by their position in the two "OCGs" arrays.
// S_FALSE when nothing could be read from the view; S_OK once states were read (the context
// stays empty when the copy's "OCGs" differ in count).  Holds the source's exclusive document
// lock meanwhile.  A view without an active document view or layer context raises E_POINTER.
HRESULT SaveViewLayerStates(IQZW_Application* app, IQZK_Library* library, IQZK_Document* source,
                            IQZK_Document* copy, IQZK_OCContext** ocContext);

// True when the document has a form whose type is XFA (form type above 1).
bool HasXfaForms(IQZK_Document* doc);

// name receives the document's file name without folders, extension kept (its path, else its
// title); without file information name is left as it was.  Returns name's text, null when
// empty.  Raises E_POINTER for a missing document.
BSTR GetDocumentFileTitle(IQZK_Document* doc, Bstr& name);

// *text receives the single-byte description ("desc" tag from byte 12 on, to its first zero
// byte, read in the ANSI code page) of an ICC profile stream.  E_INVALIDARG for a missing
// stream, library or text, or an object that is not a stream; E_FAIL when the data cannot be
// read, is no ICC profile, or its "desc" tag is 12 bytes or shorter.
HRESULT GetIccProfileDescription(IQZS_Object* profile, IAUX_Library* aux, std::u16string* text);

// True when any of the save-flag bits 0x01, 0x02, 0x10 is set: the first save must be a full
// rewrite.
bool TestSaveFlags(int flags);

// The named child of a parameter node; none when node or name is missing or there is no such
// child.
ComPtr<IAUX_CabNode> GetParamChild(IAUX_CabNode* node, const char16_t* name);

// Opens the file at path as a core document, through the host's "op.openDoc" operation when the
// host offers it, else directly.  None for an empty path or a missing context.  progress,
// securityHandler and securityData may be missing.  With `authorize`, a "Standard" security
// handler and the modify right granted, the document is authorised (a failure there is ignored).
ComPtr<IQZK_Document> OpenDocumentFromFile(CConfig* context, const char16_t* path,
                                           IProgressMon* progress, IUnknown* securityHandler,
                                           IUnknown* securityData, bool authorize);

// A number as PDF content-stream syntax: fixed point, at most six decimals, trailing zeros and
// a trailing point dropped, never an exponent ("612", "595.28", "1234567", "0.000001").
// NaN and infinities, which PDF cannot write, give "0".
std::string FormatPdfNumber(double value);
