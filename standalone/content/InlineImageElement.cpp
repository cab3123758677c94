// Inline images: the dictionary and data of BI ... ID ... EI, and the image stream they make.
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "platform/limits.h"
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

namespace
{
// Inline-image keys and filter names in full.
std::string FullKey(const std::string& k)
{
    // Keys and values need separate tables because a short form can mean two things: as a key "/I"
    // is /Interpolate, as a value in FullValue it is /Indexed.
    static const std::pair<const char*, const char*> keys[] = {{"/BPC", "/BitsPerComponent"},
                                                               {"/CS", "/ColorSpace"},
                                                               {"/D", "/Decode"},
                                                               {"/DP", "/DecodeParms"},
                                                               {"/F", "/Filter"},
                                                               {"/H", "/Height"},
                                                               {"/IM", "/ImageMask"},
                                                               {"/I", "/Interpolate"},
                                                               {"/W", "/Width"},
                                                               {"/L", "/Length"}};
    for (auto& [a, b] : keys)
        if (k == a) return b;
    // A key already spelled out, or not in the table, passes through unchanged.
    return k;
}
QPDFObjectHandle FullValue(QPDFObjectHandle v)
{
    static const std::pair<const char*, const char*> names[] = {
        {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},
        {"/Fl", "/FlateDecode"},     {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
        {"/DCT", "/DCTDecode"},      {"/G", "/DeviceGray"},       {"/RGB", "/DeviceRGB"},
        {"/CMYK", "/DeviceCMYK"},    {"/I", "/Indexed"}};
    if (v.isName()) {
        for (auto& [a, b] : names)
            if (v.getName() == a) return QPDFObjectHandle::newName(b);
        return v;
    }
    if (v.isArray()) {
        // The array is rebuilt rather than edited, so the element's own dictionary keeps its short
        // names. The recursion turns [/I /RGB 1 (...)] into [/Indexed /DeviceRGB 1 (...)].
        QPDFObjectHandle r = QPDFObjectHandle::newArray();
        for (int i = 0; i < v.getArrayNItems(); ++i)
            r.appendItem(FullValue(v.getArrayItem(i)));
        return r;
    }
    // Dictionaries come back as they are: names inside a /DecodeParms dictionary are not expanded.
    return v;
}
} // namespace

Box InlineImageElement::BBox()
{
    Box b;
    // An image fills the unit square of user space, so a matrix [200 0 0 100 50 60] gives the box
    // 50, 60, 250, 160.
    b.AddRect(gs.ctm, 0, 0, 1, 1);
    return b;
}

HRESULT InlineImageElement::GetInlineImage(IQZS_Object** stream)
{
    return HostCall([&] {
        // The stream is built on first request and kept; both setters below reset it, so the next
        // call builds it from the new dictionary or data.
        if (Null(inlineStream)) {
            QPDFObjectHandle s = QPDFObjectHandle::newStream(&doc->Pdf());
            QPDFObjectHandle d = s.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            QPDFObjectHandle filter, parms;
            // qpdf returns the keys sorted, and each short key sorts before its full form, so if
            // both /F and /Filter are present the full one wins.
            for (const auto& k : inlineDict.getKeys()) {
                std::string full = FullKey(k);
                QPDFObjectHandle v = FullValue(Detached(inlineDict.getKey(k)));
                if (full == "/Length") continue;
                if (full == "/ColorSpace" && v.isName() && resources.isDictionary()) {
                    // A resource name of the content's /ColorSpace: the stream gets the space.
                    QPDFObjectHandle r = resources.getKey("/ColorSpace");
                    // A name without an entry there, such as /DeviceRGB as a rule, stays a name.
                    if (r.isDictionary() && r.hasKey(v.getName())) v = r.getKey(v.getName());
                }
                // Filter and parameters are held back because replaceStreamData sets them together
                // with the data they describe.
                if (full == "/Filter")
                    filter = v;
                else if (full == "/DecodeParms")
                    parms = v;
                else
                    d.replaceKey(full, v);
            }
            // The data goes in still encoded; a null filter marks it as raw.
            s.replaceStreamData(inlineData, Null(filter) ? QPDFObjectHandle::newNull() : filter,
                                Null(parms) ? QPDFObjectHandle::newNull() : parms);
            // Stored only once complete, so an exception above leaves nothing half-built for the
            // next call.
            inlineStream = s;
        }
        return OutWrapped(doc, stream, inlineStream);
    });
}

HRESULT InlineImageElement::GetImage(IQZK_Image** image)
{
    return HostCall([&] {
        Need(image);
        *image = nullptr;
        ComPtr<IQZS_Object> s;
        // Called to fill inlineStream, which IdOf needs below; s merely holds the returned
        // reference.
        CheckHr(GetInlineImage(s.put()));
        if (!doc->Owner()) throw HostError(E_POINTER, "the content has no document");
        LONG id = doc->IdOf(ResKind::Image, inlineStream);
        return doc->Owner()->GetImage(id, image);
    });
}

HRESULT InlineImageElement::SetInlineImage(IQZS_Object* dict)
{
    return HostCall([&] {
        Need(dict);
        QPDFObjectHandle d = qzs::Unwrap(dict);
        // Only the dictionary of a stream is taken, not its data.
        if (d.isStream()) d = d.getDict();
        if (!d.isDictionary()) return E_INVALIDARG;
        MarkChanged();
        QPDFObjectHandle nd = QPDFObjectHandle::newDictionary();
        // Copying into a new dictionary keeps the later removeKey calls in SetInlineImageData away
        // from the caller's object. GetInlineImage writes its own /Type and /Subtype, and drops a
        // length spelled "/L".
        for (const auto& k : d.getKeys())
            if (k != "/Length" && k != "/Type" && k != "/Subtype") nd.replaceKey(k, d.getKey(k));
        inlineDict = nd;
        inlineStream = QPDFObjectHandle();
        return S_OK;
    });
}

HRESULT InlineImageElement::SetInlineImageData(IMemBlock* data, LONG)
{
    return HostCall([&] {
        Need(data);
        BYTE* p = nullptr;
        std::size_t n = 0;
        CheckHr(data->GetData(&p));
        CheckHr(data->GetSize(&n));
        // Checked before anything changes, so oversized data leaves the element as it was. The
        // parser applies the same limit.
        if (n > qz::limits::kMaxInlineImageBytes)
            throw HostError(E_INVALIDARG, "inline image larger than the limit");
        MarkChanged();
        inlineData.assign(reinterpret_cast<const char*>(p), n);
        // The data given is unencoded: the filters that described the old data go.
        for (const char* k : {"/F", "/Filter", "/DP", "/DecodeParms"})
            inlineDict.removeKey(k);
        // Set the dictionary before the data: a later SetInlineImage would bring back any filter
        // keys its argument has.
        inlineStream = QPDFObjectHandle();
        return S_OK;
    });
}

} // namespace qzk
