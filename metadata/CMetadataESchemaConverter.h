// The XMP check of the document's packet (Convert) and of every other object's "Metadata"
// stream (Finish, skipping the streams already checked in this run).  Its one report entry is
// the fix "pdfa.msg.fix.create_metadata" when the document's packet cannot be read (or is too
// large) and an empty packet takes its place; the Info agreement, which runs after it, fills
// that packet.
#pragma once

#include "core/CBaseConverter.h"

class CMetadataESchemaConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // The document's packet.  The information dictionary leaves this step as it entered it,
    // whatever the host does when the new packet is loaded.  False only for an object that is
    // not a core document; a document without XMP gets none.
    bool Convert(IUnknown* object) override;
    ~CMetadataESchemaConverter() override = default;
    int GetLevel() const override { return kLevelDocument; }
    // Every indirect dictionary or stream with a "Metadata" entry of the converter's document
    // (the tree's; outside a tree the one Convert was given), except the catalog's packet,
    // which is Convert's.  False only without a document.
    bool Finish() override;

private:
    ComPtr<IQZK_Document> converted_;
};
