// Auxiliary family: parameter containers, memory blocks, integer sets, progress monitors,
// the message log and small services of the host's "AUX" extension.
// Declarations only.  Texts passed in are NUL-terminated UTF-16 (a BSTR will do); texts passed
// out are new BSTRs the caller frees; objects passed out carry one reference for the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fwd.h"

// Item type codes of parameter-container nodes (IAUX_CabNode::GetType).  IUnknown is 7: the
// document-opening operation's "Input" is tested for exactly that code.
enum AUX_ItemType : LONG {
    AUX_ITEM_NONE = 0, // a node without a value yet
    AUX_ITEM_INT = 1,
    AUX_ITEM_BOOL = 2,
    AUX_ITEM_STRING = 3,
    AUX_ITEM_ARRAY = 5,
    AUX_ITEM_DICTIONARY = 6,
    AUX_ITEM_UNKNOWN = 7,
};

// Message-log entry types (IAUX_MessageLog::AddMessage).
enum AUX_MessageType : LONG {
    AUX_MSG_ERROR = 1,
    AUX_MSG_WARNING = 2,
};

// ---------------------------------------------------------------- memory block
// A growable byte block.  GetData gives a writable pointer that stays valid until the block
// grows (Append) or is released; a block created with a size starts zero-filled.
struct IMemBlock : IUnknown {
    virtual HRESULT Append(const void* data, std::size_t count) = 0;
    virtual HRESULT GetData(BYTE** data) = 0;
    virtual HRESULT GetSize(std::size_t* size) = 0;
    // Copies up to count bytes from offset; *read gets the number copied (0 at or past the end,
    // which answers S_FALSE).
    virtual HRESULT Read(std::size_t offset, void* buffer, std::size_t count,
                         std::size_t* read) = 0;
};
QZ_DECLARE_IID(IMemBlock, "FFCEEA0A-FA57-4D67-86D6-82795783BD72");

// ---------------------------------------------------------------- cancellation
struct ICancelSignal : IUnknown {
    virtual HRESULT IsCanceled(VARIANT_BOOL* canceled) = 0;
};
QZ_DECLARE_IID(ICancelSignal, "83FBECB1-9287-4604-AC67-C3B613DA18B2");

// ---------------------------------------------------------------- progress monitor
// Slot order is fixed: the plug-in implements this interface too (its inner monitor for the
// renderer) and the host calls it through these slots.
struct IProgressMon : IUnknown {
    virtual HRESULT GetRange(double* range) = 0;
    virtual HRESULT SetRange(double range) = 0; // range <= 0 gives E_INVALIDARG
    virtual HRESULT GetPos(double* pos) = 0;
    virtual HRESULT SetPos(double pos) = 0; // clamped to [0, range]
    virtual HRESULT SetText(LPCOLESTR text) = 0;
    virtual HRESULT GetText(BSTR* text) = 0;
    virtual HRESULT SetTitle(LPCOLESTR title) = 0;
    virtual HRESULT GetTitle(BSTR* title) = 0;
    virtual HRESULT GetFlags(LONG* flags) = 0;
    virtual HRESULT SetFlags(LONG flags) = 0;
    virtual HRESULT SetFlagsMasked(LONG value, LONG mask) = 0;
    virtual HRESULT BeginOperation() = 0; // S_FALSE when an operation is already running
    virtual HRESULT EndOperation() = 0;   // S_FALSE when none is running
    virtual HRESULT IsCanceled(VARIANT_BOOL* canceled) = 0;
    // An optional second object that can signal cancellation; *signal may be null.
    virtual HRESULT GetCancelSignal(ICancelSignal** signal) = 0;
};
QZ_DECLARE_IID(IProgressMon, "E4A0AADA-704C-4EF0-BFDB-DF7348F35E9A");

// ---------------------------------------------------------------- parameter containers
// A node of a parameter container: a dictionary of named items, an array of items, or a single
// typed value (Int, Bool, String, IUnknown).  Named getters give the default when the item is
// missing or has no value; named setters create a missing item with the value's type.  A null
// or empty name means the node itself.  Values convert between Int and Bool (true is 1 in an
// Int item, any non-zero Int is true).
struct IAUX_CabNode : IUnknown {
    virtual HRESULT GetBool(LPCOLESTR name, VARIANT_BOOL defaultValue, VARIANT_BOOL* value) = 0;
    virtual HRESULT GetInt(LPCOLESTR name, LONG defaultValue, LONG* value) = 0;
    virtual HRESULT GetString(LPCOLESTR name, LPCOLESTR defaultValue, BSTR* value) = 0;
    virtual HRESULT SetBool(LPCOLESTR name, VARIANT_BOOL value) = 0;
    virtual HRESULT SetInt(LPCOLESTR name, LONG value) = 0;
    virtual HRESULT SetString(LPCOLESTR name, LPCOLESTR value) = 0;
    // key: a BSTR (child of a dictionary by name) or an integer (array item by index; an array
    // grows to reach the index; on a dictionary, its entry in order).  A missing child gives
    // S_FALSE and a null node.
    virtual HRESULT GetItem(const VARIANT& key, IAUX_CabNode** item) = 0;
    virtual HRESULT GetCount(LONG* count) = 0; // items of an array or entries of a dictionary
    virtual HRESULT GetType(LONG* type) = 0;   // AUX_ItemType
    virtual HRESULT GetName(BSTR* name) = 0;   // the node's id in its parent ("" for array items)
    // The node's own IUnknown value (null when it holds none).
    virtual HRESULT GetUnknown(IUnknown** value) = 0;
    virtual HRESULT PutUnknown(IUnknown* value) = 0;
    virtual HRESULT SetUnknown(LPCOLESTR name, IUnknown* value) = 0;
    virtual HRESULT GetNamedUnknown(LPCOLESTR name, IUnknown* defaultValue, IUnknown** value) = 0;
    // Deep copy of source's values into this node: items of source replace or join this node's;
    // items only this node has stay.
    virtual HRESULT CopyFrom(IAUX_CabNode* source) = 0;
};
QZ_DECLARE_IID(IAUX_CabNode, "2906E19C-F36F-4DF4-BC4A-4244EC7487B1");

struct IAUX_Cab : IUnknown {
    virtual HRESULT GetRoot(IAUX_CabNode** root) = 0;
};
QZ_DECLARE_IID(IAUX_Cab, "F2B1AAA8-5D51-4E8C-B9A3-0FEDA12543E1");

// ---------------------------------------------------------------- small services
// A set of non-negative integers (glyph numbers for subsetting), kept in ascending order.
struct IAUX_IntSet : IUnknown {
    // flags: -1 as every caller passes; the value joins the set (no duplicates).
    virtual HRESULT Add(LONG value, LONG flags) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetItem(LONG index, LONG* value) = 0; // ascending order
    virtual HRESULT Contains(LONG value, VARIANT_BOOL* contains) = 0;
};
QZ_DECLARE_IID(IAUX_IntSet, "F4208FDA-3B74-4A84-8A03-E4B2813C95E6");

struct IAUX_Math : IUnknown {
    // result = S(sx, sy) x matrix in PDF row-vector order [a b c d e f]: the scale is applied to
    // coordinates first, then the matrix.  result may alias matrix.
    virtual HRESULT ScaleMatrix(const double* matrix, double sx, double sy, double* result) = 0;
};
QZ_DECLARE_IID(IAUX_Math, "1A126282-7661-4D9C-81FC-A22C472C1986");

struct IAUX_MessageLog : IUnknown {
    // type: AUX_MessageType; the two reserved arguments are 0.
    virtual HRESULT AddMessage(LONG type, LPCOLESTR text, LONG reserved1, LONG reserved2) = 0;
};
QZ_DECLARE_IID(IAUX_MessageLog, "122CBF7A-643E-4F95-B15B-AAC8132EDB01");

// ---------------------------------------------------------------- the "AUX" extension
struct IAUX_Library : IUnknown {
    // A block of size zero-filled bytes (0 for an empty block).
    virtual HRESULT CreateMemBlock(std::size_t size, IMemBlock** block) = 0;
    // A container built from a "CabTemplate" XML document (UTF-8) for the root with id rootId.
    virtual HRESULT CreateCabFromTemplate(const void* xml, std::size_t size, LPCOLESTR rootId,
                                          IAUX_Cab** cab) = 0;
    virtual HRESULT CreateCab(IAUX_Cab** cab) = 0; // an empty dictionary root
    // An export target over a file path; it answers IQZW_FileSource.
    virtual HRESULT CreateFileObject(LPCOLESTR path, IUnknown** file) = 0;
    // A monitor that takes weight units of the parent's range, starting at the parent's
    // position when it is created; its own range maps onto those units.
    virtual HRESULT CreateSubProgress(IProgressMon* parent, double weight, IProgressMon** sub) = 0;
    virtual HRESULT CreateIntSet(LONG kind, IAUX_IntSet** set) = 0;
    virtual HRESULT GetMessageLog(IAUX_MessageLog** log) = 0; // *log may be null
    virtual HRESULT GetMath(IAUX_Math** math) = 0;
    // Whether a failing result code stands for a cancellation.
    virtual HRESULT IsCancelCode(HRESULT code, VARIANT_BOOL* isCancel) = 0;
};
QZ_DECLARE_IID(IAUX_Library, "2B7C4B87-4347-420D-9D06-8D7D54BEE40A");
