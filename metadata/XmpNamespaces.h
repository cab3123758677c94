// Namespace URIs of the XMP schemas the metadata converters read and write, as the XMP
// Specification and ISO 19005 publish them (byte for byte, with the trailing "/" or "#").
#pragma once

namespace xmpns
{

inline constexpr const char* kPdfaId = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr const char* kPdf = "http://ns.adobe.com/pdf/1.3/";
// NormalizeArrayForms matches this URI together with the name dc:creator to join several creators
// into one item, so "A" and "B" become "A, B".
inline constexpr const char* kDublinCore = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* kExif = "http://ns.adobe.com/exif/1.0/";
inline constexpr const char* kTiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr const char* kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr const char* kXmpBJ = "http://ns.adobe.com/xap/1.0/bj/";
// Also the start of kXmpMM, kXmpRights and others, so namespaces must be compared whole, not by
// prefix.
inline constexpr const char* kXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr const char* kXmpTPg = "http://ns.adobe.com/xap/1.0/t/pg/";
inline constexpr const char* kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
inline constexpr const char* kStDim = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";
inline constexpr const char* kXmpGImg = "http://ns.adobe.com/xap/1.0/g/img/";
// Structure fields are looked up under their own namespace: for History[1]/stEvt:action the
// toolkit resolves stEvt to a URI, and action is sought there.
inline constexpr const char* kStEvt = "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
inline constexpr const char* kStRef = "http://ns.adobe.com/xap/1.0/sType/ResourceRef#";
inline constexpr const char* kStVer = "http://ns.adobe.com/xap/1.0/sType/Version#";
inline constexpr const char* kStJob = "http://ns.adobe.com/xap/1.0/sType/Job#";
inline constexpr const char* kXmpIdq = "http://ns.adobe.com/xmp/Identifier/qual/1.0/";
// Known as a schema but without a property table, so lookups give no row and CheckNextProperty
// marks its properties for deletion.
inline constexpr const char* kCameraRaw = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr const char* kExifAux = "http://ns.adobe.com/exif/1.0/aux/";
inline constexpr const char* kXmpDM = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
// CheckNextProperty neither files nor deletes these properties; ProcessXmpPacket removes the old
// container after the walk and rebuilds it.
inline constexpr const char* kPdfaExtension = "http://www.aiim.org/pdfa/ns/extension/";
// This and the next three qualify fields inside the container, and must be registered before
// FieldPath asks for their prefixes.
inline constexpr const char* kPdfaSchema = "http://www.aiim.org/pdfa/ns/schema#";
inline constexpr const char* kPdfaProperty = "http://www.aiim.org/pdfa/ns/property#";
inline constexpr const char* kPdfaType = "http://www.aiim.org/pdfa/ns/type#";
inline constexpr const char* kPdfaField = "http://www.aiim.org/pdfa/ns/field#";
inline constexpr const char* kPdfxId = "http://www.npes.org/pdfx/ns/id/";

} // namespace xmpns
