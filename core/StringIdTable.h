// The string names of the plug-in's messages, status texts, dialog texts, dialog items and
// operations, and their string identifiers: the numbers the host application gives each name.
// Report messages are recorded under these identifiers, texts fetched and dialog items
// addressed by them.  Registered once per process at set-up and only read afterwards.
//
// Code names an identifier by its name's text, checked when the code is compiled:
//     report->AddMessage(StringId("pdfa.msg.err.font"), params, kSeverityError, kObjectResource,
//                         location);
// A name outside the list below does not compile.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/com.h"

struct IQZW_Application;

inline constexpr std::size_t kStringNameCount = 234;

// The names in registration order: the converter name, the operations, the messages (errors,
// warnings and fixes interleaved as they were added), the parameter texts, the status texts,
// the dialog item names, the report dialog texts and the warnings of unchecked work.
inline constexpr const char16_t* kStringNames[kStringNameCount] = {
    u"pdfa.conv.name",
    u"op.document.convertToPDFA",
    u"op.document.convertToPDFX",
    u"pdfa.msg.err.alternate_presenatations",
    u"pdfa.msg.err.invalid.xform",
    u"pdfa.msg.err.embed_file_missing_key",
    u"pdfa.msg.err.embed_file_no_AF",
    u"pdfa.msg.err.embed_file_no_AFRelationship",
    u"pdfa.msg.err.embed_file_no_MIME_type",
    u"pdfa.msg.err.embed_file_no_ModDate",
    u"pdfa.msg.err.embed_file_not_PDF",
    u"pdfa.msg.err.embed_file_not_PDFA_compliance",
    u"pdfa.msg.err.font",
    u"pdfa.msg.err.halftone_has_name",
    u"pdfa.msg.err.image_bpc_more",
    u"pdfa.msg.err.font_map_PUA",
    u"pdfa.msg.warn.font_map_PUA",
    u"pdfa.msg.warn.annotofnotallowed",
    u"pdfa.msg.err.invalid_image",
    u"pdfa.msg.err.invalid_pattern",
    u"pdfa.msg.err.impl_limit_obj_size_more",
    u"pdfa.msg.err.impl_limit_pagebox_less",
    u"pdfa.msg.err.impl_limit_pagebox_more",
    u"pdfa.msg.err.impl_limit_val_out_range",
    u"pdfa.msg.err.incomp_docinfo_metadata",
    u"pdfa.msg.err.incomp_ge_cs_with_outintent",
    u"pdfa.msg.err.incomp_image_cs_with_outintent",
    u"pdfa.msg.err.incomp_shading_cs_with_outintent",
    u"pdfa.msg.err.keys_not_UR3_DocMDP",
    u"pdfa.msg.err.metadata_missing",
    u"pdfa.msg.err.mbox.missing",
    u"pdfa.msg.err.obj_validator_name_not_UTF8",
    u"pdfa.msg.err.outlinetitle.missing",
    u"pdfa.msg.err.filespecification",
    u"pdfa.msg.err.pageseparated",
    u"pdfa.msg.err.pressteps",
    u"pdfa.msg.err.preliminary.xfa",
    u"pdfa.msg.err.root.invalid.key",
    u"pdfa.msg.err.xfa",
    u"pdfa.msg.err.preliminary.modify",
    u"pdfa.msg.err.shouldbeEF",
    u"pdfa.msg.err.preliminary.secured",
    u"pdfa.msg.err.realnumber.high",
    u"pdfa.msg.err.realnumber.low",
    u"pdfa.msg.err.st_root_missing",
    u"pdfa.msg.err.st_root_elem_type_not_standard",
    u"pdfa.msg.err.substitute_filter",
    u"pdfa.msg.err.subtype_xform_missing",
    u"pdfa.msg.err.invalidfontobject",
    u"pdfa.msg.err.tagging_structure",
    u"pdfa.msg.err.used_egs_key",
    u"pdfa.msg.err.used_embedded_files",
    u"pdfa.msg.err.used_ext_stream",
    u"pdfa.msg.err.used_fiter",
    u"pdfa.msg.err.used_fiter_invalid",
    u"pdfa.msg.err.used_jpeg2000",
    u"pdfa.msg.err.used_key",
    u"pdfa.msg.err.used_obj_transparency",
    u"pdfa.msg.err.used_scale_factor",
    u"pdfa.msg.fix.added_mark_info",
    u"pdfa.msg.fix.annot",
    u"pdfa.msg.fix.added_layer_to_ocgs",
    u"pdfa.msg.err.layer_is_not_ocgs",
    u"pdfa.msg.fix.append.data",
    u"pdfa.msg.fix.blendingCS",
    u"pdfa.msg.fix.convert_ge_to",
    u"pdfa.msg.fix.convert_image_to",
    u"pdfa.msg.fix.convert_shading_to",
    u"pdfa.msg.fix.create_metadata",
    u"pdfa.msg.fix.create_res_dict",
    u"pdfa.msg.fix.create_st_root",
    u"pdfa.msg.fix.discard_action_annotation",
    u"pdfa.msg.fix.discard_action_catalog",
    u"pdfa.msg.fix.discard_action_outlines",
    u"pdfa.msg.fix.discard_action_document",
    u"pdfa.msg.fix.embed_file_fixed",
    u"pdfa.msg.fix.embed_file_set_AF",
    u"pdfa.msg.fix.embed_file_set_key_to",
    u"pdfa.msg.fix.embed_file_set_MIME",
    u"pdfa.msg.fix.embed_file_set_ModDate",
    u"pdfa.msg.fix.embed_ext_stream",
    u"pdfa.msg.fix.flatten_opt_contents",
    u"pdfa.msg.fix.flatten_transparency",
    u"pdfa.msg.fix.font",
    u"pdfa.msg.fix.font_rasterized",
    u"pdfa.msg.fix.insert_correct_parent_outline_item_key",
    u"pdfa.msg.fix.insert_parent_outline_item_key",
    u"pdfa.msg.fix.pages.root",
    u"pdfa.msg.fix.pages_parent",
    u"pdfa.msg.fix.added.structure.type",
    u"pdfa.msg.fix.rasterize.invalid.form",
    u"pdfa.msg.fix.recompress_image_to_target_BPC",
    u"pdfa.msg.fix.recompress_jpeg2000",
    u"pdfa.msg.fix.remove.alternate_presentations",
    u"pdfa.msg.fix.remove_annot",
    u"pdfa.msg.fix.remove_annot_invalid",
    u"pdfa.msg.fix.annotPDFX",
    u"pdfa.msg.fix.remove_egs_key",
    u"pdfa.msg.fix.remove_element_with_zero_cm",
    u"pdfa.msg.fix.remove_embedded_files",
    u"pdfa.msg.fix.remove_empty_text",
    u"pdfa.msg.fix.remove_ext_stream",
    u"pdfa.msg.fix.remove_interpolate",
    u"pdfa.msg.fix.remove_JS",
    u"pdfa.msg.fix.remove_key",
    u"pdfa.msg.fix.remove_scale_factor",
    u"pdfa.msg.fix.remove_transparency",
    u"pdfa.msg.fix.remove_TR",
    u"pdfa.msg.fix.remove.invalid.ge",
    u"pdfa.msg.fix.settitle.unk",
    u"pdfa.msg.fix.set_egs_key_to",
    u"pdfa.msg.fix.set_image_intent_to_rc_metric",
    u"pdfa.msg.fix.set_op_mode_to_0",
    u"pdfa.msg.fix.fixed.pageboxes",
    u"pdfa.msg.fix.set_page_size_to_pdfa",
    u"pdfa.msg.fix.set_PDFA_version_conformance",
    u"pdfa.msg.fix.set_PDFX_version",
    u"pdfa.msg.fix.synch_docinfo_metadata",
    u"pdfa.msg.fix.trapped",
    u"pdfa.msg.fix.io.set",
    u"rasterize.chk",
    u"pdfa.msg.fix.remove.embedded.files",
    u"pdfa.msg.warn.doc_has_transparent",
    u"pdfa.msg.warn.doc_not_marked",
    u"pdfa.msg.warn.font_not_map_Unicode",
    u"pdfa.msg.warn.doc_has_embeddedfiles",
    u"pdfa.msg.warn.doc_has_notpdf",
    u"pdfa.msg.warn.annot.is.RGB",
    u"pdfa.msg.warn.doc_has_layers",
    u"pdfa.msg.warn.st_root_elem_type_not_standard",
    u"pdfa.msg.warn.dictsize",
    u"pdfa.msg.warn.realvaluerange",
    u"pdfa.msg.fix.implementlimit",
    u"pdfa.msg.err.dictsize",
    u"pdfa.msg.warn.image.reencoded",
    u"pdfa.msg.err.io.no_profile",
    u"pdfa.msg.param.cs_based_on",
    u"pdfa.msg.param.cs_with_alternate",
    u"pdfa.msg.param.font_CIDToGID_name_not_Identity",
    u"pdfa.msg.param.font_convert_opentype",
    u"pdfa.msg.param.font_create_charset",
    u"pdfa.msg.param.font_create_CIDSet",
    u"pdfa.msg.param.font_create_CIDToGID",
    u"pdfa.msg.param.font_embed",
    u"pdfa.msg.param.font_fix_lenghts",
    u"pdfa.msg.param.font_fix_width",
    u"pdfa.msg.param.font_incomp_charset",
    u"pdfa.msg.param.font_incomp_CIDSet",
    u"pdfa.msg.param.font_incomp_width",
    u"pdfa.msg.param.font_incons_ordering",
    u"pdfa.msg.param.font_incons_registry",
    u"pdfa.msg.param.font_incons_supplement",
    u"pdfa.msg.param.font_insert_charset",
    u"pdfa.msg.param.font_insert_CIDSet",
    u"pdfa.msg.param.font_invalid_fontname",
    u"pdfa.msg.param.font_invalid_lenghts",
    u"pdfa.msg.param.font_license_error",
    u"pdfa.msg.param.font_missing_charset",
    u"pdfa.msg.param.font_missing_CIDSet",
    u"pdfa.msg.param.font_missing_CIDToGID",
    u"pdfa.msg.param.font_missing_glyph",
    u"pdfa.msg.param.font_not_map_Unicode",
    u"pdfa.msg.param.font_invalid_Unicode",
    u"pdfa.msg.param.font_refer_notdef",
    u"pdfa.msg.param.font_remove_diff_from_tt",
    u"pdfa.msg.param.font_tt_nonsymb_has_diff",
    u"pdfa.msg.param.font_tt_nonsymb_has_diff_names_not_from_AGL",
    u"pdfa.msg.param.font_tt_nonsymb_has_diff_not_enc31",
    u"pdfa.msg.param.font_tt_nonsymb_wrong_enc",
    u"pdfa.msg.param.font_tt_symb_more_one_enc",
    u"pdfa.msg.param.font_tt_symb_more_one_enc_not_enc30",
    u"pdfa.msg.param.font_tt_symb_enc_prohibit",
    u"pdfa.msg.param.font_tt_symb_enc_removed",
    u"pdfa.msg.param.font_unembed",
    u"pdfa.msg.param.font_unembed_CMap",
    u"pdfa.msg.param.font_unknown_enc",
    u"pdfa.msg.param.font_used_opentype",
    u"pdfa.msg.param.font_was_converted",
    u"pdfa.msg.param.Half_type",
    u"pdfa.msg.param.PSForm",
    u"pdfa.msg.param.created_CIDSet",
    u"pdfa.msg.param.created_CIDToGID",
    u"pdfa.msg.param.created_charset",
    u"pdfa.msg.param.transparent_bm",
    u"pdfa.msg.param.transparent_cafill",
    u"pdfa.msg.param.transparent_castroke",
    u"pdfa.msg.param.transparent_smask",
    u"pdfa.msg.param.transparent_smask_image",
    u"pdfa.msg.param.transparent_trgroup",
    u"pdfa.status.proc.saving",
    u"pdfa.status.proc.converting",
    u"pdfa.status.proc.convertingPage",
    u"pdfa.status.res.success",
    u"pdfa.status.res.fail",
    u"pdfa.status.proc.convertingX",
    u"pdfa.status.proc.cnvPage",
    u"pdfa.status.proc.tools.cnvPage",
    u"pdfa.status.proc.gatherfont",
    u"op_ok_button",
    u"op_cancel_button",
    u"op_conf_label",
    u"op_conf_part_combo",
    u"op_conf_conf_combo",
    u"op_prof_combo",
    u"op_conf_autopdfa_info",
    u"op_conf_group",
    u"op_embedfonts_chk",
    u"rpt.lbl",
    u"rptopt.combo",
    u"report.grp",
    u"report.lbl",
    u"dlg.pdfxOptions",
    u"standard.cmb",
    u"report.cmb",
    u"embedF.chk",
    u"removeannots.chk",
    u"profile.cmb",
    u"btn.ok",
    u"btn.cancel",
    u"options.grp",
    u"rep_messages_tree",
    u"btn.close",
    u"pdfa.dlg.rep.fixes",
    u"pdfa.dlg.rep.errors",
    u"pdfa.dlg.rep.warnings",
    u"pdfa.dlg.rep.noerr",
    u"pdfa.dlg.rep.nowarn",
    u"pdfa.dlg.rep.nofix",
    u"pdfa.msg.warn.not_checked.color",
    u"pdfa.msg.warn.not_checked.images",
    u"pdfa.msg.warn.not_checked.graphics",
    u"pdfa.msg.warn.not_checked.transparency",
    u"pdfa.msg.warn.not_checked.rasterize",
    u"pdfa.msg.warn.not_checked.invisible",
};

// The identifier of each name of kStringNames, at the same index; 0 until registered.
extern ATOM32 StringIdTable[kStringNameCount];

// The index of name (ASCII) in kStringNames, kStringNameCount when it is not there.
constexpr std::size_t FindStringName(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kStringNameCount; ++i) {
        const char16_t* s = kStringNames[i];
        std::size_t k = 0;
        while (k < name.size() && s[k] != 0 &&
               char16_t(static_cast<unsigned char>(name[k])) == s[k])
            ++k;
        if (k == name.size() && s[k] == 0) return i;
    }
    return kStringNameCount;
}

// A name of the list, resolved to its index at compile time.
struct StringNameRef {
    std::size_t index;
    consteval StringNameRef(const char* name) : index(FindStringName(name))
    {
        if (index == kStringNameCount) throw "not a registered string name";
    }
};

// The identifier of a registered name (0 before registration).
inline ATOM32 StringId(StringNameRef name) noexcept
{
    return StringIdTable[name.index];
}

// Registers every name of kStringNames with the application (length -1: each name ends at its
// terminator), in list order, once per process.  Later calls return S_OK at once and keep the
// first values.  Every name is asked for even after a failure; a call that fails, or answers
// 0, leaves that identifier 0, the result is then the first such failure (E_UNEXPECTED for an
// answer of 0), and the registration counts as not done, so that the next set-up runs it
// again.  E_POINTER for a null application.
HRESULT RegisterStringIds(IQZW_Application* application);
