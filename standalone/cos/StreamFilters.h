// The filter chain of a stream (its stages as /Filter and /DecodeParms name them) and the
// encoders the structure library writes stream data with; shared by the files of
// standalone/cos/ only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standalone/cos/CosInternal.h"
#include "standalone/cos/JpxDecode.h"

namespace qzs
{

struct Stage {
    std::string filter;     // as written in /Filter, without the slash
    QPDFObjectHandle parms; // the stage's decode parameters (a dictionary) or uninitialized
};

// The full name of a filter, also for the abbreviations that inline images use.
std::string Canonical(const std::string& f);
// The filters of the PDF standard.  A decoder chain names each of them, decodable or not; a
// chain with any other filter cannot be built, since nothing is known of its data.
bool IsStandardFilter(const std::string& canonical);
bool CanEncode(const std::string& canonical);
// "stream N G" for an indirect stream, else "the stream".
std::string Describe(QPDFObjectHandle s);
// The stages of stream in /Filter order; HostError(E_BAD_PDF) for a malformed /Filter.
std::vector<Stage> FilterChain(QPDFObjectHandle stream);
// Throws HostError(E_OUTOFMEMORY) naming s and the limit.
[[noreturn]] void OverLimit(QPDFObjectHandle s,
                            std::size_t limit = qz::limits::kMaxDecodedStreamBytes);

// What the dictionary of a /JPXDecode stream tells its decoder (/ColorSpace, /SMaskInData).
JpxOptions JpxOptionsOf(QPDFObjectHandle stream);
// The JPEG 2000 data of a stream whose last filter is JPXDecode: its data decoded through the
// filters before that one.  HostError as ReadStreamData.
std::string ReadJpxData(QPDFObjectHandle stream,
                        std::size_t limit = qz::limits::kMaxDecodedStreamBytes);

// What the JPEG 2000 data of a stream whose last filter is JPXDecode says of itself (its
// headers only); nullopt when the data cannot be read or is not JPEG 2000.
std::optional<JpxInfo> JpxInfoOf(QPDFObjectHandle stream);

struct EncodeStep {
    std::string canonical;
    int quality = -1; // DCT: 1..100, −1 = the encoder's default
    std::optional<QZS_ImageParams> image;
    // The stage's parameters as given: CCITT takes /K (below 0 or absent: Group 4; 0 or more:
    // Group 3 one-dimensional) and, without an image record, /Columns from them.
    QPDFObjectHandle parms;
};

struct Encoded {
    std::string data;
    // Per step, in /Filter order: the decode parameters the encoder's data needs (CCITT: /K,
    // /Columns, /Rows), uninitialized where it needs none beyond the defaults.
    std::vector<QPDFObjectHandle> parms;
};

// Encodes data through steps, given in /Filter order: the last one encodes first.
// HostError(E_NOTIMPL) for a filter without an encoder, E_INVALIDARG for data the encoder
// cannot take (CCITT: not whole rows of 1-bit samples).
Encoded Encode(std::string data, const std::vector<EncodeStep>& steps);

// Data set with FlateDecode alone and no decode parameters is deflated when qpdf first asks for
// it (to write it, or for a read) and then kept, so data replaced before that is never
// deflated.  The bytes are those Encode gives.  Until then the stream's dictionary has no
// /Length (readers of the dictionary call SettleLazyLength first).
// Makes data, deflated on demand, the stream's data with the given /Filter (the step's name)
// and no /DecodeParms, and gives true; false (data untouched) where step is no such stage or
// the data is empty or over what may wait unencoded.
bool SetLazyFlateData(QPDFObjectHandle stream, std::string& data, const EncodeStep& step,
                      QPDFObjectHandle filter);
// The decoded data of a stream whose data SetLazyFlateData set and nothing has deflated or
// replaced since (its /Filter and /DecodeParms as set then); nullopt for any other stream.
std::optional<std::string> PendingPlainData(QPDFObjectHandle stream);
// Deflates such a stream's data now, which gives its dictionary the /Length that eagerly
// encoded data has.
void SettleLazyLength(QPDFObjectHandle stream);

} // namespace qzs
