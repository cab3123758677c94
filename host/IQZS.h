// Structure library ("QZS" extension): the object layer of a PDF file — names interned as
// atoms, typed objects (dictionaries, arrays, streams, strings, numbers, names), the
// object-level document that owns them, and the decode/encode chains of stream data.
//
// Conventions of every interface here:
//  - every method returns an HRESULT; results come through out pointers;
//  - an object out parameter (`I**`) receives one reference for the caller, or null;
//    "none" answers (missing key, end of enumeration) return S_FALSE with a null object;
//  - a text out parameter (`BSTR*`) receives a new BSTR that the caller frees;
//  - a PDF name is handled as an ATOM32: a process-wide number for the name's bytes, stable for
//    the life of the process; atom 0 means "no name";
//  - name texts given as `const char*` are the name's bytes (UTF-8 for readable names), without
//    the leading slash and without #-escapes;
//  - identity: the same PDF object fetched twice answers the same IUnknown pointer, so callers
//    may compare objects by their IUnknown;
//  - flag arguments documented as "host hint" may be 0 or −1; both give the same result here
//    unless the comment says otherwise.
#pragma once

#include <cstdint>

#include "host/fwd.h"

// Object type codes answered by IQZS_Object::GetType and GetItemType.
enum QZS_ObjectType : int {
    QZS_NULL = 0,
    QZS_INTEGER = 1,
    QZS_REAL = 2,
    QZS_BOOLEAN = 3,
    QZS_NAME = 4,
    QZS_STRING = 5,
    QZS_DICTIONARY = 6,
    QZS_ARRAY = 7,
    QZS_STREAM = 8,
};

// Bits of IQZS_Document::GetSaveFlags.  Any of 0x01, 0x02 or 0x10 means the next save must be a
// full rewrite (a classic cross-reference table, no object streams) to give a clean file.
enum QZS_SaveFlags : int {
    QZS_SAVE_REPAIRED = 0x01,        // the file needed repair when it was opened
    QZS_SAVE_COMPRESSED_XREF = 0x02, // it has cross-reference streams or object streams
    QZS_SAVE_LINEARIZED = 0x04,      // it is linearized
    QZS_SAVE_ENCRYPTED = 0x08,       // it is encrypted
    QZS_SAVE_INCREMENTAL = 0x10,     // it carries incremental updates (more than one revision)
};

// Decode levels of IQZS_Object::ReadData and GetDecoder.
inline constexpr int QZS_DECODE_ALL = -2; // every filter of the chain ("fully decoded")
inline constexpr int QZS_DECODE_RAW = 0;  // the data as stored

// Image parameter record given to SetData (for DCTDecode), CreateStreamWriter and SetEncoding:
// eight 32-bit values {kind 2, 0, 0, 0, width, height, components, 0}.  Only kind 2 (image
// samples, 8 bits per component, components interleaved) is defined.
struct QZS_ImageParams {
    std::int32_t kind = 2;
    std::int32_t reserved1[3] = {0, 0, 0};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t components = 0;
    std::int32_t reserved2 = 0;
};
static_assert(sizeof(QZS_ImageParams) == 8 * 4, "the record is eight 32-bit values");

// ------------------------------------------------------------------------------ IQZS_Library
// The process-wide structure library: atoms and the makers of new objects.
struct IQZS_Library : IUnknown {
    // Interns a PDF name (its bytes, NUL-terminated, no slash) and gives its atom (never 0 for a
    // non-empty name).  The same bytes always give the same atom.
    virtual HRESULT StrToAtom(const char* name, ATOM32* atom) = 0;
    // Text of an atom (the name's bytes read as UTF-8).  E_INVALIDARG for 0 or an unknown atom.
    virtual HRESULT AtomToStr(ATOM32 atom, BSTR* text) = 0;

    // A new empty dictionary of doc.  flags −1: an indirect object (its own object number);
    // 0: a direct object, to be stored inside another object.
    virtual HRESULT NewDictionary(IQZS_Document* doc, int flags, IQZS_Object** dict) = 0;
    // A new empty array of doc.  capacity: a size hint (0, 1, 4 ...); flags as NewDictionary.
    virtual HRESULT NewArray(int capacity, IQZS_Document* doc, int flags, IQZS_Object** array) = 0;
    // A new indirect stream of doc with an empty dictionary and no data (SetData gives data).
    virtual HRESULT NewStream(IQZS_Document* doc, IQZS_Object** stream) = 0;
    // A new direct text string (PDFDocEncoding when the text fits it, else UTF-16BE with a BOM).
    // flags: host hint.
    virtual HRESULT NewString(LPCOLESTR text, IQZS_Document* doc, int flags,
                              IQZS_Object** string) = 0;
    // A new direct name object.
    virtual HRESULT NewName(ATOM32 name, IQZS_Document* doc, IQZS_Object** object) = 0;
    // A new direct integer object.
    virtual HRESULT NewInteger(std::int64_t value, IQZS_Document* doc, IQZS_Object** object) = 0;
    // A new direct real object written with at most `precision` decimals (0: six decimals).
    // E_INVALIDARG for a value that PDF cannot write (NaN, infinity).
    virtual HRESULT NewReal(double value, int precision, IQZS_Document* doc,
                            IQZS_Object** object) = 0;
    // A new empty filter list for IQZS_Object::SetData.
    virtual HRESULT NewFilterList(IQZS_FilterList** list) = 0;
};
QZ_DECLARE_IID(IQZS_Library, "BB84CDD0-F661-418A-8BFB-E4964A1CBF2B");

// ------------------------------------------------------------------------------ IQZS_FilterList
// An ordered list of filters to encode stream data with.  The first filter added is the first
// of the stream's /Filter array (the first to decode, so the last to encode).  An empty list
// stores the data unencoded.
struct IQZS_FilterList : IUnknown {
    // Appends a filter (atom of "FlateDecode", "DCTDecode", ...) with its decode parameters
    // (a dictionary, or null for none).
    virtual HRESULT Add(ATOM32 filter, IQZS_Object* decodeParms) = 0;
    virtual HRESULT GetCount(int* count) = 0;
};
QZ_DECLARE_IID(IQZS_FilterList, "46C977B4-0C0B-4773-8514-210512B29C3C");

// ------------------------------------------------------------------------------ IQZS_Document
// The object-level document: one PDF file's objects.
struct IQZS_Document : IUnknown {
    // The catalog (trailer /Root) dictionary.
    virtual HRESULT GetRoot(IQZS_Object** root) = 0;
    // The trailer dictionary.
    virtual HRESULT GetTrailer(IQZS_Object** trailer) = 0;
    // The document information dictionary.  create −1: make an empty indirect one (and link it
    // from the trailer) when there is none; 0: S_FALSE and null when there is none.
    virtual HRESULT GetInfoDict(int create, IQZS_Object** info) = 0;
    // Enumerates the indirect objects in ascending object number.  cursor: in, the smallest
    // object number to consider (callers start at 0 or 1, both give every object); out, the
    // number after the object returned.  S_FALSE and null after the last object.
    virtual HRESULT GetNextObject(int* cursor, IQZS_Object** object) = 0;
    // The two strings of the trailer's /ID (each null when missing); S_FALSE when /ID is not an
    // array of two strings.
    virtual HRESULT GetFileId(IQZS_Object** first, IQZS_Object** second) = 0;
    // Writes a new /ID.  flag −1: keep the first string and make a new second one (a new first
    // too when there is none); 0: a brand new identifier (both strings new and equal).
    // The writer keeps this /ID as it is when the document is saved.
    virtual HRESULT GenerateFileId(int flag) = 0;
    // QZS_SaveFlags bits describing the file as it was opened.
    virtual HRESULT GetSaveFlags(int* flags) = 0;
    // Exclusive lock of the document's objects for the calling thread (recursive).  wait: −1
    // waits without time-out; 0 tries once (S_FALSE when another thread holds it).
    virtual HRESULT Lock(int wait) = 0;
    virtual HRESULT Unlock() = 0;
};
QZ_DECLARE_IID(IQZS_Document, "A88BEA11-6123-42A3-A96C-2A46BF869A2F");

// ------------------------------------------------------------------------------ IQZS_Object
// One PDF object.  Dictionary methods also work on the dictionary of a stream.  Indexes are
// zero-based; a dictionary's entries are indexed in the library's (sorted key) order.
struct IQZS_Object : IUnknown {
    // ---- what it is
    virtual HRESULT GetType(int* type) = 0;                 // a QZS_ObjectType
    virtual HRESULT IsIndirect(VARIANT_BOOL* indirect) = 0; // has its own object number
    virtual HRESULT GetObjectNumber(int* number) = 0;       // 0 for a direct object
    virtual HRESULT GetDocument(IQZS_Document** doc) = 0;   // the owning document

    // ---- scalar values (E_INVALIDARG when the object is of another type)
    // Integer value; E_INVALIDARG also when it does not fit 32 bits.  A real is truncated.
    virtual HRESULT GetInteger(std::int32_t* value) = 0;
    virtual HRESULT GetInteger64(std::int64_t* value) = 0; // a real is truncated
    virtual HRESULT GetReal(double* value) = 0;            // integers and reals
    // Atom of a name object.  flags: host hint (the name is always interned).
    virtual HRESULT GetAtom(int flags, ATOM32* atom) = 0;
    // Text of a string (text-string decoding: UTF-16BE with BOM, UTF-8 with BOM, else
    // PDFDocEncoding) or of a name (its bytes as UTF-8).
    virtual HRESULT GetText(BSTR* text) = 0;
    virtual HRESULT GetNameText(BSTR* text) = 0; // text of a name object
    // Raw bytes of a string.  buffer null: only *length is set.  Otherwise at most size bytes
    // are copied; *length is always the full length.
    virtual HRESULT GetBytes(BYTE* buffer, int size, int* length) = 0;
    // Raw bytes of a name, as GetBytes.
    virtual HRESULT GetNameBytes(BYTE* buffer, int size, int* length) = 0;

    // ---- dictionaries and arrays: reading
    // Value under key (indirect references are resolved); S_FALSE and null when missing.
    virtual HRESULT Get(ATOM32 key, IQZS_Object** value) = 0;
    // Value under the key with this name text; S_FALSE and null when missing.
    virtual HRESULT GetByName(const char* name, IQZS_Object** value) = 0;
    // Entries of a dictionary or stream dictionary, items of an array.
    virtual HRESULT GetCount(int* count) = 0;
    // Key atom of dictionary entry index.  flags: host hint (keys are always interned, so an
    // existing entry never gives 0).
    virtual HRESULT GetKeyAtom(int index, int flags, ATOM32* key) = 0;
    // Raw bytes of the key of entry index into buffer (at most size bytes; buffer null: none);
    // *length = the key's full length.
    virtual HRESULT GetKeyBytes(int index, BYTE* buffer, int size, int* length) = 0;
    // Value of dictionary entry index or array item index (references resolved).
    virtual HRESULT GetItem(int index, IQZS_Object** value) = 0;
    // Type of array item index; QZS_NULL when out of range.
    virtual HRESULT GetItemType(int index, int* type) = 0;
    // Array item as a number; def when the item is missing or not a number.
    virtual HRESULT GetItemReal(int index, double def, double* value) = 0;
    virtual HRESULT GetItemInteger(int index, int def, int flags, int* value) = 0;
    // Typed dictionary lookups; def when the key is missing or of another type.
    virtual HRESULT GetNameOf(ATOM32 key, ATOM32 def, int flags, ATOM32* value) = 0;
    virtual HRESULT GetIntegerOf(ATOM32 key, int def, int* value) = 0;
    virtual HRESULT GetTextOf(ATOM32 key, LPCOLESTR def, BSTR* value) = 0; // def null: ""
    virtual HRESULT GetBooleanOf(ATOM32 key, VARIANT_BOOL def, VARIANT_BOOL* value) = 0;
    // Structural equality: *result 0 when both objects have the same type and value
    // (dictionaries: same keys and equal values; arrays: equal items; streams: the same
    // object).  Indirect values are equal when they are the same object.  Non-zero otherwise.
    virtual HRESULT Compare(IQZS_Object* other, int* result) = 0;

    // ---- dictionaries: writing (key atoms; E_INVALIDARG for atom 0)
    // Stores value under key: an indirect value by reference, a direct one as that object
    // (later edits of it show in both places).  flags: host hint.
    virtual HRESULT Set(ATOM32 key, IQZS_Object* value, int flags) = 0;
    virtual HRESULT SetByName(const char* name, IQZS_Object* value, int flags) = 0;
    virtual HRESULT SetName(ATOM32 key, ATOM32 value) = 0;
    virtual HRESULT SetInteger(ATOM32 key, int value) = 0;
    // precision: at most that many decimals (0: six); E_INVALIDARG for NaN or infinity.
    virtual HRESULT SetReal(ATOM32 key, double value, int precision) = 0;
    virtual HRESULT SetBoolean(ATOM32 key, VARIANT_BOOL value) = 0;
    virtual HRESULT SetBooleanByName(const char* name, VARIANT_BOOL value) = 0;
    // A text string (encoded as IQZS_Library::NewString).
    virtual HRESULT SetText(ATOM32 key, LPCOLESTR text) = 0;
    virtual HRESULT SetTextByName(const char* name, LPCOLESTR text) = 0;
    virtual HRESULT Remove(ATOM32 key) = 0; // S_FALSE when there was no such entry
    virtual HRESULT RemoveByName(const char* name) = 0;
    // Removes every entry of a dictionary or every item of an array.
    virtual HRESULT RemoveAll() = 0;
    // Removes the entries (dictionary) or items (array) whose value is that object (by
    // identity); S_FALSE when there was none.
    virtual HRESULT RemoveItem(IQZS_Object* value) = 0;
    // Makes this dictionary or array hold the same entries or items as other.  Direct values
    // are copied (later edits of either side do not show in the other); indirect values are
    // shared references.  For a stream target, its dictionary receives other's entries except
    // /Length, /Filter and /DecodeParms, which belong to the stream's own data.
    virtual HRESULT Assign(IQZS_Object* other) = 0;

    // ---- arrays: writing (index −1 or the item count appends)
    virtual HRESULT InsertItem(int index, IQZS_Object* value, int flags) = 0;
    virtual HRESULT InsertInteger(int index, int value) = 0;
    virtual HRESULT InsertReal(int index, double value, int precision) = 0;
    // count values inserted in order starting at index.
    virtual HRESULT InsertReals(int index, const double* values, int count, int precision) = 0;
    virtual HRESULT InsertFloats(int index, const float* values, int count, int precision) = 0;
    virtual HRESULT InsertName(int index, ATOM32 name) = 0;
    // Inserts a NAME made from the text (glyph names of a /Differences array).
    virtual HRESULT InsertText(int index, LPCOLESTR text) = 0;
    // Inserts a string with these raw bytes.
    virtual HRESULT InsertBytes(int index, const BYTE* bytes, int count) = 0;
    virtual HRESULT RemoveItems(int index, int count) = 0;
    // Replaces item index (E_INVALIDARG when out of range).
    virtual HRESULT SetItem(int index, IQZS_Object* value, int flags) = 0;
    virtual HRESULT SetItemReal(int index, double value, int precision) = 0;

    // ---- streams
    // Appends the stream's data to block.  decode: QZS_DECODE_ALL (−2, also −1) through every
    // filter, QZS_DECODE_RAW (0) as stored.  flags: host hint.  A filter that cannot be decoded
    // (or data over the decoded-size limit) fails with an error naming it; the block then keeps
    // nothing from this call.
    virtual HRESULT ReadData(IMemBlock* block, int decode, int flags) = 0;
    // The decoder chain: the first stage names the first filter of /Filter, GetNext walks the
    // rest.  Reading the first stage gives the data decoded at `level` (as ReadData's decode).
    // mode 0: for looking at the chain only (filters that cannot be decoded are named, reading
    // fails); mode 4: for reading (fails at once when a filter cannot be decoded).
    virtual HRESULT GetDecoder(int mode, int level, IQZS_StreamDecoder** decoder) = 0;
    // Replaces the data with the bytes of block encoded through filters (null or empty: stored
    // unencoded) and sets /Filter, /DecodeParms and /Length to match.  params: the
    // QZS_ImageParams record when the list holds DCTDecode (CCITTFaxDecode takes the width from
    // it, else from the stage's /Columns), otherwise ignored (may be null).
    // last: host hint (0 or the decoded size).
    virtual HRESULT SetData(IMemBlock* block, IQZS_FilterList* filters, const void* params,
                            int last) = 0;
    // Replaces the data as stored (no encoding) with everything read from source; /Filter and
    // /DecodeParms stay as they are, /Length is set.  second: reserved, must be null.
    // scratch: host hint; chunk: the read size (32768; 0 or less: 32768).
    virtual HRESULT SetRawData(IStream* source, IQZS_Object* second, const void* scratch,
                               int chunk) = 0;
    // A writer that encodes data through the stream's /Filter chain and replaces the stream's
    // data on Finish.  S_FALSE and null when a filter of the chain cannot be encoded.
    virtual HRESULT CreateStreamWriter(const QZS_ImageParams* params, int flags,
                                       IQZS_StreamWriter** writer) = 0;
    // Embeds the external file named by the stream's /F entry as the stream's data and removes
    // /F, /FFilter and /FDecodeParms.  flags: host hint.
    virtual HRESULT EmbedExternalData(int flags) = 0;
};
QZ_DECLARE_IID(IQZS_Object, "FBD1B4C9-1276-4E62-9BCB-E26DFD5AD05F");

// ------------------------------------------------------------------------------ decoders
// One stage of a stream's decode chain.  Read/GetSize/Reset/Skip/Seek act on the data decoded
// through the whole chain (at the level it was made with); GetFilterName/GetParams describe
// this stage.
struct IQZS_StreamDecoder : IUnknown {
    // Reads up to want decoded bytes; *got = bytes read (less than want only at the end).
    virtual HRESULT Read(BYTE* buffer, int want, int* got) = 0;
    // Total decoded size once known (after reading to the end or Seek(−1)), else bytes read.
    virtual HRESULT GetSize(std::int64_t* size) = 0;
    virtual HRESULT Reset() = 0; // back to the start
    // Skips n decoded bytes; *skipped (may be null) = bytes actually skipped.
    virtual HRESULT Skip(std::int64_t n, std::int64_t* skipped) = 0;
    // Moves to decoded offset pos; −1 = to the end.
    virtual HRESULT Seek(std::int64_t pos) = 0;
    // The next stage; S_FALSE and null at the last.
    virtual HRESULT GetNext(IQZS_StreamDecoder** next) = 0;
    // Atom of this stage's filter (0 for a stream without filters).
    virtual HRESULT GetFilterName(ATOM32* filter) = 0;
    // Puts this stage's decode parameters into cab's root (integers, booleans, names and
    // strings as texts).  flags: host hint.
    virtual HRESULT GetParams(IAUX_Cab* cab, int flags) = 0;
};
QZ_DECLARE_IID(IQZS_StreamDecoder, "BE76A1BE-1E60-41D5-BAB9-68519AE0D827");

// One stage of a stream writer's encode chain (walked from the writer itself with GetNext).
// Write/Finish act on the whole writer.
struct IQZS_StreamWriter : IUnknown {
    virtual HRESULT Write(const BYTE* bytes, int count) = 0;
    // Encodes what was written and makes it the stream's data (with /Length, /DecodeParms).
    virtual HRESULT Finish() = 0;
    virtual HRESULT GetNext(IQZS_StreamWriter** next) = 0;        // S_FALSE and null at the last
    virtual HRESULT GetFilterName(int index, ATOM32* filter) = 0; // index 0: this stage
    // This stage's decode-parameter object (a dictionary of doc), or S_FALSE and null.
    virtual HRESULT GetParams(IQZS_Document* doc, IQZS_Object** params) = 0;
    // Sets this stage's encoding parameters (for DCTDecode: "Quality" 1..100 in params) and the
    // image record.  following: the stage after this one (may be null).
    virtual HRESULT SetEncoding(IQZS_StreamWriter* following, IQZS_Object* params,
                                const QZS_ImageParams* image) = 0;
};
QZ_DECLARE_IID(IQZS_StreamWriter, "0AE6057D-8436-4F37-8142-40EA7CE7C64D");
