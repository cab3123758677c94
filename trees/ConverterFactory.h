// The converter factory (converters by identifier) and the PDF/X trees built from identifier
// lists.
//
// For the export run: BuildPdfxTree(context) gives the PDF/X root for the settings' "Standard";
// the PDF/A root comes from BuildPdfaTree (trees/PDFA_DocConverter.h).  Both are declared
// together in trees/ConversionTrees.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class CBaseConverter;
class CConfig;
class CDocIterator;

struct ConverterRow;

// The factory's rows of the converter table (trees/ConverterClasses.h): every identifier the
// factory knows, ascending.
std::span<const ConverterRow> FactoryTable() noexcept;

// A new converter for id over context, constructed with that id; none for an identifier outside
// the table and for a missing part (trees/ConverterClasses.h).  The caller owns it.
std::unique_ptr<CBaseConverter> CreateConverter(int id, CConfig* context);

// A new PDF/X root (CDocIterator: root, page iterator, graphics-element iterator) with the
// factory's converter for every identifier in list order attached through AddConverter, which
// sorts each into its level; identifiers without a converter are passed over, and the unchecked
// work of those that are missing parts, and of the drivers' missing colour manager, is reported
// (ReportUncheckedWork in trees/ConverterClasses.h).  None for an empty list.  The root's Init is
// not called.
std::unique_ptr<CDocIterator> BuildConverterChain(std::span<const std::int32_t> ids,
                                                  CConfig* context);

// The identifier list of a PDF/X standard (1 PDF/X-1a, 2 PDF/X-3, 3 PDF/X-4); empty for any
// other value.
std::span<const std::int32_t> PdfxConverterIds(int standard) noexcept;

// The PDF/X tree of a run: the list of the settings' PDF/X standard through
// BuildConverterChain, then the root's Init.  Raises _com_error(E_INVALIDARG) with a text for
// the report's "ErrorMessage" when the context has no settings, when they are not those of a
// PDF/X run (the options were not read, see ConverterParams::ReadFromParams), or when they
// name no PDF/X standard; a run must fail then rather than convert nothing and succeed.
std::unique_ptr<CDocIterator> BuildPdfxTree(CConfig* context);
