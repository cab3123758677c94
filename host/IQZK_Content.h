// Core PDF library, content model: the elements of a page's, form's, pattern's or glyph
// procedure's content, their states, and the resources they name.
//
// Conventions of this family (the stand-in host documents its choices in standalone/content/):
//  - A matrix is six doubles a b c d e f in the order of a PDF matrix array (double[6]).
//  - A rectangle is four doubles x0 y0 x1 y1 in the order of a PDF rectangle array (double[4]).
//  - Resource identifiers (fonts, images, forms, patterns, shadings, soft masks, colour spaces)
//    come from one registry per document: stable for the document's life and unique across kinds.
//    0 means "none".
//  - Element types: 0 path, 1 text, 2 image XObject, 3 inline image, 4 form XObject, 5 shading,
//    8 marked-content begin, 9 marked-content end, 10 clip member (reached only through draw
//    states and clip elements, never listed in a content's element list).
//  - Colour-space types: 0 DeviceRGB, 1 DeviceCMYK, 2 DeviceGray, 3 CalRGB, 4 CalGray, 5 Lab,
//    6 ICCBased, 7 Separation, 8 DeviceN, 9 Indexed, 10 Pattern.
//  - Content access mode 2 (the only one callers use) gives an editable working copy.
#pragma once

#include <cstdint>

#include "host/fwd.h"

struct IQZK_TransferFunction;
struct IQZK_Shading;

// Element types of IQZK_Element::GetType, IQZK_ElementList::InsertCopy and InsertNew.
enum QZK_ElementType : LONG {
    QZK_ELEMENT_PATH = 0,
    QZK_ELEMENT_TEXT = 1,
    QZK_ELEMENT_IMAGE = 2, // an image XObject
    QZK_ELEMENT_INLINE_IMAGE = 3,
    QZK_ELEMENT_FORM = 4, // a form XObject
    QZK_ELEMENT_SHADING = 5,
    QZK_ELEMENT_MARK_BEGIN = 8, // marked-content begin
    QZK_ELEMENT_MARK_END = 9,   // marked-content end
    QZK_ELEMENT_CLIP_MEMBER = 10,
};

// Colour-space types of IQZK_ColorSpace::GetType; a pattern colour has the Pattern type.
enum QZK_ColorSpaceType : LONG {
    QZK_CS_DEVICE_RGB = 0,
    QZK_CS_DEVICE_CMYK = 1,
    QZK_CS_DEVICE_GRAY = 2,
    QZK_CS_CAL_RGB = 3,
    QZK_CS_CAL_GRAY = 4,
    QZK_CS_LAB = 5,
    QZK_CS_ICC_BASED = 6,
    QZK_CS_SEPARATION = 7,
    QZK_CS_DEVICE_N = 8,
    QZK_CS_INDEXED = 9,
    QZK_CS_PATTERN = 10,
};

// Content access modes of the GetContent and SetContent methods of pages, forms and patterns.
enum QZK_ContentAccess : LONG {
    QZK_CONTENT_WORKING_COPY = 2, // an editable working copy
};

// Pattern types of IQZK_Pattern::GetType.
enum QZK_PatternType : LONG {
    QZK_PATTERN_TILING = 1,
    QZK_PATTERN_SHADING = 2,
};

// Rendering intents of images and graphics states.
enum QZK_RenderingIntent : LONG {
    QZK_INTENT_PERCEPTUAL = 0,
    QZK_INTENT_RELATIVE_COLORIMETRIC = 1,
    QZK_INTENT_SATURATION = 2,
    QZK_INTENT_ABSOLUTE_COLORIMETRIC = 3,
};

// One content: an element list over a content stream (or the streams of a page) and its resources.
struct IQZK_Content : IUnknown {
    // The element list, one reference for the caller.
    virtual HRESULT GetItems(IQZK_ElementList** items) = 0;
    // The glyph geometry of a Type 3 glyph procedure: kind 0 (no d0/d1), 1 (d0) or 2 (d1), and
    // the glyph's advance wx, wy.  Other contents report kind 0 and zeros.
    virtual HRESULT GetGeometry(LONG* kind, double* wx, double* wy) = 0;
    // Writes the content into stream (an IQZS_Object stream) encoded through filters (none or an
    // empty list: unencoded).  fontDict, when given, is the Type 3 font that owns the glyph
    // procedure: resources the edits needed go into its /Resources.  flags: 0.
    virtual HRESULT WriteToStream(IQZS_Object* stream, IQZS_Object* fontDict, LONG flags,
                                  IQZS_FilterList* filters) = 0;
    // The bounding box of everything the content paints, in its own coordinates.
    virtual HRESULT GetBBox(double rect[4]) = 0;
};
QZ_DECLARE_IID(IQZK_Content, "37F1E009-17E5-4BF5-B435-870F706AEED2");

// The ordered elements of one content.  Indices count from 0.
struct IQZK_ElementList : IUnknown {
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetItem(LONG index, IQZK_Element** element) = 0;
    // A new element of type placed before (before true) or after the reference element; it takes
    // the reference element's graphics, draw, colour and text states.
    virtual HRESULT InsertCopy(IQZK_Element* reference, VARIANT_BOOL before, LONG type,
                               IQZK_Element** element) = 0;
    // A new element of type with the initial states, placed so that it gets the given index:
    // −1 places it FIRST, an index equal to the count appends it.
    virtual HRESULT InsertNew(LONG index, LONG type, IQZK_Element** element) = 0;
    // Removes count elements from index; fails (changing nothing) when the range is not inside
    // the list.
    virtual HRESULT RemoveItems(LONG index, LONG count) = 0;
};
QZ_DECLARE_IID(IQZK_ElementList, "B5882540-81C2-43EE-956B-ABDEB0533AC8");

struct IQZK_Element : IUnknown {
    virtual HRESULT GetType(LONG* type) = 0;
    // The element's matrix: the current transformation matrix when it paints (for text the text
    // rendering matrix without the font size, for an image or form the one that maps the unit
    // square or form space into the content).  A zero matrix paints nothing.
    virtual HRESULT GetMatrix(double matrix[6]) = 0;
    virtual HRESULT SetMatrix(const double matrix[6]) = 0;
    // The area the element paints, in the coordinates of the content that holds it.
    virtual HRESULT GetBBox(double rect[4]) = 0;
    virtual HRESULT GetDrawState(IQZK_DrawState** state) = 0;
    virtual HRESULT SetDrawState(IQZK_DrawState* state) = 0;
    virtual HRESULT GetGraphicsState(IQZK_GraphicsState** state) = 0;
    virtual HRESULT SetGraphicsState(IQZK_GraphicsState* state) = 0;
    virtual HRESULT GetColorState(IQZK_ColorState** state) = 0;
    virtual HRESULT SetColorState(IQZK_ColorState* state) = 0;
    // False for an element that paints nothing (clip members: always false; text in render mode 3).
    virtual HRESULT IsVisible(VARIANT_BOOL* visible) = 0;
    // Bit 0 stroke, bit 1 fill (paths; text: from the render mode).
    virtual HRESULT GetPaintFlags(LONG* flags) = 0;

    // Paths and clip members.  Operation codes: 0 moveto (2 coords), 1 lineto (2), 2 curveto (6),
    // 3 closepath (0), 4 rectangle (4: x y w h).
    virtual HRESULT GetPathSize(LONG* opCount, LONG* coordCount) = 0;
    virtual HRESULT GetPath(std::uint32_t* ops, double* coords) = 0;
    virtual HRESULT SetPath(LONG opCount, const std::uint32_t* ops, LONG coordCount,
                            const double* coords) = 0;
    // Clip members: the next clip element of the chain (paths first, then clip text), or none.
    virtual HRESULT GetNextClip(IQZK_Element** next) = 0;
    // Members of a clip element (the paths and clip text that make it), as a list.
    virtual HRESULT GetElements(IQZK_ElementList** members) = 0;

    // Text.
    virtual HRESULT GetTextState(IQZK_TextState** state) = 0;
    virtual HRESULT SetTextState(IQZK_TextState* state) = 0;
    // The shown text: a string object or a TJ array (a working object of the element).
    virtual HRESULT GetText(IQZS_Object** text) = 0;
    virtual HRESULT SetText(IQZS_Object* text, IQZK_TextState* state) = 0;
    // The character codes of the shown strings (one code per byte for simple fonts, two bytes
    // per code for Type 0 fonts).
    virtual HRESULT GetCharCount(LONG* count) = 0;
    virtual HRESULT GetCharCodes(std::uint16_t* codes) = 0;

    // Image XObjects, forms, shadings (identifiers of the document's registry).
    virtual HRESULT GetImageId(LONG* id) = 0;
    virtual HRESULT SetImageId(LONG id) = 0;
    virtual HRESULT GetFormId(LONG* id) = 0;
    virtual HRESULT SetFormId(LONG id) = 0;
    virtual HRESULT GetShadingId(LONG* id) = 0;
    virtual HRESULT SetShadingId(LONG id) = 0;

    // Inline images: the image as a stream object (dictionary with full key names, encoded
    // data), its decoder, and replacements of the dictionary or of the (unencoded) data.
    virtual HRESULT GetInlineImage(IQZS_Object** stream) = 0;
    // The inline image as an image of the document (over the stream GetInlineImage gives).
    virtual HRESULT GetImage(IQZK_Image** image) = 0;
    virtual HRESULT GetInlineDecoder(LONG mode, LONG level, IQZS_StreamDecoder** decoder) = 0;
    virtual HRESULT SetInlineImage(IQZS_Object* dict) = 0;
    virtual HRESULT SetInlineImageData(IMemBlock* data, LONG flags) = 0;

    // Marked content.  SetTag takes a PDF-name atom.  GetProperties(flags 0) gives a begin
    // element's own property dictionary; flags −1 gives, for any element, the property
    // dictionary of the innermost marked content that encloses it (or its own for a begin).
    virtual HRESULT SetTag(ATOM32 tag) = 0;
    virtual HRESULT GetTag(ATOM32* tag) = 0;
    virtual HRESULT GetProperties(LONG flags, IQZS_Object** properties) = 0;
    virtual HRESULT SetProperties(IQZS_Object* properties, LONG flags) = 0;
    // Succeeds (S_OK) only when a property dictionary applies to the element (its own or an
    // enclosing marked content's); gives that dictionary.
    virtual HRESULT QueryProperties(IQZS_Object** properties) = 0;
    // Succeeds only for an element inside or making marked content; gives the innermost
    // marked-content begin element.
    virtual HRESULT GetMarkedContent(IQZK_Element** begin) = 0;
    // The optional-content group or membership dictionary that governs the element, or none.
    virtual HRESULT GetOC(IQZS_Object** oc) = 0;
};
QZ_DECLARE_IID(IQZK_Element, "D415AAED-B5ED-47D3-987B-EDDE69E31434");

// Current transformation matrix, clipping and line parameters of an element.  State objects are
// values: an element hands out a copy, and changes take effect through the element's setter.
struct IQZK_DrawState : IUnknown {
    virtual HRESULT GetMatrix(double matrix[6]) = 0;
    virtual HRESULT SetMatrix(const double matrix[6]) = 0;
    // The first clip element of the clip chain in force, or none.
    virtual HRESULT GetClip(IQZK_Element** clip) = 0;
    // Only none (remove the clip) or a clip element obtained from GetClip of this content.
    virtual HRESULT SetClip(IQZK_Element* clip) = 0;
    virtual HRESULT GetLineWidth(double* width) = 0;
    virtual HRESULT SetLineWidth(double width) = 0;
    virtual HRESULT GetDashCount(LONG* count) = 0;
    virtual HRESULT GetDashArray(double* values) = 0;
    virtual HRESULT SetDashArray(const double* values, LONG count) = 0;
    virtual HRESULT GetDashPhase(double* phase) = 0;
    virtual HRESULT SetDashPhase(double phase) = 0;
};
QZ_DECLARE_IID(IQZK_DrawState, "AB4E8692-7FAA-40A9-9491-B95D2ADDEAF5");

// Graphics-state flags.
inline constexpr LONG QZK_GS_TRANSFER_SET = 0x4000; // a transfer function is in force

// The extended graphics state: blend mode, alpha, soft mask, transfer function, overprint.
struct IQZK_GraphicsState : IUnknown {
    // Blend modes: 0 Normal, 1 Multiply, 2 Screen, 3 Overlay, 4 Darken, 5 Lighten, 6 ColorDodge,
    // 7 ColorBurn, 8 HardLight, 9 SoftLight, 10 Difference, 11 Exclusion, 12 Hue, 13 Saturation,
    // 14 Color, 15 Luminosity.
    virtual HRESULT GetBlendMode(LONG* mode) = 0;
    virtual HRESULT SetBlendMode(LONG mode) = 0;
    virtual HRESULT GetFillAlpha(double* alpha) = 0;
    virtual HRESULT SetFillAlpha(double alpha) = 0;
    virtual HRESULT GetStrokeAlpha(double* alpha) = 0;
    virtual HRESULT SetStrokeAlpha(double alpha) = 0;
    virtual HRESULT GetSoftMask(IQZK_SoftMask** mask) = 0;
    virtual HRESULT SetSoftMask(IQZK_SoftMask* mask) = 0;
    virtual HRESULT GetTransferFunction(IQZK_TransferFunction** function) = 0;
    virtual HRESULT SetTransferFunction(IQZK_TransferFunction* function) = 0;
    virtual HRESULT GetOverprintMode(LONG* mode) = 0;
    virtual HRESULT SetOverprintMode(LONG mode) = 0;
    virtual HRESULT GetFlags(LONG* flags) = 0;
    virtual HRESULT SetFlags(LONG flags) = 0;
};
QZ_DECLARE_IID(IQZK_GraphicsState, "764EA315-877A-47B6-A6DC-71B939BD3BF6");

struct IQZK_SoftMask : IUnknown {
    // 0 none, 1 Alpha, 2 Luminosity.
    virtual HRESULT GetType(LONG* type) = 0;
    // The soft-mask dictionary (its "G" entry is the group form stream).
    virtual HRESULT GetObject(IQZS_Object** dict) = 0;
    virtual HRESULT GetId(LONG* id) = 0;
    virtual HRESULT GetBackdropColor(IQZK_Color** color) = 0;
};
QZ_DECLARE_IID(IQZK_SoftMask, "EA00F29B-AC85-4D44-86A1-4A6BF813BBEE");

// The transfer function of a graphics state (a function, an array of four, or Identity).
struct IQZK_TransferFunction : IUnknown {
    virtual HRESULT IsIdentity(VARIANT_BOOL* identity) = 0;
    virtual HRESULT GetObject(IQZS_Object** object) = 0;
    // Applies the transfer to count component values (0..1) of one colour in place: one
    // function to every component; an array of four gives component i function i, and a single
    // component (gray) the fourth.  Identity leaves them unchanged.  E_FAIL (with the reason)
    // for a function that cannot be evaluated.
    virtual HRESULT Apply(double* values, LONG count) = 0;
};
QZ_DECLARE_IID(IQZK_TransferFunction, "E7E495DD-959D-4C73-92DD-50DCABC8CA60");

// Function types of IQZK_Function::GetType.
enum QZK_FunctionType : LONG {
    QZK_FUNCTION_SAMPLED = 0,
    QZK_FUNCTION_EXPONENTIAL = 2,
    QZK_FUNCTION_STITCHING = 3,
    QZK_FUNCTION_CALCULATOR = 4,
};

// A PDF function (IQZK_Document::CreateFunction): a function dictionary or stream, or an array
// of one-output functions that together give one output each.
struct IQZK_Function : IUnknown {
    // QZK_FunctionType; an array answers the type of its first function.
    virtual HRESULT GetType(LONG* type) = 0;
    virtual HRESULT GetInputCount(LONG* count) = 0;
    virtual HRESULT GetOutputCount(LONG* count) = 0;
    // The function's PDF object (the dictionary, stream or array it was made from).
    virtual HRESULT GetObject(IQZS_Object** object) = 0;
    // Evaluates m points at once: inputCount = m × GetInputCount values in, m × GetOutputCount
    // values out (outputCount must leave room for them).  Inputs are clipped to the Domain and
    // outputs to the Range.  Safe to call from several threads at once.
    virtual HRESULT Evaluate(const float* input, LONG inputCount, float* output,
                             LONG outputCount) = 0;
};
QZ_DECLARE_IID(IQZK_Function, "5B0D2C61-3E8A-4F4B-9D52-7C1A0E6B9F34");

struct IQZK_ColorState : IUnknown {
    virtual HRESULT GetFillColor(IQZK_Color** color) = 0;
    virtual HRESULT SetFillColor(IQZK_Color* color) = 0;
    virtual HRESULT GetStrokeColor(IQZK_Color** color) = 0;
    virtual HRESULT SetStrokeColor(IQZK_Color* color) = 0;
    // 0 Perceptual, 1 RelativeColorimetric, 2 Saturation, 3 AbsoluteColorimetric.
    virtual HRESULT GetRenderingIntent(LONG* intent) = 0;
    virtual HRESULT SetRenderingIntent(LONG intent) = 0;
};
QZ_DECLARE_IID(IQZK_ColorState, "012B29F4-3F8D-4D7D-85E3-F5DF0790267E");

// A colour: its space and components, or a pattern (type 10) with its pattern index.
struct IQZK_Color : IUnknown {
    // The colour-space type of the colour (10 for a pattern colour).
    virtual HRESULT GetType(LONG* type) = 0;
    virtual HRESULT GetColorSpace(IQZK_ColorSpace** space) = 0;
    virtual HRESULT SetColorSpace(IQZK_ColorSpace* space) = 0;
    virtual HRESULT GetComponentCount(LONG* count) = 0;
    // Up to 32 components.
    virtual HRESULT GetComponents(float* values) = 0;
    virtual HRESULT SetComponents(const float* values, LONG count) = 0;
    // The pattern's identifier in the document's registry; 0 for no pattern.
    virtual HRESULT GetPatternIndex(LONG* index) = 0;
    virtual HRESULT SetPatternIndex(LONG index) = 0;
};
QZ_DECLARE_IID(IQZK_Color, "8534927B-FAF2-437A-B508-6D7843111A94");

struct IQZK_ColorSpace : IUnknown {
    virtual HRESULT GetType(LONG* type) = 0;
    virtual HRESULT GetComponentCount(LONG* count) = 0;
    // The space's PDF object (a name or an array); none for a device space given by name only
    // when it was made without an object.
    virtual HRESULT GetObject(IQZS_Object** object) = 0;
    // ICCBased: the alternate; Indexed: the base; Separation and DeviceN: the alternate.
    virtual HRESULT GetBaseSpace(IQZK_ColorSpace** base) = 0;
    // The space's identifier in the document's registry.
    virtual HRESULT GetProfileId(LONG* id) = 0;
    // A colour transform from this space to target (a space of the same document answering to
    // an ICC profile: device, CalGray, CalRGB, Lab or ICCBased) with rendering intent 0..3, for
    // IQZK_ColorManagement::Transform.  flags: −1.  Indexed, Separation and DeviceN sources
    // convert through their lookup or tint transform and their base space.  E_FAIL naming the
    // space's object for a profile that cannot be used; E_INVALIDARG for a target that is not
    // one of this document's profile spaces.
    virtual HRESULT CreateTransform(IQZK_ColorSpace* target, LONG intent, LONG flags,
                                    IUnknown** transform) = 0;
    // Converts count colours of this space (component values as PDF content gives them: an
    // Indexed space takes its index, Lab its L*a*b* numbers) to the document's default RGB,
    // CMYK or gray space; output holds count × 3, 4 or 1 values in 0..1.
    virtual HRESULT ConvertToRGB(const double* input, LONG intent, LONG count, double* output) = 0;
    virtual HRESULT ConvertToCMYK(const double* input, LONG intent, LONG count, double* output) = 0;
    virtual HRESULT ConvertToGray(const double* input, LONG intent, LONG count, double* output) = 0;
};
QZ_DECLARE_IID(IQZK_ColorSpace, "4DF6FB2B-7EF1-41A2-A8FC-164CFB756A1A");

// Text parameters: font, size, spacing, render mode.
struct IQZK_TextState : IUnknown {
    virtual HRESULT GetFont(IQZK_Font** font) = 0;
    virtual HRESULT SetFont(IQZK_Font* font) = 0;
    virtual HRESULT GetFontId(LONG* id) = 0;
    virtual HRESULT SetFontId(LONG id) = 0;
    virtual HRESULT GetFontSize(double* size) = 0;
    virtual HRESULT SetFontSize(double size) = 0;
    // 0..7 (3 invisible, 7 clip only).
    virtual HRESULT GetRenderMode(LONG* mode) = 0;
    virtual HRESULT SetRenderMode(LONG mode) = 0;
};
QZ_DECLARE_IID(IQZK_TextState, "43F6E9B9-53DC-440E-8C33-CB83F7DE7D49");

struct IQZK_Font : IUnknown {
    virtual HRESULT GetObject(IQZS_Object** dict) = 0;
    virtual HRESULT GetDocument(IQZK_Document** document) = 0;
    // BaseFont as it stands in the font dictionary (with a subset tag when it has one).
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT IsEmbedded(VARIANT_BOOL* embedded) = 0;
    virtual HRESULT GetId(LONG* id) = 0;
    // Appends the font's program as the host supplies it to block: the embedded program
    // (decoded), else the installed font the host substitutes for the font's name and style.
    // *resource receives null, or, with a TrueType program, the source that
    // IQZK_Document::CreateFontSubset cuts subsets of that program from: an IUnknown with one
    // reference that now belongs to the caller, who releases it once it asks for no more
    // subsets (it does not depend on the font or the document).  S_FALSE, nothing appended and
    // no source when there is no program.
    virtual HRESULT GetFontFile(IMemBlock* block, void** resource) = 0;
    // The CIDSystemInfo of a Type 0 font's CMap (its Encoding): the /CIDSystemInfo of an
    // embedded CMap stream (Registry and Ordering texts, Supplement integer), or, for a
    // predefined CMap name, the registry and ordering of its character collection ("Adobe",
    // "Japan1" ...; Identity-H and Identity-V give "Adobe", "Identity") with supplement 0 (a host
    // without the CMap resources knows no higher one).  A string the CMap does not give is null;
    // S_FALSE, both null and 0 when the font is no Type 0 font or its CMap names no collection
    // (an unknown name, a stream without /CIDSystemInfo).
    virtual HRESULT GetCIDSystemInfo(BSTR* registry, BSTR* ordering, LONG* supplement) = 0;
};
QZ_DECLARE_IID(IQZK_Font, "7865FAB3-472C-411A-B94C-E60460EBB1C1");

struct IQZK_Shading : IUnknown {
    // Shading types 1..7.
    virtual HRESULT GetType(LONG* type) = 0;
    virtual HRESULT GetId(LONG* id) = 0;
    virtual HRESULT GetObject(IQZS_Object** object) = 0;
    virtual HRESULT GetColorSpace(IQZK_ColorSpace** space) = 0;
    // The functions of the Function entry: 1 for a function dictionary or stream, the item count
    // of an array of functions, 0 without a Function entry (or one of another type).
    virtual HRESULT GetFunctionCount(LONG* count) = 0;
    // Function index (0-based, below GetFunctionCount) of the Function entry.  E_INVALIDARG for an
    // index out of range or an entry the host cannot evaluate as a function.
    virtual HRESULT GetFunction(LONG index, IQZK_Function** function) = 0;
};
QZ_DECLARE_IID(IQZK_Shading, "B90179B8-B941-4AC0-A802-79887FCFCB31");

// A pattern: tiling (type 1, with a content) or shading (type 2).
struct IQZK_Pattern : IUnknown {
    virtual HRESULT GetType(LONG* type) = 0;
    virtual HRESULT GetId(LONG* id) = 0;
    virtual HRESULT GetObject(IQZS_Object** object) = 0;
    virtual HRESULT GetShading(IQZK_Shading** shading) = 0;
    // Tiling patterns: the pattern cell's content (access 2: an editable working copy) and its
    // write-back.
    virtual HRESULT GetContent(LONG access, IQZK_Content** content) = 0;
    virtual HRESULT SetContent(IQZK_Content* content, LONG access) = 0;
};
QZ_DECLARE_IID(IQZK_Pattern, "72E01449-B3D8-43EB-AE62-78B470C5F1BD");

// Implemented by the plug-in: chooses which elements a page render draws.  path holds the
// element's index path in visiting order of the content as stored (slot 0 the page number).
struct IQZK_CIVisibilityCallback : IUnknown {
    virtual HRESULT IsVisible(const std::uint32_t* path, std::uint32_t count, void* reserved,
                              VARIANT_BOOL* visible) = 0;
};
QZ_DECLARE_IID(IQZK_CIVisibilityCallback, "43E39C9E-481C-45BC-A552-493AE6DD13C5");

// Implemented by the plug-in: whether a page render draws an annotation.  visibility 2: not drawn.
struct IQZK_AnnotsVisibilityCallback : IUnknown {
    virtual HRESULT GetVisibility(IQZK_Page* page, IQZK_Annotation* annotation, LONG reserved,
                                  LONG* visibility) = 0;
};
QZ_DECLARE_IID(IQZK_AnnotsVisibilityCallback, "09ED79B8-D2EE-41DB-815B-24F6739E3851");

// Implemented by the plug-in: receives each font of an enumeration; stop −1 ends it.
struct IQZK_FontEnumCallback : IUnknown {
    virtual HRESULT OnFont(IQZK_Font* font, VARIANT_BOOL* stop) = 0;
};
QZ_DECLARE_IID(IQZK_FontEnumCallback, "565F63CB-F860-4318-AB5C-D557D024AD48");

// A ToUnicode map of a font (IQZK_Document::CreateCMap).
struct IQZK_CMap : IUnknown {
    // The Unicode text (UTF-16) of a code of length bytes (1 to 4, high byte first); S_FALSE
    // and an empty text when the map has none for it.
    virtual HRESULT MapToUnicode(const BYTE* code, LONG length, BSTR* text) = 0;
};
QZ_DECLARE_IID(IQZK_CMap, "025DD077-D434-491A-9E0A-CA11AE6E55C0");
