// Gives a document without logical structure a structure tree: a "StructTreeRoot" with one
// "Document" element under which the outline is mirrored ("Part" elements for the top-level
// items, "Sect" for deeper ones, titled after the items).
#pragma once

#include "core/CBaseConverter.h"
#include "docstruct/DocStructObjects.h"

class CPDFA_StructTreeRootConverer : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFA_StructTreeRootConverer() override = default;

    // Releases the document kept from an earlier Convert.
    void Init() override;
    // A catalog that has "StructTreeRoot" stays as it is; otherwise the tree is built and the
    // fix recorded.  False only for an object that is not a document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
    // mode 2: the fix "'StructTreeRoot' was created"; any other mode: "'StructTreeRoot' is
    // missing" with the mode as severity.  Nothing without a report.
    void Report(IUnknown* object, ReportSeverity severity) override;

private:
    void BuildFromOutlines();
    // The root with its Document element, set as the catalog's "StructTreeRoot"; gives the
    // Document element.
    ComPtr<IQZS_Object> CreateStructTreeRoot(IQZS_Document* cos, IQZS_Object* catalog);
    // Appends to kids one element per item of the chain that starts at item.
    void BuildElements(IQZS_Document* cos, IQZS_Object* kids, IQZS_Object* item, int depth,
                       IQZS_Object* parent);

    ComPtr<IQZK_Document> document_;
    // Outline items already turned into elements, by identity (never cleared).
    docstruct::IdentitySet visited_;
};
