// The layered test file: three groups (the default configuration hides L2), two membership
// dictionaries (M1 hidden: all of L2 and L3 on; M2 visible: L2 or L3), marked content of each
// on page 1 with a structure-tree reference nested in a visible layer, an image XObject in the
// hidden layer, a form in a visible layer that hides part of its own content, and a hidden
// layer left open at the end of the page.  Page 2 draws plain content.
#pragma once

#include <string>

#include "tests/docstruct/ElementLevelFixture.h"

namespace layertest
{

struct Layered {
    QPDFObjectHandle l1, l2, l3, m1, m2, properties;
};

inline Layered BuildLayered(qztest::PdfBuilder& b)
{
    using dstest::Parse;
    Layered x;
    auto group = [&](const char* name) {
        return b.Pdf().makeIndirectObject(
            Parse(std::string("<< /Type /OCG /Name (") + name + ") >>"));
    };
    x.l1 = group("Visible");
    x.l2 = group("Hidden");
    x.l3 = group("Also visible");
    x.m1 = b.Pdf().makeIndirectObject(Parse("<< /Type /OCMD /P /AllOn >>"));
    x.m1.replaceKey("/OCGs", QPDFObjectHandle::newArray({x.l2, x.l3}));
    x.m2 = b.Pdf().makeIndirectObject(Parse("<< /Type /OCMD >>"));
    x.m2.replaceKey("/VE",
                    QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Or"), x.l2, x.l3}));

    x.properties = Parse("<< /Name (Default) >>");
    x.properties.replaceKey("/OFF", QPDFObjectHandle::newArray({x.l2}));
    x.properties.replaceKey("/Order", QPDFObjectHandle::newArray({x.l1, x.l2, x.l3}));
    QPDFObjectHandle ocProperties = QPDFObjectHandle::newDictionary();
    ocProperties.replaceKey("/OCGs", QPDFObjectHandle::newArray({x.l1, x.l2, x.l3}));
    ocProperties.replaceKey("/D", x.properties);
    b.Root().replaceKey("/OCProperties", ocProperties);

    QPDFObjectHandle page1 = b.AddPage(
        {0, 0, 200, 200},
        "/OC /oc1 BDC 0 0 1 rg 10 10 50 50 re f /P << /MCID 0 >> BDC 1 0 0 rg 20 20 10 10 re f "
        "EMC EMC\n"
        "/OC /oc2 BDC 0 1 0 rg 100 10 50 50 re f EMC\n"
        "/OC /m1 BDC 0 0 0 rg 10 100 50 50 re f EMC\n"
        "/OC /m2 BDC 0.5 g 100 100 50 50 re f EMC\n"
        "q 40 0 0 40 150 150 cm /ImH Do Q\n"
        "/FmV Do\n"
        "/OC /oc2 BDC 0 0 0 rg 0 180 20 20 re f\n");
    b.AddPage({0, 0, 200, 200}, "0 0 1 rg 10 10 50 50 re f\n");
    QPDFObjectHandle image =
        dstest::StreamOf(b,
                         "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                         "/ColorSpace /DeviceGray >>",
                         std::string("\x00\x40\x80\x20", 4));
    image.getDict().replaceKey("/OC", x.l2);
    QPDFObjectHandle form =
        dstest::StreamOf(b, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] >>",
                         "0 0 1 rg 150 60 30 30 re f /OC /h BDC 1 0 0 rg 160 70 5 5 re f EMC");
    form.getDict().replaceKey("/OC", x.l1);
    QPDFObjectHandle formResources = Parse("<< /Properties << >> >>");
    formResources.getKey("/Properties").replaceKey("/h", x.l2);
    form.getDict().replaceKey("/Resources", formResources);

    QPDFObjectHandle resources = Parse("<< /Properties << >> /XObject << >> >>");
    QPDFObjectHandle props = resources.getKey("/Properties");
    props.replaceKey("/oc1", x.l1);
    props.replaceKey("/oc2", x.l2);
    props.replaceKey("/m1", x.m1);
    props.replaceKey("/m2", x.m2);
    resources.getKey("/XObject").replaceKey("/ImH", image);
    resources.getKey("/XObject").replaceKey("/FmV", form);
    page1.replaceKey("/Resources", resources);
    return x;
}

// The fills ("f") of a content.
inline int Fills(const std::vector<dstest::Op>& ops)
{
    return dstest::CountOp(ops, "f");
}

} // namespace layertest
