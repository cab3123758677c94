// Editing contents: element lists keep their indices right through removals and insertions,
// write-back keeps what nobody changed, and edited pages and forms still render.
#include "tests/standalone/content/ContentTestSupport.h"

using namespace qzktest;
using qzk::ContentObject;

namespace
{

std::vector<LONG> Types(ContentObject& c)
{
    std::vector<LONG> t;
    for (auto& e : c.Items())
        t.push_back(e->Type());
    return t;
}

std::vector<qzk::Matrix> Matrices(ContentObject& c)
{
    std::vector<qzk::Matrix> m;
    for (auto& e : c.Items()) {
        double v[6];
        EXPECT_EQ(e->GetMatrix(v), S_OK);
        m.push_back(qzk::Matrix::From(v));
    }
    return m;
}

ComPtr<ContentObject> Reparse(OpenDoc& d, ContentObject& c, QPDFObjectHandle resources)
{
    ComPtr<ContentObject> r(new ContentObject(d.content, resources, qzk::kOwnerPage));
    r->ParseData(c.Serialize());
    return r;
}

ComPtr<IQZK_ElementList> List(ContentObject& c)
{
    ComPtr<IQZK_ElementList> l;
    EXPECT_EQ(c.GetItems(l.put()), S_OK);
    return l;
}

const char* kThree = "q 1 0 0 rg 10 10 20 20 re f Q\n"
                     "0 0 1 rg 50 50 20 20 re f\n"
                     "0 1 0 RG 4 w 100 100 m 150 150 l S\n";

} // namespace

TEST(ContentEditing, ElementsOnePerPaintingOperatorWithTheirState)
{
    OpenDoc d = Wrap(OnePage(
        std::string(kThree) + "BT /F1 12 Tf 20 180 Td (Hi) Tj ET\n/Fm Do\n/Tag BMC EMC\n",
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
        "/XObject << /Fm << /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >> >> >>"));
    // A stream given inline in the resources is no stream; make the form a real one.
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    QPDFObjectHandle form = QPDFObjectHandle::newStream(d.pdf.get(), "0 0 5 5 re f");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm", form);
    ComPtr<ContentObject> c = PageContent(d, page);
    EXPECT_EQ(Types(*c), (std::vector<LONG>{qzk::kPath, qzk::kPath, qzk::kPath, qzk::kText,
                                            qzk::kForm, qzk::kMarkBegin, qzk::kMarkEnd}));
    auto& items = c->Items();
    LONG flags = 0;
    items[2]->GetPaintFlags(&flags);
    EXPECT_EQ(flags, 1);
    double w = 0;
    ComPtr<IQZK_DrawState> ds;
    ASSERT_EQ(items[2]->GetDrawState(ds.put()), S_OK);
    ds->GetLineWidth(&w);
    EXPECT_EQ(w, 4);
    ComPtr<IQZK_ColorState> cs;
    ASSERT_EQ(items[1]->GetColorState(cs.put()), S_OK);
    ComPtr<IQZK_Color> fill;
    ASSERT_EQ(cs->GetFillColor(fill.put()), S_OK);
    float comps[4] = {};
    LONG type = -1;
    fill->GetType(&type);
    fill->GetComponents(comps);
    EXPECT_EQ(type, qzk::kCsDeviceRGB);
    EXPECT_EQ(comps[2], 1.0f);
    LONG formId = 0;
    items[4]->GetFormId(&formId);
    EXPECT_NE(formId, 0);
    EXPECT_TRUE(d.content->ObjectOf(formId).isSameObjectAs(form));
    // The same object gives the same identifier, whatever asks.
    EXPECT_EQ(d.content->IdOf(qzk::ResKind::Form, form), formId);
    double box[4];
    items[0]->GetBBox(box);
    EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{10, 10, 30, 30}));
}

TEST(ContentEditing, RemoveAndInsertKeepIndicesAndInsertNewMinusOneGoesFirst)
{
    OpenDoc d = Wrap(OnePage(kThree));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    ComPtr<IQZK_ElementList> list = List(*c);
    ComPtr<IQZK_Element> first, third;
    list->GetItem(0, first.put());
    list->GetItem(2, third.put());
    ASSERT_EQ(list->RemoveItems(1, 1), S_OK);
    LONG n = 0;
    list->GetCount(&n);
    EXPECT_EQ(n, 2);
    ComPtr<IQZK_Element> now1;
    list->GetItem(1, now1.put());
    EXPECT_EQ(now1.get(), third.get());
    // Before the current element: it moves one place on.
    ComPtr<IQZK_Element> before, after, start;
    ASSERT_EQ(list->InsertCopy(third.get(), VARIANT_TRUE, qzk::kImage, before.put()), S_OK);
    ASSERT_EQ(list->InsertCopy(third.get(), VARIANT_FALSE, qzk::kMarkEnd, after.put()), S_OK);
    ASSERT_EQ(list->InsertNew(-1, qzk::kMarkBegin, start.put()), S_OK);
    std::vector<IQZK_Element*> order;
    for (auto& e : c->Items())
        order.push_back(e.get());
    EXPECT_EQ(order, (std::vector<IQZK_Element*>{start.get(), first.get(), before.get(),
                                                 third.get(), after.get()}));
    // Out-of-range edits fail and change nothing.
    EXPECT_NE(list->RemoveItems(4, 2), S_OK);
    EXPECT_NE(list->InsertNew(9, qzk::kPath, start.put()), S_OK);
    list->GetCount(&n);
    EXPECT_EQ(n, 5);
}

TEST(ContentEditing, UnchangedContentIsWrittenOperatorForOperator)
{
    std::string src =
        std::string("% a comment\n") + kThree +
        "/OC /L1 BDC q 2 0 0 2 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x10\x80 EI Q EMC\n";
    OpenDoc d = Wrap(OnePage(src, "<< /Properties << /L1 << /Type /OCG /Name (L) >> >> >>"));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    EXPECT_EQ(Types(*c), (std::vector<LONG>{qzk::kPath, qzk::kPath, qzk::kPath, qzk::kMarkBegin,
                                            qzk::kInlineImage, qzk::kMarkEnd}));
    EXPECT_EQ(Operators(c->Serialize()), Operators(src));
    ASSERT_TRUE(c->Items()[4]->AsInlineImage());
    EXPECT_EQ(c->Items()[4]->AsInlineImage()->inlineData, std::string("\x10\x80"));
    // Changed, the inline image is written anew with the same data.
    double m[6] = {4, 0, 0, 4, 1, 1};
    ASSERT_EQ(c->Items()[4]->SetMatrix(m), S_OK);
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(d.pdf->getAllPages()[0]));
    ASSERT_EQ(r->Items().size(), 6u);
    qzk::InlineImageElement* image = r->Items()[4]->AsInlineImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->inlineData, std::string("\x10\x80"));
    EXPECT_TRUE(qzk::Near(image->gs.ctm, qzk::Matrix::From(m)));
    EXPECT_EQ(image->inlineDict.getKey("/W").getIntValue(), 2);
}

TEST(ContentEditing, RemovalLeavesStateClipAndTextPositionForTheOthers)
{
    // The second path sets a clip and fills; the texts follow each other without positioning.
    std::string src = "0.5 g 1 0 0 1 5 5 cm\n"
                      "10 10 100 100 re W n\n"
                      "20 20 50 50 re W f\n"
                      "BT /F1 10 Tf 30 150 Td (AB) Tj (CD) Tj [(E) -500 (F)] TJ (G) ' ET\n"
                      "0 0 1 rg 60 60 10 10 re f\n";
    OpenDoc d = Wrap(
        OnePage(src, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                     "/FirstChar 65 /LastChar 71 /Widths [600 610 620 630 640 650 660] >> >> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    ASSERT_EQ(Types(*c), (std::vector<LONG>{qzk::kPath, qzk::kText, qzk::kText, qzk::kText,
                                            qzk::kText, qzk::kPath}));
    std::vector<qzk::Matrix> before = Matrices(*c);
    auto clipOfLast = c->Items()[5]->gs.clip;
    ASSERT_TRUE(clipOfLast);
    // Remove the clipping path, the first and the third text.
    c->Remove(3, 1);
    c->Remove(1, 1);
    c->Remove(0, 1);
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(Types(*r), (std::vector<LONG>{qzk::kText, qzk::kText, qzk::kPath}));
    std::vector<qzk::Matrix> after = Matrices(*r);
    EXPECT_TRUE(qzk::Near(after[0], before[2], 1e-6)) << "second text moved";
    EXPECT_TRUE(qzk::Near(after[1], before[4], 1e-6)) << "last text moved";
    EXPECT_TRUE(qzk::Near(after[2], before[5]));
    // The last path is still clipped twice (the clip of the removed path stays).
    int depth = 0;
    for (auto* k = r->Items()[2]->gs.clip.get(); k; k = k->nextClip.get())
        ++depth;
    EXPECT_EQ(depth, 2);
    // The colour in force is unchanged for what follows.
    EXPECT_EQ(r->Items()[0]->gs.fill.components, std::vector<double>{0.5});
}

TEST(ContentEditing, MarkedContentIsWrittenOnlyInPairsWithItsProperties)
{
    std::string src = "/P <</MCID 0>> BDC 0 0 10 10 re f EMC /Span BMC 1 1 5 5 re f EMC\n";
    OpenDoc d = Wrap(OnePage(src));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    ASSERT_EQ(c->Items().size(), 6u);
    ComPtr<IQZS_Object> props;
    ASSERT_EQ(c->Items()[1]->GetProperties(-1, props.put()), S_OK);
    ASSERT_TRUE(props);
    EXPECT_EQ(qzs::Unwrap(props.get()).getKey("/MCID").getIntValue(), 0);
    c->Remove(3, 1); // the /Span begin
    std::vector<std::string> ops = Operators(c->Serialize());
    EXPECT_EQ(ops, (std::vector<std::string>{"/P << /MCID 0 >> BDC", "0 0 10 10 re", "f", "EMC",
                                             "1 1 5 5 re", "f"}));
}

TEST(ContentEditing, InsertedElementsGetTheirStateInsideQAndTextObjectsStayIntact)
{
    std::string src = "1 0 0 rg BT /F1 20 Tf 10 100 Td (A) Tj (B) Tj ET\n";
    OpenDoc d =
        Wrap(OnePage(src, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                          "/FirstChar 65 /LastChar 66 /Widths [700 700] >> >> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    QPDFObjectHandle form = QPDFObjectHandle::newStream(d.pdf.get(), "0 g 0 0 1 1 re f");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"));
    LONG formId = d.content->IdOf(qzk::ResKind::Form, form);
    ComPtr<ContentObject> c = PageContent(d, page);
    std::vector<qzk::Matrix> before = Matrices(*c);
    ComPtr<IQZK_ElementList> list = List(*c);
    ComPtr<IQZK_Element> first, inserted;
    list->GetItem(0, first.put());
    // A form drawn between the two texts, with a new matrix and blend mode.
    ASSERT_EQ(list->InsertCopy(first.get(), VARIANT_FALSE, qzk::kForm, inserted.put()), S_OK);
    ASSERT_EQ(inserted->SetFormId(formId), S_OK);
    double m[6] = {50, 0, 0, 50, 120, 20};
    ASSERT_EQ(inserted->SetMatrix(m), S_OK);
    ComPtr<IQZK_GraphicsState> gs;
    ASSERT_EQ(inserted->GetGraphicsState(gs.put()), S_OK);
    gs->SetBlendMode(1);
    ASSERT_EQ(inserted->SetGraphicsState(gs.get()), S_OK);
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(Types(*r), (std::vector<LONG>{qzk::kText, qzk::kForm, qzk::kText}));
    std::vector<qzk::Matrix> after = Matrices(*r);
    EXPECT_TRUE(qzk::Near(after[0], before[0]));
    EXPECT_TRUE(qzk::Near(after[1], qzk::Matrix::From(m)));
    EXPECT_TRUE(qzk::Near(after[2], before[1], 1e-6)) << "the text after the insertion moved";
    EXPECT_EQ(r->Items()[1]->gs.ext.blendMode, 1);
    EXPECT_EQ(r->Items()[2]->gs.ext.blendMode, 0) << "the inserted state leaked";
    EXPECT_EQ(r->Items()[2]->gs.fill.components, (std::vector<double>{1, 0, 0}));
    // The page with the inserted form renders it: a black square at 120..170, 20..70.
    c->WriteInto(page.getKey("/Contents"), true);
    auto tmp =
        std::filesystem::temp_directory_path() / ("qzk-ins-" + std::to_string(::getpid()) + ".pdf");
    Save(*d.pdf, tmp);
    std::vector<Raster> img = Render(tmp, 72);
    std::filesystem::remove(tmp);
    ASSERT_EQ(img.size(), 1u);
    EXPECT_LT(Pixel(img[0], 145, 200 - 45), 40);
    EXPECT_GT(Pixel(img[0], 190, 200 - 45), 200);
}

TEST(ContentEditing, EditedFormWritesBackAndThePageStillRenders)
{
    OpenDoc d = Wrap(OnePage("q 1 0 0 1 20 20 cm /Fm Do Q", "<< >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    QPDFObjectHandle form =
        QPDFObjectHandle::newStream(d.pdf.get(), "0 g 0 0 40 40 re f 0 g 100 100 40 40 re f");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 160 160] >>"));
    page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm", d.pdf->makeIndirectObject(form));
    form = page.getKey("/Resources").getKey("/XObject").getKey("/Fm");
    ComPtr<IQZK_Content> fc = d.content->OpenContent(form, QPDFObjectHandle(), qzk::kOwnerForm);
    ContentObject* f = qzk::AsContentObject(fc.get());
    ASSERT_EQ(f->Items().size(), 2u);
    f->Remove(0, 1);
    f->WriteInto(form, true);
    EXPECT_EQ(form.getDict().getKey("/Filter").getName(), "/FlateDecode");
    auto tmp = std::filesystem::temp_directory_path() /
               ("qzk-form-" + std::to_string(::getpid()) + ".pdf");
    Save(*d.pdf, tmp);
    std::vector<Raster> img = Render(tmp, 72);
    std::filesystem::remove(tmp);
    ASSERT_EQ(img.size(), 1u);
    EXPECT_GT(Pixel(img[0], 40, 200 - 40), 200) << "the removed square is still drawn";
    EXPECT_LT(Pixel(img[0], 140, 200 - 140), 40) << "the kept square is gone";
}

TEST(ContentEditing, GlyphProcedureKeepsLeadingD1AndReportsItsGeometry)
{
    OpenDoc d = Wrap(OnePage("", "<< >>"));
    ComPtr<ContentObject> c(new ContentObject(d.content, QPDFObjectHandle(), qzk::kOwnerGlyph));
    c->ParseData("750 0 0 0 700 700 d1 0 0 700 700 re f");
    LONG kind = 0;
    double wx = 0, wy = 0;
    c->GetGeometry(&kind, &wx, &wy);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(wx, 750);
    ComPtr<IQZK_Element> e;
    ASSERT_EQ(List(*c)->InsertNew(-1, qzk::kPath, e.put()), S_OK);
    uint32_t ops[] = {qzk::kRect};
    double co[] = {1, 1, 2, 2};
    ASSERT_EQ(e->SetPath(1, ops, 4, co), S_OK);
    std::vector<std::string> out = Operators(c->Serialize());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "750 0 0 0 700 700 d1");
    EXPECT_EQ(Types(*c), (std::vector<LONG>{qzk::kPath, qzk::kPath}));
}

TEST(ContentEditing, ColourSpacesReportTypeAndComponents)
{
    struct Case {
        const char* space;
        int type, components;
    } cases[] = {
        {"/DeviceRGB", qzk::kCsDeviceRGB, 3},
        {"/DeviceCMYK", qzk::kCsDeviceCMYK, 4},
        {"[/CalGray << /WhitePoint [0.95 1 1.09] >>]", qzk::kCsCalGray, 1},
        {"[/Lab << /WhitePoint [0.95 1 1.09] >>]", qzk::kCsLab, 3},
        {"[/Indexed /DeviceRGB 1 <ff000000ff00>]", qzk::kCsIndexed, 1},
        {"[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 "
         "1] /N 1 >>]",
         qzk::kCsSeparation, 1},
        {"[/DeviceN [/A /B] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 "
         "1] /N 1 >>]",
         qzk::kCsDeviceN, 2},
        {"[/Pattern /DeviceRGB]", qzk::kCsPattern, 1},
    };
    OpenDoc d = Wrap(OnePage(""));
    for (const auto& k : cases) {
        qzk::CsPtr cs =
            d.content->ParseColorSpace(QPDFObjectHandle::parse(k.space), QPDFObjectHandle());
        EXPECT_EQ(cs->type, k.type) << k.space;
        EXPECT_EQ(cs->components, k.components) << k.space;
    }
    EXPECT_THROW(d.content->ParseColorSpace(QPDFObjectHandle::parse("/NoSuch"), QPDFObjectHandle()),
                 std::exception);
    EXPECT_THROW(
        d.content->ParseColorSpace(QPDFObjectHandle::parse("[/ICCBased 3]"), QPDFObjectHandle()),
        std::exception);
}

TEST(ContentEditing, DamagedContentKeepsItsBytes)
{
    OpenDoc d = Wrap(OnePage(""));
    ComPtr<ContentObject> c(new ContentObject(d.content, QPDFObjectHandle(), qzk::kOwnerPage));
    std::string bad = "0 0 10 10 re f [ ( unterminated";
    c->ParseData(bad);
    EXPECT_EQ(Operators(c->Serialize()).size(), Operators(bad).size());
}

TEST(ContentEditing, ChangedTextInsideATextObjectLeavesTheFollowingTextInPlace)
{
    std::string src = "BT /F1 10 Tf 20 100 Td (AB) Tj (CD) Tj ET\n";
    OpenDoc d =
        Wrap(OnePage(src, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                          "/FirstChar 65 /LastChar 68 /Widths [600 610 620 630] >> >> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    std::vector<qzk::Matrix> before = Matrices(*c);
    ComPtr<IQZK_TextState> ts;
    ASSERT_EQ(c->Items()[0]->GetTextState(ts.put()), S_OK);
    ts->SetRenderMode(3);
    ts->SetFontSize(20);
    ASSERT_EQ(c->Items()[0]->SetTextState(ts.get()), S_OK);
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 2u);
    EXPECT_EQ(r->Items()[0]->gs.text.renderMode, 3);
    EXPECT_EQ(r->Items()[0]->gs.text.size, 20);
    EXPECT_EQ(r->Items()[1]->gs.text.renderMode, 0) << "the change leaked to the next text";
    EXPECT_EQ(r->Items()[1]->gs.text.size, 10);
    EXPECT_TRUE(qzk::Near(Matrices(*r)[1], before[1], 1e-6)) << "the next text moved";
}

TEST(ContentEditing, TilingPatternContentAndGlyphProcedureWriteBack)
{
    OpenDoc d = Wrap(OnePage("/Pattern cs /P1 scn 0 0 100 100 re f", "<< >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    QPDFObjectHandle pat =
        QPDFObjectHandle::newStream(d.pdf.get(), "0 g 0 0 5 5 re f 1 g 5 5 5 5 re f");
    pat.replaceDict(QPDFObjectHandle::parse(
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>"));
    pat = d.pdf->makeIndirectObject(pat);
    page.getKey("/Resources").replaceKey("/Pattern", QPDFObjectHandle::newDictionary());
    page.getKey("/Resources").getKey("/Pattern").replaceKey("/P1", pat);
    ComPtr<ContentObject> c = PageContent(d, page);
    ComPtr<IQZK_ColorState> cs;
    ASSERT_EQ(c->Items()[0]->GetColorState(cs.put()), S_OK);
    ComPtr<IQZK_Color> fill;
    cs->GetFillColor(fill.put());
    LONG type = 0, index = 0;
    fill->GetType(&type);
    fill->GetPatternIndex(&index);
    EXPECT_EQ(type, qzk::kCsPattern);
    ComPtr<IQZK_Pattern> p = d.content->Pattern(index);
    ASSERT_TRUE(p);
    LONG ptype = 0;
    p->GetType(&ptype);
    EXPECT_EQ(ptype, 1);
    ComPtr<IQZK_Content> cell;
    ASSERT_EQ(p->GetContent(2, cell.put()), S_OK);
    ASSERT_EQ(qzk::AsContentObject(cell.get())->Items().size(), 2u);
    qzk::AsContentObject(cell.get())->Remove(1, 1);
    ASSERT_EQ(p->SetContent(cell.get(), 2), S_OK);
    auto data = pat.getStreamData(qpdf_dl_generalized);
    EXPECT_EQ(
        Operators(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())),
        (std::vector<std::string>{"0 g", "0 0 5 5 re", "f", "1 g"}));

    // A glyph procedure written through WriteToStream with a Flate filter list.
    QPDFObjectHandle glyph = QPDFObjectHandle::newStream(d.pdf.get(), "500 0 d0 0 0 100 100 re f");
    ComPtr<IQZK_Content> g = d.content->OpenContent(glyph, QPDFObjectHandle(), qzk::kOwnerGlyph);
    ComPtr<IQZS_FilterList> filters;
    ASSERT_EQ(qzs::StructureLibrary()->NewFilterList(filters.put()), S_OK);
    filters->Add(qzs::Atom("FlateDecode"), nullptr);
    QPDFObjectHandle target = QPDFObjectHandle::newStream(d.pdf.get());
    ASSERT_EQ(g->WriteToStream(d.content->Wrap(target).get(), nullptr, 0, filters.get()), S_OK);
    EXPECT_EQ(target.getDict().getKey("/Filter").getName(), "/FlateDecode");
    auto gd = target.getStreamData(qpdf_dl_generalized);
    EXPECT_EQ(
        Operators(std::string(reinterpret_cast<const char*>(gd->getBuffer()), gd->getSize()))[0],
        "500 0 d0");
}

TEST(ContentEditing, RemovedClippingTextStillClips)
{
    std::string src = "BT /F1 50 Tf 5 Tr 10 10 Td (AB) Tj ET 0 0 200 200 re f\n";
    OpenDoc d =
        Wrap(OnePage(src, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                          "/FirstChar 65 /LastChar 66 /Widths [600 610] >> >> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    ASSERT_EQ(Types(*c), (std::vector<LONG>{qzk::kText, qzk::kPath}));
    ASSERT_TRUE(c->Items()[1]->gs.clip);
    c->Remove(0, 1);
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(Types(*r), (std::vector<LONG>{qzk::kText, qzk::kPath}));
    EXPECT_EQ(r->Items()[0]->gs.text.renderMode, 7) << "the kept text must paint nothing";
    ASSERT_TRUE(r->Items()[1]->gs.clip);
    EXPECT_FALSE(r->Items()[1]->gs.clip->members.empty());
    EXPECT_EQ(r->Items()[1]->gs.text.renderMode, 5);
}

TEST(ContentEditing, MalformedOperatorsAreWrittenBackAsTheyStand)
{
    const char* cases[] = {
        "1 2 re f",                   // too few operands
        "1 2 3 cm 0 0 1 1 re f",      // a matrix of three numbers
        "/Missing Do /Nope sh",       // resources that are not there
        "12 Tf (a) Tj",               // Tf without a font name
        "(a) 5 Tj [1 (b)] ' Q Q Q",   // extra operands, unbalanced Q
        "/P BDC EMC EMC",             // BDC without properties, EMC without begin
        "BI /W 1 /H 1 ID x EI",       // a short inline image
        "q q q q 0 0 m 5 5 l W* n S", // unbalanced q, painting without a path
        "10 10 m 20 20 l",            // a path that is never painted
    };
    OpenDoc d = Wrap(OnePage(""));
    for (const char* src : cases) {
        ComPtr<ContentObject> c(
            new ContentObject(d.content, QPDFObjectHandle::newDictionary(), qzk::kOwnerPage));
        c->ParseData(src);
        EXPECT_EQ(Operators(c->Serialize()), Operators(src)) << src;
        // Every element can be removed without the writer losing its way.
        c->Remove(0, LONG(c->Items().size()));
        EXPECT_NO_THROW(c->Serialize()) << src;
    }
}

TEST(ContentEditing, StandardFontsWithoutWidthsMeasureLikeTheirMetrics)
{
    OpenDoc d = Wrap(OnePage(""));
    struct Case {
        const char* base;
        unsigned code;
        double width;
    } cases[] = {
        {"Helvetica", 'A', 667}, {"Helvetica-Bold", 'A', 722}, {"Times-Roman", 'A', 722},
        {"Courier", 'i', 600},   {"Helvetica", ' ', 278},      {"Times-Italic", 'm', 722},
    };
    for (const auto& k : cases) {
        QPDFObjectHandle f = QPDFObjectHandle::parse(
            std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + k.base + " >>");
        const qzk::FontMetrics& m = d.content->Metrics(f);
        EXPECT_TRUE(m.known) << k.base;
        EXPECT_NEAR(m.Width(k.code), k.width, 2) << k.base << " " << char(k.code);
    }
}

TEST(ContentEditing, ResourcesThatGlyphEditsNeedGoIntoTheFont)
{
    OpenDoc d = Wrap(OnePage(""));
    QPDFObjectHandle font = d.pdf->makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] >>"));
    QPDFObjectHandle form = QPDFObjectHandle::newStream(d.pdf.get(), "0 0 1 1 re f");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"));
    LONG formId = d.content->IdOf(qzk::ResKind::Form, form);
    QPDFObjectHandle glyph = QPDFObjectHandle::newStream(d.pdf.get(), "600 0 d0 0 0 500 500 re f");
    // The walk reads glyphs with merged resources that it does not store.
    ComPtr<IQZK_Content> g =
        d.content->OpenContent(glyph, QPDFObjectHandle::newDictionary(), qzk::kOwnerGlyph);
    ContentObject* c = qzk::AsContentObject(g.get());
    ComPtr<IQZK_Element> e;
    ASSERT_EQ(List(*c)->InsertCopy(c->Items()[0].get(), VARIANT_FALSE, qzk::kForm, e.put()), S_OK);
    ASSERT_EQ(e->SetFormId(formId), S_OK);
    QPDFObjectHandle target = QPDFObjectHandle::newStream(d.pdf.get());
    ASSERT_EQ(
        g->WriteToStream(d.content->Wrap(target).get(), d.content->Wrap(font).get(), 0, nullptr),
        S_OK);
    std::vector<std::string> ops = Operators(std::string(
        reinterpret_cast<const char*>(target.getStreamData(qpdf_dl_generalized)->getBuffer()),
        target.getStreamData(qpdf_dl_generalized)->getSize()));
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0], "600 0 d0");
    std::string name;
    for (auto& o : ops)
        if (o.size() > 3 && o.substr(o.size() - 2) == "Do") name = o.substr(0, o.find(' '));
    ASSERT_FALSE(name.empty());
    QPDFObjectHandle xo = font.getKey("/Resources").getKey("/XObject");
    ASSERT_TRUE(xo.isDictionary());
    EXPECT_TRUE(xo.getKey(name).isSameObjectAs(form)) << name;
}

namespace
{

// The member of the clip in force for element e (a clip made by a path has one).
ComPtr<IQZK_Element> ClipMember(qzk::ElementObject& e, ComPtr<IQZK_Element>* clipOut = nullptr)
{
    ComPtr<IQZK_DrawState> ds;
    EXPECT_EQ(e.GetDrawState(ds.put()), S_OK);
    ComPtr<IQZK_Element> clip;
    EXPECT_EQ(ds->GetClip(clip.put()), S_OK);
    if (!clip) return nullptr;
    ComPtr<IQZK_ElementList> members;
    EXPECT_EQ(clip->GetElements(members.put()), S_OK);
    ComPtr<IQZK_Element> m;
    EXPECT_EQ(members->GetItem(0, m.put()), S_OK);
    if (clipOut) *clipOut = clip;
    return m;
}

std::vector<double> PathCoords(IQZK_Element* e)
{
    LONG ops = 0, n = 0;
    EXPECT_EQ(e->GetPathSize(&ops, &n), S_OK);
    std::vector<std::uint32_t> o(std::size_t(ops) + 1);
    std::vector<double> c(std::size_t(n) + 1);
    EXPECT_EQ(e->GetPath(o.data(), c.data()), S_OK);
    c.resize(std::size_t(n));
    return c;
}

} // namespace

// An edit through a clip's member is the clip's own: another member object reads it back, and
// the clip is written anew in the place of its stored operators (under the edited matrix, which
// a cm pair sets and takes back), while every other operator keeps its bytes and the clip ends
// with the Q it ended with.
TEST(ContentEditing, ClipEditedThroughItsMemberIsWrittenInItsPlace)
{
    std::string src = "q 1 0 0 1 5 5 cm\n"
                      "0 0 m 600 0 l 0 600 l h W n\n"
                      "0 0 1 rg 10 10 50 50 re f\n"
                      "Q\n"
                      "1 0 0 rg 1 1 2 2 re f\n";
    OpenDoc d = Wrap(OnePage(src));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    ASSERT_EQ(c->Items().size(), 2u);

    // Reading the clip and setting what it already has changes nothing.
    ComPtr<IQZK_Element> member = ClipMember(*c->Items()[0]);
    ASSERT_TRUE(member);
    EXPECT_EQ(PathCoords(member.get()), (std::vector<double>{0, 0, 600, 0, 0, 600}));
    ComPtr<IQZK_DrawState> ds;
    ASSERT_EQ(member->GetDrawState(ds.put()), S_OK);
    ASSERT_EQ(member->SetDrawState(ds.get()), S_OK);
    EXPECT_EQ(Operators(c->Serialize()), Operators(src));

    const std::uint32_t ops[] = {qzk::kMoveTo, qzk::kLineTo, qzk::kLineTo, qzk::kClose};
    const double coords[] = {0, 0, 150, 0, 0, 150};
    ASSERT_EQ(member->SetPath(4, ops, 6, coords), S_OK);
    const double m[6] = {4, 0, 0, 4, 5, 5};
    ASSERT_EQ(member->SetMatrix(m), S_OK);
    ComPtr<IQZK_Element> clip;
    ComPtr<IQZK_Element> again = ClipMember(*c->Items()[0], &clip);
    EXPECT_EQ(PathCoords(again.get()), (std::vector<double>{0, 0, 150, 0, 0, 150}));
    double got[6];
    ASSERT_EQ(clip->GetMatrix(got), S_OK);
    EXPECT_TRUE(qzk::Near(qzk::Matrix::From(got), qzk::Matrix::From(m)));

    EXPECT_EQ(
        Operators(c->Serialize()),
        (std::vector<std::string>{"q", "1 0 0 1 5 5 cm", "4 0 0 4 0 0 cm", "0 0 m", "150 0 l",
                                  "0 150 l", "h", "W", "n", "0.25 0 0 0.25 0 0 cm", "0 0 1 rg",
                                  "10 10 50 50 re", "f", "Q", "1 0 0 rg", "1 1 2 2 re", "f"}));
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 2u);
    EXPECT_TRUE(qzk::Near(r->Items()[0]->gs.ctm, qzk::Matrix{1, 0, 0, 1, 5, 5}));
    ASSERT_TRUE(r->Items()[0]->gs.clip);
    EXPECT_EQ(r->Items()[0]->gs.clip->pathCoords, (std::vector<double>{0, 0, 150, 0, 0, 150}));
    EXPECT_TRUE(qzk::Near(r->Items()[0]->gs.clip->gs.ctm, qzk::Matrix::From(m)));
    EXPECT_FALSE(r->Items()[1]->gs.clip) << "the clip outlived its Q";

    // The edited clip given to an element outside it is made there with its own coordinates.
    ComPtr<IQZK_DrawState> outside;
    ASSERT_EQ(c->Items()[1]->GetDrawState(outside.put()), S_OK);
    ASSERT_EQ(outside->SetClip(clip.get()), S_OK);
    ASSERT_EQ(c->Items()[1]->SetDrawState(outside.get()), S_OK);
    r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 2u);
    ASSERT_TRUE(r->Items()[1]->gs.clip);
    EXPECT_EQ(r->Items()[1]->gs.clip->pathCoords, (std::vector<double>{0, 0, 150, 0, 0, 150}));
    EXPECT_TRUE(qzk::Near(r->Items()[1]->gs.clip->gs.ctm, qzk::Matrix::From(m)));
    EXPECT_TRUE(qzk::Near(r->Items()[1]->gs.ctm, qzk::Matrix{}));
}

// A path that paints and clips ("W f"): its clip still clips what follows when the path is
// changed or removed, with the clip's own edits when it has them.
TEST(ContentEditing, ChangedOrRemovedPathThatClipsKeepsItsClip)
{
    std::string src = "20 20 100 100 re W f 0 0 1 rg 0 0 200 200 re f\n";
    struct Case {
        const char* name;
        bool editPath, editClip, remove;
    } cases[] = {
        {"path changed", true, false, false},
        {"clip edited", false, true, false},
        {"both", true, true, false},
        {"path removed", false, false, true},
        {"removed, clip edited", false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OpenDoc d = Wrap(OnePage(src));
        QPDFObjectHandle page = d.pdf->getAllPages()[0];
        ComPtr<ContentObject> c = PageContent(d, page);
        ASSERT_EQ(c->Items().size(), 2u);
        const double moved[6] = {1, 0, 0, 1, 30, 0};
        if (k.editPath) {
            ASSERT_EQ(c->Items()[0]->SetMatrix(moved), S_OK);
        }
        if (k.editClip) {
            ComPtr<IQZK_Element> member = ClipMember(*c->Items()[1]);
            ASSERT_TRUE(member);
            const std::uint32_t ops[] = {qzk::kRect};
            const double coords[] = {10, 10, 50, 50};
            ASSERT_EQ(member->SetPath(1, ops, 4, coords), S_OK);
        }
        if (k.remove) c->Remove(0, 1);
        ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
        ASSERT_EQ(r->Items().size(), k.remove ? 1u : 2u);
        qzk::ElementObject& last = *r->Items().back();
        ASSERT_TRUE(last.gs.clip) << "the clip was lost";
        EXPECT_FALSE(last.gs.clip->nextClip);
        EXPECT_EQ(last.gs.clip->pathCoords, k.editClip ? (std::vector<double>{10, 10, 50, 50})
                                                       : (std::vector<double>{20, 20, 100, 100}));
        EXPECT_TRUE(qzk::Near(last.gs.ctm, qzk::Matrix{}));
        if (!k.remove) {
            double m[6];
            ASSERT_EQ(r->Items()[0]->GetMatrix(m), S_OK);
            EXPECT_TRUE(qzk::Near(qzk::Matrix::From(m),
                                  k.editPath ? qzk::Matrix::From(moved) : qzk::Matrix{}));
            ASSERT_TRUE(r->Items()[0]->AsPath());
            EXPECT_EQ(r->Items()[0]->AsPath()->pathCoords, (std::vector<double>{20, 20, 100, 100}));
        }
    }
}

// What cannot be edited says so: a clip made by text has no path, and a clip's place in the
// clip chain is fixed.
TEST(ContentEditing, ClipEditsThatCannotBeWrittenAreRefused)
{
    OpenDoc d =
        Wrap(OnePage("0 0 100 100 re W n BT /F1 50 Tf 5 Tr 10 10 Td (AB) Tj ET 0 0 9 9 re f\n",
                     "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                     "/FirstChar 65 /LastChar 66 /Widths [600 610] >> >> >>"));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    ASSERT_EQ(c->Items().size(), 2u);
    ComPtr<IQZK_DrawState> ds;
    ASSERT_EQ(c->Items()[1]->GetDrawState(ds.put()), S_OK);
    ComPtr<IQZK_Element> textClip;
    ASSERT_EQ(ds->GetClip(textClip.put()), S_OK);
    ASSERT_TRUE(textClip);
    const std::uint32_t ops[] = {qzk::kRect};
    const double coords[] = {1, 1, 2, 2};
    EXPECT_EQ(textClip->SetPath(1, ops, 4, coords), E_INVALIDARG);

    ComPtr<IQZK_Element> pathClip;
    ASSERT_EQ(textClip->GetNextClip(pathClip.put()), S_OK);
    ASSERT_TRUE(pathClip);
    ComPtr<IQZK_ElementList> members;
    ASSERT_EQ(pathClip->GetElements(members.put()), S_OK);
    ComPtr<IQZK_Element> member;
    ASSERT_EQ(members->GetItem(0, member.put()), S_OK);
    ComPtr<IQZK_DrawState> ms;
    ASSERT_EQ(member->GetDrawState(ms.put()), S_OK);
    ASSERT_EQ(ms->SetClip(textClip.get()), S_OK);
    EXPECT_EQ(member->SetDrawState(ms.get()), E_INVALIDARG);
    EXPECT_EQ(Operators(c->Serialize()),
              Operators("0 0 100 100 re W n BT /F1 50 Tf 5 Tr 10 10 Td (AB) Tj ET 0 0 9 9 re f"));
}

// Every kind answers the methods of its own kind and refuses or answers empty for the others',
// so a caller can ask any element anything: one element of each kind (and the clip in force)
// against the answers of every kind-specific method.
TEST(ContentEditing, EachKindAnswersItsOwnMethodsAndRefusesTheOthers)
{
    OpenDoc d = Wrap(
        OnePage("q 0 0 150 150 re W n\n"
                "0 0 10 10 re f\n"
                "BT /F1 12 Tf 3 Tr 20 20 Td (Hi) Tj ET\n"
                "/Im Do\n"
                "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI\n"
                "/Fm Do\n"
                "/Sh sh\n"
                "/Tag BMC EMC\n"
                "Q\n",
                "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
                "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    QPDFObjectHandle image = QPDFObjectHandle::newStream(d.pdf.get(), std::string("\x80", 1));
    image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 1 "
                                              "/Height 1 /BitsPerComponent 8 "
                                              "/ColorSpace /DeviceGray >>"));
    QPDFObjectHandle form = QPDFObjectHandle::newStream(d.pdf.get(), "0 0 5 5 re f");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im", image);
    xobjects.replaceKey("/Fm", form);
    page.getKey("/Resources").replaceKey("/XObject", xobjects);
    ComPtr<ContentObject> c = PageContent(d, page);
    ASSERT_EQ(Types(*c),
              (std::vector<LONG>{qzk::kPath, qzk::kText, qzk::kImage, qzk::kInlineImage, qzk::kForm,
                                 qzk::kShading, qzk::kMarkBegin, qzk::kMarkEnd}));
    std::vector<ComPtr<IQZK_Element>> elements(c->Items().begin(), c->Items().end());
    ComPtr<IQZK_Element> clip;
    {
        ComPtr<IQZK_DrawState> ds;
        ASSERT_EQ(elements[0]->GetDrawState(ds.put()), S_OK);
        ASSERT_EQ(ds->GetClip(clip.put()), S_OK);
        ASSERT_TRUE(clip);
    }
    elements.push_back(clip);

    struct Answers {
        LONG type;
        bool visible;
        LONG paintFlags;
        HRESULT textState, text, setText, inlineImage, setTag, getTag, elements, setPath,
            markedContent;
        bool imageId, formId, shadingId;
        LONG pathOps;
    };
    const HRESULT F = S_FALSE, I = E_INVALIDARG, N = E_FAIL;
    const Answers want[] = {
        {qzk::kPath, true, 2, F, F, I, F, I, F, I, S_OK, N, false, false, false, 1},
        {qzk::kText, false, 0, S_OK, S_OK, S_OK, F, I, F, I, I, N, false, false, false, 0},
        {qzk::kImage, true, 2, F, F, I, F, I, F, I, I, N, true, false, false, 0},
        {qzk::kInlineImage, true, 2, F, F, I, S_OK, I, F, I, I, N, false, false, false, 0},
        {qzk::kForm, true, 0, F, F, I, F, I, F, I, I, N, false, true, false, 0},
        {qzk::kShading, true, 2, F, F, I, F, I, F, I, I, N, false, false, true, 0},
        {qzk::kMarkBegin, false, 0, F, F, I, F, S_OK, S_OK, I, I, S_OK, false, false, false, 0},
        {qzk::kMarkEnd, false, 0, F, F, I, F, I, F, I, I, S_OK, false, false, false, 0},
        {qzk::kClip, false, 0, S_OK, F, I, F, I, F, S_OK, S_OK, N, false, false, false, 1},
    };
    ASSERT_EQ(elements.size(), std::size(want));
    ComPtr<IQZS_Object> newText = d.content->Wrap(QPDFObjectHandle::newString("Ho"));
    const LONG imageId = d.content->IdOf(qzk::ResKind::Image, image);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        IQZK_Element* e = elements[i].get();
        const Answers& a = want[i];
        SCOPED_TRACE("element of type " + std::to_string(a.type));
        LONG type = -1, flags = -1, ops = -1, coords = -1, id = -1;
        VARIANT_BOOL visible = VARIANT_FALSE;
        EXPECT_EQ(e->GetType(&type), S_OK);
        EXPECT_EQ(type, a.type);
        EXPECT_EQ(e->IsVisible(&visible), S_OK);
        EXPECT_EQ(visible != VARIANT_FALSE, a.visible);
        EXPECT_EQ(e->GetPaintFlags(&flags), S_OK);
        EXPECT_EQ(flags, a.paintFlags);
        ComPtr<IQZK_TextState> ts;
        EXPECT_EQ(e->GetTextState(ts.put()), a.textState);
        ComPtr<IQZS_Object> text, inlineImage;
        EXPECT_EQ(e->GetText(text.put()), a.text);
        EXPECT_EQ(e->GetInlineImage(inlineImage.put()), a.inlineImage);
        ATOM32 tag = 0;
        EXPECT_EQ(e->GetTag(&tag), a.getTag);
        EXPECT_EQ(tag != 0, a.getTag == S_OK);
        ComPtr<IQZK_Element> begin;
        EXPECT_EQ(e->GetMarkedContent(begin.put()), a.markedContent);
        ComPtr<IQZK_ElementList> members;
        EXPECT_EQ(e->GetElements(members.put()), a.elements);
        EXPECT_EQ(e->GetImageId(&id), S_OK);
        EXPECT_EQ(id != 0, a.imageId);
        EXPECT_EQ(e->GetFormId(&id), S_OK);
        EXPECT_EQ(id != 0, a.formId);
        EXPECT_EQ(e->GetShadingId(&id), S_OK);
        EXPECT_EQ(id != 0, a.shadingId);
        EXPECT_EQ(e->GetPathSize(&ops, &coords), S_OK);
        EXPECT_EQ(ops, a.pathOps);
        // The setters last: they edit the element when it is of their kind.
        EXPECT_EQ(e->SetText(newText.get(), nullptr), a.setText);
        EXPECT_EQ(e->SetTag(qzs::Atom("Other")), a.setTag);
        const std::uint32_t rect[] = {qzk::kRect};
        const double box[] = {1, 1, 2, 2};
        EXPECT_EQ(e->SetPath(1, rect, 4, box), a.setPath);
        EXPECT_EQ(e->SetImageId(imageId), a.imageId ? S_OK : E_INVALIDARG);
    }
}

TEST(ContentEditing, AChangedColourRewritesTheStoredOperatorsThatSetIt)
{
    // Element 0 and 1 fill with the k before them; element 2 strokes with the RG; element 3
    // fills with a k that stands before a q, after a q ... Q whose colour it does not use;
    // element 4 fills with a k of an outer level and one of its own; element 5 with the k of
    // the outer level the Q before it restores.
    std::string src = "0 0 0 1 k 0 0 10 10 re f 20 0 10 10 re f\n"
                      "0 1 0 RG 40 0 10 10 re S\n"
                      "q 1 1 0 0 k Q 0 0 1 0 k q 60 0 10 10 re f Q\n"
                      "0 1 0 0 k q 0 1 1 0 k 80 0 10 10 re f Q 100 0 10 10 re f\n";
    OpenDoc d = Wrap(OnePage(src));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    ComPtr<IQZK_ElementList> list = List(*c);
    ComPtr<IQZK_Element> rgbSource;
    ASSERT_EQ(list->GetItem(2, rgbSource.put()), S_OK);
    ComPtr<IQZK_ColorState> rgbState;
    ASSERT_EQ(rgbSource->GetColorState(rgbState.put()), S_OK);
    // A fill of DeviceRGB 0.25 0.5 0.75 for elements 0 and 3, as a colour conversion sets it.
    for (LONG index : {0, 3, 4}) {
        ComPtr<IQZK_Color> rgb;
        ASSERT_EQ(rgbState->GetStrokeColor(rgb.put()), S_OK);
        const float v[3] = {0.25f, 0.5f, 0.75f};
        ASSERT_EQ(rgb->SetComponents(v, 3), S_OK);
        ComPtr<IQZK_Element> e;
        ASSERT_EQ(list->GetItem(index, e.put()), S_OK);
        ComPtr<IQZK_ColorState> colors;
        ASSERT_EQ(e->GetColorState(colors.put()), S_OK);
        ASSERT_EQ(colors->SetFillColor(rgb.get()), S_OK);
        ASSERT_EQ(e->SetColorState(colors.get()), S_OK);
    }
    const std::vector<std::string> ops = Operators(c->Serialize());
    auto count = [&](const std::string& op) { return std::count(ops.begin(), ops.end(), op); };
    EXPECT_EQ(count("0 0 0 1 k"), 0) << "the replaced colour's operator stays";
    EXPECT_EQ(count("0 0 1 0 k"), 0);
    EXPECT_EQ(count("0 1 1 0 k"), 0);
    // Of an outer level a later Q restores for element 5: it stays.  Inside a closed q ... Q
    // where nothing paints with it, it had no effect and is left out.
    EXPECT_EQ(count("0 1 0 0 k"), 1);
    EXPECT_EQ(count("1 1 0 0 k"), 0);
    EXPECT_EQ(count("0 1 0 RG"), 1);

    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 6u);
    EXPECT_EQ(r->Items()[5]->gs.fill.components, (std::vector<double>{0, 1, 0, 0}));
    const std::vector<double> want = {0.25, 0.5, 0.75};
    // The unchanged element 1 took its colour from the same operator: it now paints the same.
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(r->Items()[i]->gs.fill.space);
        EXPECT_EQ(r->Items()[i]->gs.fill.space->type, qzk::kCsDeviceRGB);
        ASSERT_EQ(r->Items()[i]->gs.fill.components.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r->Items()[i]->gs.fill.components[k], want[k], 1e-6);
    }
    EXPECT_EQ(r->Items()[2]->gs.stroke.components, (std::vector<double>{0, 1, 0}));
}

// Gives element index of list the fill colour v (3 components of its own space), as a colour
// conversion sets it.
void SetFill(IQZK_ElementList* list, LONG index, const float (&v)[3])
{
    ComPtr<IQZK_Element> e;
    ASSERT_EQ(list->GetItem(index, e.put()), S_OK);
    ComPtr<IQZK_ColorState> colors;
    ASSERT_EQ(e->GetColorState(colors.put()), S_OK);
    ComPtr<IQZK_Color> fill;
    ASSERT_EQ(colors->GetFillColor(fill.put()), S_OK);
    ASSERT_EQ(fill->SetComponents(v, 3), S_OK);
    ASSERT_EQ(colors->SetFillColor(fill.get()), S_OK);
    ASSERT_EQ(e->SetColorState(colors.get()), S_OK);
}

// The fill element i of r paints with is v, in DeviceRGB.
void ExpectRgbFill(ContentObject& r, std::size_t i, const float (&v)[3])
{
    SCOPED_TRACE(i);
    ASSERT_LT(i, r.Items().size());
    const auto& painted = r.Items()[i]->gs.fill;
    ASSERT_TRUE(painted.space);
    EXPECT_EQ(painted.space->type, qzk::kCsDeviceRGB);
    ASSERT_EQ(painted.components.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(painted.components[k], v[k], 1e-6);
}

// Once a colour was replaced in a content, colour operators that nothing paints with are left
// out; the colour space an element's scn needs stays with it.
TEST(ContentEditing, ColourOperatorsNothingPaintsWithAreLeftOut)
{
    const std::string src = "/DeviceRGB cs 0.5 0.5 0.5 scn q 1 0 0 rg Q 0 0 10 10 re f\n"
                            "0 0 1 RG 20 0 10 10 re f /DeviceRGB CS q 0.1 0.2 0.3 SCN Q\n";
    OpenDoc d = Wrap(OnePage(src));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    const float v[3] = {0.25f, 0.5f, 0.75f};
    SetFill(List(*c).get(), 1, v);

    const std::vector<std::string> ops = Operators(c->Serialize());
    auto count = [&](const std::string& op) { return std::count(ops.begin(), ops.end(), op); };
    EXPECT_EQ(count("/DeviceRGB cs"), 1);
    EXPECT_EQ(count("0.5 0.5 0.5 scn"), 1);
    for (const char* gone : {"1 0 0 rg", "0 0 1 RG", "/DeviceRGB CS", "0.1 0.2 0.3 SCN"})
        EXPECT_EQ(count(gone), 0) << gone;
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 2u);
    EXPECT_EQ(r->Items()[0]->gs.fill.components, (std::vector<double>{0.5, 0.5, 0.5}));
    ExpectRgbFill(*r, 1, v);
}

// An element written anew in the colour space in force writes its components alone: the
// operator that set that space stays, even where the element sets its own colour.
TEST(ContentEditing, TheSpaceOfAColourWrittenAnewStays)
{
    // The stroked path between them paints no fill.
    const std::string src = "/DeviceRGB cs 0.5 0.5 0.5 scn 0 0 1 RG 50 50 5 5 re S\n"
                            "q 0 0 10 10 re f Q\n";
    OpenDoc d = Wrap(OnePage(src));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    const float v[3] = {0.25f, 0.5f, 0.75f};
    SetFill(List(*c).get(), 1, v);

    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 2u);
    ExpectRgbFill(*r, 1, v);
}

// Text written anew inside its text object goes back to the state around it afterwards, but
// not to a colour the conversion replaced in it: that colour is not written again.
TEST(ContentEditing, TextWrittenAnewDoesNotRestoreTheColourItReplaced)
{
    const std::string src = "0 0 0 rg BT /F1 12 Tf 10 10 Td (a) Tj 0 20 Td (b) Tj ET\n";
    OpenDoc d = Wrap(OnePage(src, "<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                  "/BaseFont /Helvetica >> >> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages()[0];
    ComPtr<ContentObject> c = PageContent(d, page);
    ComPtr<IQZK_ElementList> list = List(*c);
    const float v[3] = {0.25f, 0.5f, 0.75f};
    for (LONG index : {0, 1})
        SetFill(list.get(), index, v);
    const std::string out = c->Serialize();
    for (const std::string& op : Operators(out))
        EXPECT_TRUE(op.find("0 0 0 rg") == std::string::npos &&
                    op.find("0 0 0 scn") == std::string::npos)
            << "the replaced colour is set again: " << op << "\n"
            << out;
    ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
    ASSERT_EQ(r->Items().size(), 2u);
    for (std::size_t i : {0u, 1u})
        ExpectRgbFill(*r, i, v);
}

// A removed element whose colour was converted leaves its converted colour behind: the element
// after it, which paints with the same stored operator and was not edited, paints it too, and
// the replaced colour's operator is gone.
TEST(ContentEditing, ARemovedElementLeavesItsConvertedColour)
{
    for (const char* src : {"/GS1 gs 1 0 0 rg 0 0 10 10 re f 20 0 10 10 re f\n",
                            "BT /F1 12 Tf 1 0 0 rg 0 0 Td (a) Tj ET 20 0 10 10 re f\n"}) {
        SCOPED_TRACE(src);
        OpenDoc d = Wrap(OnePage(src, "<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                      "/BaseFont /Helvetica >> >> /ExtGState << /GS1 << >> >> >>"));
        QPDFObjectHandle page = d.pdf->getAllPages()[0];
        ComPtr<ContentObject> c = PageContent(d, page);
        const float v[3] = {0.25f, 0.5f, 0.75f};
        SetFill(List(*c).get(), 0, v);
        c->Remove(0, 1);

        const std::vector<std::string> ops = Operators(c->Serialize());
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "1 0 0 rg"), 0)
            << "the replaced colour's operator stays";
        ComPtr<ContentObject> r = Reparse(d, *c, PageResources(page));
        ASSERT_EQ(r->Items().size(), 1u);
        ExpectRgbFill(*r, 0, v);
    }
}
