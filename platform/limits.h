// Bounds on what outside input (a document, a stream, a host answer) can make the system
// allocate or recurse into.  Every check names one of these constants; each says why its value.
#pragma once

#include <cstddef>

namespace qz::limits {

// ReadAll reserves at most this much from a stream's own claim of its size: the claim is only
// a hint, and a stream that overstates it must not make us allocate before its data arrives.
// 64 MiB covers a whole ordinary file in one allocation.
inline constexpr std::size_t kStreamReserveHint = std::size_t(64) << 20;

// Host XML documents (string tables, parameter templates, dialog layouts) nest a few levels;
// 64 leaves room and keeps a hostile document from exhausting the stack of the tree builder.
inline constexpr int kMaxXmlDepth = 64;

// Parameter-container item sets refer to each other; deeper than 32 means a cycle in the
// template (a dictionary that contains itself), which would never finish building.
inline constexpr int kMaxCabNesting = 32;

// Indexing an array item past its end grows the array; no parameter array holds more than a
// few documents, so an index beyond this is a caller's error, not a request for memory.
inline constexpr int kMaxCabArrayItems = 1 << 16;

}  // namespace qz::limits
