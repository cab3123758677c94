// The image element converter: image XObjects and inline images.  Per element it checks the
// image's XMP metadata, repairs short image data, removes the keys the standards forbid
// ("OPI", "Alternates"), repairs the rendering intent, removes interpolation, deals with
// JPEG 2000 data, converts the image's colours to the output intent and limits its bits per
// component.  Its finishing step replaces every JPEG 2000 stream still in the document when
// the standard forbids that compression (PDF/A-1, PDF/X-1a, PDF/X-3).
//
// JPEG 2000 data that is re-encoded is decoded through the host and stored with DCTDecode (8
// bits per component, 1, 3 or 4 components, not Indexed) or FlateDecode (every other image,
// and every stream the finishing step replaces).  A JPEG 2000 dictionary may leave the colour
// space and bit depth to the data; a re-encoded image always receives both, from the decoded
// samples (which the host's decoder parameters describe: "JPXComponents",
// "JPXBitsPerComponent"), and loses "Decode" and "SMaskInData", which only the JPEG 2000 data
// gave a meaning.
//
// Inline images are converted in the content (CColorManager::ConvertInlineImage): their colour
// space replaced, or their samples transformed into the target device space and stored
// unencoded.  One the manager cannot convert is reported as an error
// ("pdfa.msg.err.incomp_image_cs_with_outintent"), never passed over.
//
// Findings of an element are collected while it is converted and written by Report, tied to the
// graphics element (object kind 3) with no page location; the finishing step's findings are the
// document's (kind 0).
#pragma once

#include <map>
#include <string>

#include "core/CBaseConverter.h"
#include "host/IQZK.h"
#include "host/IQZS.h"

class CXImageConverter : public CBaseConverter
{
public:
    CXImageConverter(CConfig* context, int id) noexcept : CBaseConverter(context, id) {}
    ~CXImageConverter() override = default;

    // One element: image XObjects (type 2) and inline images (type 3); true for every other
    // element.  False for an object that is not an element, for an image that could not be read
    // or repaired (reported as "pdfa.msg.err.invalid_image" and removed from its content), for
    // JPEG 2000 data that could not be decoded, and for an image whose colours or bits could not
    // be brought to the output intent (reported as errors).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // An image XObject that every element showing it now shows another image in place of (a
    // converted copy, a rasterisation) leaves the "XObject" resource dictionaries that named
    // it, where the standards would still judge it; then, when IsJpeg2000Forbidden: every stream of
    // the document whose filters hold JPXDecode and whose data decodes is stored again with
    // FlateDecode ("pdfa.msg.err.substitute_filter" as a fix of the document for each); a stream
    // that cannot be decoded stays as it is.  Always true.
    bool Finish() override;
    // Writes the findings collected for the element (the object is not used): severity fix
    // reports what was repaired, any other severity what was found, with that severity; each
    // finding is cleared once written.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // True for PDF/A part 1 and for PDF/X-1a and PDF/X-3, whose files may not hold JPEG 2000.
    bool IsJpeg2000Forbidden() const;

private:
    struct ImageUse {
        int seen = 0; // elements that showed the image
        int kept = 0; // of them, those that still show it
    };

    bool ConvertImage(IQZK_Element* element, IQZK_Document* doc, LONG type);
    void DropReplacedImages(IQZS_Document* cos);

    // Per object number of the image XObjects met.
    std::map<int, ImageUse> uses_;

    std::u16string keyName_;             // a key just removed
    bool jpeg2000_ = false;              // JPEG 2000 data was re-encoded
    bool colour_ = false;                // the image's colour space needed conversion
    ComPtr<IQZK_ColorSpace> imageSpace_; // the space reported when the conversion failed
    int outputFamily_ = 2;               // host colour-space type of the output colour model
};

// Whether the image is an image mask; false for none.
bool IsImageMask(IQZK_Image* image);
