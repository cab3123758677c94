// The filter chain of a stream (its stages as /Filter and /DecodeParms name them) and the
// encoders the structure library writes stream data with; shared by the files of
// standalone/cos/ only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standalone/cos/CosInternal.h"

namespace qzs
{

struct Stage {
    std::string filter;     // as written in /Filter, without the slash
    QPDFObjectHandle parms; // the stage's decode parameters (a dictionary) or uninitialized
};

// The full name of a filter, also for the abbreviations that inline images use.
std::string Canonical(const std::string& f);
// Filters whose data qpdf cannot decode; reading them decoded fails with an error naming the
// filter until decoders for them join the stand-in.
bool NoDecoderYet(const std::string& canonical);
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

struct EncodeStep {
    std::string canonical;
    int quality = -1; // DCT: 1..100, −1 = the encoder's default
    std::optional<QZS_ImageParams> image;
};

// Encodes data through steps, given in /Filter order: the last one encodes first.
// HostError(E_NOTIMPL) for a filter without an encoder.
std::string Encode(std::string data, const std::vector<EncodeStep>& steps);

} // namespace qzs
