/*
 * Holds fixed tables of well-known XMP schemas and their properties and answers lookups in them by
 * namespace URI. The property rows of all namespaces lie in one long array, and a small index in
 * the unnamed namespace says which stretch belongs to which URI. A property lookup first finds
 * that stretch and then searches only inside it. The schema table is separate, so a namespace can
 * have a title there and still have no property rows. The tables are constant and the functions
 * keep no state, so lookups need no preparation and can be made in any order.
 */
#include "metadata/PredefinedXmpSchemas.h"

#include "metadata/XmpNamespaces.h"

// One row for each namespace: its URI and a readable title. Rows are found by comparing the URI,
// so their order carries no meaning and need not match the property index. The array length is
// declared elsewhere and has to change together with the list: too many rows do not compile, while
// too few leave empty rows at the end that the search would still visit. Five of the 23 rows, for
// EXIF, Camera Raw, additional EXIF, Dynamic Media and the extension container, have no property
// rows below.
const XmpSchemaRow kPredefinedXmpSchemas[kPredefinedXmpSchemaCount] = {
    {xmpns::kPdfaId, "PDF/A ID Schema"},
    {xmpns::kPdf, "Adobe PDF Schema"},
    {xmpns::kDublinCore, "Dublin Core schema"},
    {xmpns::kExif, "EXIF schema for EXIF-specific properties"},
    {xmpns::kTiff, "EXIF schema for TIFF properties"},
    {xmpns::kPhotoshop, "Photoshop schema"},
    {xmpns::kXmpBJ, "XMP Basic Job Ticket schema"},
    {xmpns::kXmp, "XMP Basic schema"},
    {xmpns::kXmpMM, "XMP Media Management schema"},
    {xmpns::kXmpTPg, "XMP Paged-Text schema"},
    {xmpns::kXmpRights, "XMP Rights Management schemas"},
    {xmpns::kStDim, "Field Schema for the Dimensions Value Type"},
    {xmpns::kXmpGImg, "Field Schema for the Thumbnail Value Type"},
    {xmpns::kStEvt, "Field Schema for the ResourceEvent Value Type"},
    {xmpns::kStRef, "Field Schema for the ResourceRef Value Type"},
    {xmpns::kStVer, "Field Schema for the Version Value Type"},
    {xmpns::kStJob, "Field Schema for the Job Value Type"},
    {xmpns::kXmpIdq, "Qualifier Schema for the xmp:Identifier Property"},
    {xmpns::kCameraRaw, "Camera Raw Schema"},
    {xmpns::kExifAux, "EXIF Schema for Additional EXIF Properties"},
    {xmpns::kXmpDM, "XMP Dynamic Media Schema"},
    {xmpns::kPdfaExtension, "PDF/A extension schema container schema"},
    {xmpns::kPdfxId, "PDF/X ID Schema"},
};

// Each row gives a name without prefix, a value type, a description and array flags, where 0 means
// no flag. The position of a row matters, because the index below addresses rows by number. Rows
// of one namespace must stay together, and a row added or removed in the middle moves all later
// groups. A name alone does not identify a row: "format" stands at row 9 for Dublin Core and at
// row 105 for thumbnails, and "instanceID" at rows 108 and 112. The type text and the flags are
// separate entries; neither is worked out from the other here.
const XmpPropertyRow kPredefinedXmpProperties[kPredefinedXmpPropertyCount] = {
    // pdfaid
    {"amd", "Text", "Optional PDF/A amendment identifier", 0},
    {"conformance", "Text", "PDF/A conformance level", 0},
    {"part", "Integer", "PDF/A version identifier", 0},
    {"rev", "Integer", "Four digit year of the date of publication or revision", 0},
    // dc
    {"contributor", "Text", "Contributors to the resource", kXmpArrayBag},
    {"coverage", "Text", "The extent or scope of the resource", 0},
    {"creator", "seq ProperName", "The authors of the resource", kXmpArraySeq},
    {"date", "Date", "Date(s) that something interesting happened to the resource", kXmpArraySeq},
    {"description", "Lang Alt", "A textual description of the content of the resource",
     kXmpArrayAlt},
    {"format", "Text",
     "The file format used when saving the resource. Tools and applications should set this "
     "property to the save format of the data",
     0},
    {"identifier", "Text", "Unique identifier of the resource", 0},
    {"language", "Locale", "An unordered array specifying the languages used in the resource",
     kXmpArrayBag},
    {"publisher", "ProperName", "Publishers", kXmpArrayBag},
    {"relation", "Text", "Relationships to other documents", kXmpArrayBag},
    {"rights", "Lang Alt", "Informal rights statement, selected by language", kXmpArrayAlt},
    {"source", "Text", "Unique identifier of the work from which this resource was derived", 0},
    {"subject", "bag Text",
     "An unordered array of descriptive phrases or keywords that specify the topic of the content "
     "of the resource",
     kXmpArrayBag},
    {"title", "Lang Alt", "The title of the document, or the name given to the resource",
     kXmpArrayAlt},
    {"type", "Text", "A document type", 0},
    // xmp
    {"Advisory", "XPath",
     "An unordered array specifying properties that were edited outside the authoring application",
     kXmpArrayBag},
    {"BaseURL", "URI",
     "An unordered array specifying properties that were edited outside the authoring application",
     0},
    {"CreateDate", "Date", "The date and time the resource was originally created", 0},
    {"CreatorTool", "Text", "The name of the first known tool used to create the resource", 0},
    {"Identifier", "Text",
     "An unordered array of text strings that unambiguously identify the resource within a given "
     "context",
     kXmpArrayBag},
    {"MetadataDate", "Date",
     "The date and time that any metadata for this resource was last changed", 0},
    {"ModifyDate", "Date", "The date and time the resource was last modified", 0},
    {"Nickname", "Text", "A short informal name for the resource", 0},
    {"Thumbnails", "alt Thumbnail",
     "An alternative array of thumbnail images for a file, which can differ in characteristics "
     "such as size or image encoding",
     0},
    {"Label", "Text",
     "A word or short phrase that identifies a document as a member of a user - defined collection",
     0},
    {"Rating", "Text",
     "A number that indicates a documents status relative to other documents, used to organize "
     "documents in a file browser",
     0},
    // xmpRights
    {"Certificate", "URL", "Online rights management certificate", 0},
    {"Marked", "Boolean", "Indicates that this is a rights-managed\tresource", 0},
    {"Owner", "bag ProperName", "An unordered array specifying the legal owner(s) of a resource",
     kXmpArrayBag},
    {"UsageTerms", "Lang Alt", "Text instructions on how a resource can be legally used",
     kXmpArrayAlt},
    {"WebStatement", "URL",
     "The location of a web page describing the owner and / or rights statement for this resource",
     0},
    // xmpMM
    {"DerivedFrom", "ResourceRef",
     "A reference to the original document from which this one is derived.It is a minimal "
     "reference",
     0},
    {"DocumentID", "URI", "The common identifier for all versions and renditions of a document", 0},
    {"History", "seq ResourceEvent",
     "An ordered array of high - level user actions that resulted in this resource", kXmpArraySeq},
    {"LastURL", "URL", "Deprecated for privacy protection", 0},
    {"ManagedFrom", "ResourceRef",
     "A reference to the document as it was prior to becoming managed", 0},
    {"Manager", "Text", "The name of the asset management system that manages this resource", 0},
    {"ManagerVariant", "Text", "Specifies a particular variant of the asset management system", 0},
    {"ManageTo", "URI", "A URI identifying the managed resource to the asset management system", 0},
    {"ManageUI", "URI",
     "A URI that can be used to access information about the managed resource through a "
     "web\tbrowser",
     0},
    {"RenditionClass", "RenditionClass", "The rendition class name for this resource", 0},
    {"RenditionOf", "Text", "Deprecated. A reference to the document of which this is a rendition",
     0},
    {"RenditionParams", "Text", "Can be used to provide additional rendition parameters ", 0},
    // An Integer, as the XMP standard types it (files write "2" and sometimes "2.0").
    {"SaveID", "Integer", "Deprecated. Previously used only to support the xmpMM:LastURL property",
     0},
    {"VersionID", "Text", "The document version identifier for this resource", 0},
    {"Versions", "Version", "The version history associated with this\tresource", kXmpArraySeq},
    {"InstanceID", "URI",
     "An identifier for a specific incarnation of a document, updated each time a file is saved",
     0},
    // xmpBJ
    {"JobRef", "Job",
     "References an external job management file for a job process in which the document is being "
     "used",
     kXmpOrderedOnly},
    // xmpTPg
    {"MaxPageSize", "Dimensions",
     "The size of the largest page in the document (including any in contained documents)", 0},
    {"NPages", "Integer",
     "The number of pages in the document (including any in contained documents)", 0},
    {"Colorants", "Colorants",
     "An ordered array of colorants (swatches) that are used in the document(including any in "
     "contained documents)",
     0},
    {"Fonts", "Fonts",
     "An unordered array of fonts that are used in the document (including any in contained "
     "documents)",
     0},
    {"PlateNames", "Text",
     "An ordered array of plate names that are needed to print the document (including any in "
     "contained documents)",
     0},
    // pdf
    {"Keywords", "Text", "Keywords", 0},
    {"PDFVersion", "Text", "The PDF file version", 0},
    {"Producer", "Text", "The name of the tool that created the PDF document", 0},
    // PDF/X requires it; the Info dictionary's Trapped entry ("True", "False", "Unknown").
    {"Trapped", "Text", "Whether the document has been modified to include trapping information",
     0},
    // photoshop
    {"AuthorsPosition", "Text", "By-line title", 0},
    {"CaptionWriter", "Text", "Writer/editor", 0},
    {"Category", "Text", "Category", 0},
    {"City", "Text", "City", 0},
    {"Country", "Text", "Country/primary location", 0},
    {"Credit", "Text", "Credit", 0},
    {"DateCreated", "Date",
     "The date the intellectual content of the document was created(rather than the creation date "
     "of the physical representation), following IIM conventions",
     0},
    {"Headline", "Text", "Headline", 0},
    {"Instructions", "Text", "Special instructions", 0},
    {"Source", "Text", "Source", 0},
    {"State", "Text", "Province/state", 0},
    {"SupplementalCategories", "Text", "Supplemental category", 0},
    {"TransmissionReference", "Text", "Original transmission reference", 0},
    {"Urgency", "Integer", "Urgency", 0},
    // tiff
    {"Artist", "Text", "Camera owner, photographer or image creator", 0},
    {"BitsPerSample", "seq Integer", "Number of bits per component in each channel", kXmpArraySeq},
    {"Compression", "Integer", "Compression scheme: 1 = uncompressed; 6 = JPEG", 0},
    {"Copyright", "Lang Alt", "Copyright information", 0},
    {"DateTime", "Date",
     "Date and time of image creation(no time zone in EXIF), stored in ISO 8601 format, not the "
     "original EXIF format",
     0},
    {"ImageDescription", "Lang Alt", "Description of the image", 0},
    {"ImageLength", "Integer", "Image height in pixels", 0},
    {"ImageWidth", "Integer", "Image width in pixels", 0},
    {"Make", "Text", "Manufacturer of recording equipment", 0},
    {"Model", "Text", "Model name or number of\tequipment", 0},
    {"Orientation", "Integer",
     "Orientation: 1 = 0th row at top, 0th column at left; 2 = 0th row at top, 0th column at "
     "right; 3 = 0th row at bottom, 0th column at right;4 = 0th row at bottom, 0th column at left; "
     "5 = 0th row at left, 0th column at top; 6 = 0th row at right, 0th column at top;7 = 0th row "
     "at right, 0th column at bottom; 8 = 0th row at left; 0th column at bottom",
     0},
    {"PhotometricInterpretation", "Integer", "Pixel Composition; 2 = RGB; 6 = YCbCr", 0},
    {"PlanarConfiguration", "Integer", "Data layout:1 = chunky; 2 = planar", 0},
    {"PrimaryChromaticities", "seq Rational", "Chromaticity of the three primary colors",
     kXmpArraySeq},
    {"ReferenceBlackWhite", "Rational", "Reference black and white point values", kXmpArraySeq},
    {"ResolutionUnit", "Integer",
     "Unit used for XResolution and YResolution.Value is one of: 2 = inches; 3 = centimeters", 0},
    {"SamplesPerPixel", "Integer", "Number of components per pixel", 0},
    {"Software", "Text", "Software or firmware\tused to generate image", 0},
    {"TransferFunction", "Integer",
     "Transfer function for image described in tabular style with 3 * 256 entries", kXmpArraySeq},
    {"WhitePoint", "Rational", "Chromaticity of white point", kXmpArraySeq},
    {"XResolution", "Rational", "Horizontal resolution in pixels per unit", 0},
    {"YCbCrCoefficients", "Rational", "Matrix coefficients for\tRGB to YCbCr transformation",
     kXmpArraySeq},
    {"YCbCrPositioning", "Integer",
     "Position of chrominance vs.luminance components: 1 = centered; 2 = co-sited", 0},
    {"YCbCrSubSampling", "Integer", "Sampling ratio of chrominance components", 0},
    {"YResolution", "Rational", "Vertical resolution in pixels per unit", 0},
    // stDim
    {"w", "Real", "Width", 0},
    {"h", "Real", "Height", 0},
    {"unit", "Text", "Units", 0},
    // xmpGImg
    {"height", "Integer", "Height in pixels", 0},
    {"width", "Integer", "Width in pixels", 0},
    {"format", "Text", "The image encoding", 0},
    {"image", "Text",
     "The thumbnail image (pixel data only) converted to base 64 notation(according to section 6.8 "
     "of RFC 2045)",
     0},
    // stEvt
    {"action", "Text", "The action that occurred", 0},
    {"instanceID", "URI", "The instance ID of the modified resource", 0},
    {"parameters", "Text", "Additional description of the action", 0},
    {"softwareAgent", "AgentName", "The software agent that performed the action", 0},
    {"when", "Date", "Optional timestamp of when the action occurred", 0},
    // stRef
    {"instanceID", "URI", "The referenced resources instance ID", 0},
    {"documentID", "URI", "The referenced resources XMP Media Management schema DocumentID", 0},
    {"versionID", "Text", "The referenced resources XMP Media Management schema VersionID", 0},
    {"renditionClass", "RenditionClass",
     "The referenced resources XMP Media Management schema RenditionClass", 0},
    {"renditionParams", "Text",
     "The referenced resources XMP Media Management schema RenditionParams", 0},
    {"manager", "Text", "The referenced resources XMP Media Management schema Manager", 0},
    {"managerVariant", "Text",
     "The referenced resources XMP Media Management schema  ManagerVariant", 0},
    {"manageTo", "URI", "The referenced resources XMP Media Management schema ManageTo", 0},
    {"manageUI", "URI", "The referenced resources XMP Media Management schema ManageUI", 0},
    // stVer
    {"comments", "Text", "Comments concerning what was changed", 0},
    {"event", "ResourceEvent",
     "High level, formal description of what operation the user performed", 0},
    {"modifyDate", "Date", "The date on which this version was checked in", 0},
    {"modifier", "Text", "The person who modified this version", 0},
    {"version", "Text", "The new version number", 0},
    // stJob
    {"name", "Text", "Informal name of job", 0},
    {"id", "Text", "Unique ID for the job", 0},
    {"url", "URL", "A file URL referencing an external job management file", 0},
    // xmpidq
    {"Scheme", "Text",
     "The name of the formal identification system used in the value of the associated XMP Basic "
     "schema Identifier item",
     0},
    // pdfxid
    {"GTS_PDFXVersion", "Text", "ID of PDF/X standard", 0},
    {"GTS_PDFXConformance", "Text", "Conformance level of PDF/X standard", 0},
};

namespace
{

// One stretch of the property array. The stretches follow each other without gap or overlap, so
// each start is the previous start plus the previous count: Dublin Core starts at 4 with 15 rows,
// so the next one starts at 19. The last starts at 130 with 2 rows, which makes 132 rows in all.
// The compiler does not check these numbers against the rows. One more Dublin Core row, for
// example, raises its count to 16 and every later start by one, from 19 to 20 onwards.
struct PropertyTable {
    // Takes the same constants as the schema table, so both kinds of lookup accept the same
    // spelling of a URI.
    const char* namespaceUri;
    // Zero-based position in the property array. A start that is off by one would hand out a
    // neighbour's row as the first property.
    std::size_t first;
    // Number of rows in the stretch. It is the only mark of where a namespace ends, as the array
    // has no separator rows; the group comments in the array are for readers only.
    std::size_t count;
};

// Which rows belong to which namespace: fixed here, not derived from the schema table.
constexpr PropertyTable kPropertyTables[] = {
    {xmpns::kPdfaId, 0, 4},     {xmpns::kDublinCore, 4, 15}, {xmpns::kXmp, 19, 11},
    {xmpns::kXmpRights, 30, 5}, {xmpns::kXmpMM, 35, 16},     {xmpns::kXmpBJ, 51, 1},
    {xmpns::kXmpTPg, 52, 5},    {xmpns::kPdf, 57, 4},        {xmpns::kPhotoshop, 61, 14},
    {xmpns::kTiff, 75, 25},     {xmpns::kStDim, 100, 3},     {xmpns::kXmpGImg, 103, 4},
    {xmpns::kStEvt, 107, 5},    {xmpns::kStRef, 112, 9},     {xmpns::kStVer, 121, 5},
    {xmpns::kStJob, 126, 3},    {xmpns::kXmpIdq, 129, 1},    {xmpns::kPdfxId, 130, 2},
};

} // namespace

// Finds the title row of a namespace, or null for one that is not predefined. The result points
// into the constant table, so it stays valid for the whole run and is not to be freed. A row found
// here does not promise property rows: the EXIF namespace has a title, but
// FindPredefinedProperties returns null for it.
const XmpSchemaRow* FindPredefinedSchema(std::string_view namespaceUri) noexcept
{
    // A linear search is enough for 23 rows. The comparison is exact, so letter case and the
    // closing "/" or "#" of a URI count.
    for (const XmpSchemaRow& row : kPredefinedXmpSchemas)
        if (namespaceUri == row.namespaceUri) return &row;
    return nullptr;
}

// Returns the first property row of a namespace and, through count, how many rows belong to it.
// The caller has to stop at that count, because the next row in memory already belongs to another
// namespace. The count pointer may be null, which suits a caller that only asks whether properties
// are known. For an unknown namespace, or one that has a title but no properties, the result is
// null and the count 0.
const XmpPropertyRow* FindPredefinedProperties(std::string_view namespaceUri,
                                               std::size_t* count) noexcept
{
    // Searches the index and not the rows, so at most 18 URIs are compared before the answer is
    // known.
    for (const PropertyTable& t : kPropertyTables) {
        if (namespaceUri == t.namespaceUri) {
            // Written before the return, so pointer and count describe the same stretch: Photoshop
            // gives row 61 and 14, which covers rows 61 to 74.
            if (count) *count = t.count;
            return &kPredefinedXmpProperties[t.first];
        }
    }
    // Set on failure too, so a caller that loops up to the count does nothing even without testing
    // the pointer.
    if (count) *count = 0;
    return nullptr;
}

// Finds the row for a property path inside one namespace, or null when the namespace or the name
// is unknown. The namespace comes from the URI argument alone; the prefix in the path is dropped
// and not compared with it. For "dc:creator[1]" with the Dublin Core URI the prefix goes,
// "creator[1]" remains and row 6 matches. The result points into the constant table like those of
// the other two functions.
const XmpPropertyRow* LookupPredefinedProperty(std::string_view namespaceUri,
                                               std::string_view path) noexcept
{
    // Filled by the call below and used as the limit of the loop, which keeps the search inside
    // the namespace.
    std::size_t count = 0;
    const XmpPropertyRow* rows = FindPredefinedProperties(namespaceUri, &count);
    // Ends the search for namespaces without property rows, before the path is looked at.
    if (!rows) return nullptr;
    // The first colon is the one that matters: "xmpMM:History[1]/stEvt:action" leaves
    // "History[1]/stEvt:action" and so finds the History row, not the row of the nested field.
    std::size_t colon = path.find(':');
    // A path without a prefix is used whole. A colon at the very end leaves an empty rest, which
    // is a valid substring, so nothing is thrown out of this noexcept function, and no row matches
    // it.
    std::string_view rest = colon == std::string_view::npos ? path : path.substr(colon + 1);
    // The row name has to be the beginning of the rest, not equal to it, so that an index or a
    // nested step after the name does not prevent a match. Case counts. The first matching row is
    // returned, so the order of rows decides where one name begins with another.
    for (std::size_t i = 0; i < count; ++i)
        if (rest.starts_with(rows[i].name)) return &rows[i];
    // The namespace is known here but none of its names fits; callers get the same null as for an
    // unknown namespace.
    return nullptr;
}
