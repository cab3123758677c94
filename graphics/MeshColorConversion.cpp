/*
 * Converts a mesh shading's colours one element at a time. A reader unpacks each element, the
 * transform maps its colours, and a writer packs the result into a memory block. That block then
 * becomes the data of a new stream whose dictionary starts as a copy of the old one. The writer
 * has to be finished before the block is stored, and the copied dictionary has to be adjusted to
 * the new colour layout.
 */
#include "graphics/MeshColorConversion.h"

#include <algorithm>
#include <vector>

#include "color/ICLTransform.h"
#include "core/PdfNameAtomTable.h"
#include "graphics/StreamShadingWriter.h"
#include "platform/limits.h"

namespace
{
// Zero is the one accepted status. A negative one is raised as it is, while a positive one means
// nothing was converted and is raised as E_FAIL.
void CheckTransform(std::int32_t status)
{
    if (status < 0) _com_issue_error(status);
    if (status != 0) _com_issue_error(E_FAIL);
}
} // namespace

ComPtr<IQZS_Object> ConvertMeshShadingStream(IQZS_Library* qzs, IQZS_Document* doc,
                                             IAUX_Library* aux, ComPtr<IQZK_Shading> shading,
                                             ICLTransform& transform, MeshConversionResult* result)
{
    if (!qzs || !doc || !aux || !shading) _com_issue_error(E_POINTER);
    MeshConversionResult local;
    MeshConversionResult& r = result ? *result : local;
    // Clearing first keeps counts from an earlier call out of the result, even when a check below
    // raises.
    r = MeshConversionResult{};

    ComPtr<IQZS_Object> old;
    CheckHr(shading->GetObject(old.put()));
    StreamShadingReader reader(shading, true);
    const MeshStreamParams& in = reader.Params();
    if (!in.IsSupportedType()) _com_issue_error(E_INVALIDARG);
    ComPtr<IQZS_Object> function;
    CheckHr(old->Get(PdfNameAtom("Function"), function.put()));
    if (function) _com_issue_error(E_INVALIDARG);

    const std::uint32_t source = transform.GetSourceComponents();
    const std::uint32_t target = transform.GetTargetComponents();
    const auto limit = std::uint32_t(qz::limits::kMaxFunctionComponents);
    // The transform reads `source` values per colour: the stream must carry that many.
    if (source == 0 || source > in.components || target == 0 || target > limit)
        _com_issue_error(E_INVALIDARG);

    // Type, bit widths and coordinate ranges stay as they were; only the colour layout changes.
    // The 0..1 ranges set here must match the pairs written to Decode further down.
    MeshStreamParams out = in;
    out.components = target;
    out.colorMin.assign(target, 0.0);
    out.colorMax.assign(target, 1.0);

    ComPtr<IMemBlock> block;
    CheckHr(aux->CreateMemBlock(0, block.put()));
    if (!block) _com_issue_error(E_POINTER);
    {
        StreamShadingWriter writer(out, block);
        MeshElement element;
        MeshElement converted;
        converted.Resize(out.PointsPerElement(), out.ColorValuesPerElement());
        std::vector<float> input(in.components);
        // The output buffer has room for at least four floats, even for a one-component target.
        std::vector<float> output(std::max<std::uint32_t>(target, 4));
        const std::uint32_t colours = in.IsPatchMesh() ? 4 : 1;
        while (reader.ReadMeshElement(element)) {
            converted.flag = element.flag;
            converted.x = element.x;
            converted.y = element.y;
            // Corners lie one after another. From 3 to 4 components, corner k = 2 is read from
            // colors[6..8] and written to colors[8..11].
            for (std::uint32_t k = 0; k < colours; ++k) {
                // The transform may work in its input buffer: hand it a copy.
                std::copy_n(element.colors.begin() + k * in.components, in.components,
                            input.begin());
                CheckTransform(transform.Transform(input.data(), output.data()));
                std::copy_n(output.begin(), target, converted.colors.begin() + k * target);
            }
            if (!writer.WriteMeshElement(converted)) _com_issue_error(E_FAIL);
            ++r.elements;
        }
        if (!writer.Finish()) _com_issue_error(E_FAIL);
    }
    r.ending = reader.Status();
    // Truncated data does not stop the conversion: the elements read whole before the break are
    // kept.
    if (r.ending == MeshReadStatus::kBadFlag) return nullptr;

    ComPtr<IQZS_Object> stream;
    CheckHr(qzs->NewStream(doc, stream.put()));
    // Assign shares indirect values and copies direct ones, so the new Decode below and later
    // edits of the new dictionary leave the old shading alone.
    CheckHr(stream->Assign(old.get()));
    // The copied bit widths still describe the new data because the writer used the same ones; the
    // colour space no longer does.
    CheckHr(stream->Remove(PdfNameAtom("ColorSpace")));
    ComPtr<IQZS_Object> decode;
    // Three target components give 4 + 6 = 10 entries.
    CheckHr(qzs->NewArray(int(4 + 2 * target), doc, 0, decode.put()));
    // The x and y ranges are the old items themselves, not reals written back at a precision.
    ComPtr<IQZS_Object> oldDecode;
    CheckHr(old->Get(PdfNameAtom("Decode"), oldDecode.put()));
    for (int i = 0; i < 4; ++i) {
        ComPtr<IQZS_Object> item;
        CheckHr(oldDecode->GetItem(i, item.put()));
        CheckHr(decode->InsertItem(i, item.get(), 0));
    }
    for (std::uint32_t c = 0; c < target; ++c) {
        CheckHr(decode->InsertInteger(-1, 0));
        CheckHr(decode->InsertInteger(-1, 1));
    }
    CheckHr(stream->Set(PdfNameAtom("Decode"), decode.get(), 0));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(qzs->NewFilterList(filters.put()));
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    CheckHr(stream->SetData(block.get(), filters.get(), nullptr, 0));
    return stream;
}
