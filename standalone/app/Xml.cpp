#include "standalone/app/Xml.h"

#include <expat.h>

#include <climits>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"

namespace qzhost
{

const std::string* XmlElement::Attribute(std::string_view attributeName) const
{
    for (const auto& [k, v] : attributes)
        if (k == attributeName) return &v;
    return nullptr;
}

namespace
{

struct Builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> open;
    std::string failure; // set when a handler stops the parse

    void Stop(std::string why)
    {
        if (failure.empty()) failure = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
{
    auto* b = static_cast<Builder*>(data);
    if (int(b->open.size()) >= qz::limits::kMaxXmlDepth) {
        b->Stop("elements nest too deeply");
        return;
    }
    auto e = std::make_unique<XmlElement>();
    e->name = name;
    for (int i = 0; attrs[i]; i += 2)
        e->attributes.emplace_back(attrs[i], attrs[i + 1]);
    XmlElement* raw = e.get();
    if (b->open.empty())
        b->root = std::move(e);
    else
        b->open.back()->children.push_back(std::move(e));
    b->open.push_back(raw);
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    auto* b = static_cast<Builder*>(data);
    if (!b->open.empty()) b->open.pop_back();
}

void XMLCALL OnText(void* data, const XML_Char* s, int len)
{
    auto* b = static_cast<Builder*>(data);
    if (!b->open.empty()) b->open.back()->text.append(s, std::size_t(len));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Builder*>(data)->Stop("document type declarations are not accepted");
}

} // namespace

std::unique_ptr<XmlElement> ParseXml(std::string_view document, std::string_view what)
{
    if (document.size() > std::size_t(INT_MAX))
        throw HostError(E_INVALIDARG, std::string(what) + ": document too large");
    Builder b;
    b.parser = XML_ParserCreate("UTF-8");
    if (!b.parser) throw std::bad_alloc();
    struct Free {
        XML_Parser p;
        ~Free() { XML_ParserFree(p); }
    } guard{b.parser};
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(b.parser, OnText);
    XML_SetStartDoctypeDeclHandler(b.parser, OnDoctype);
    if (XML_Parse(b.parser, document.data(), int(document.size()), XML_TRUE) != XML_STATUS_OK) {
        std::string why =
            !b.failure.empty() ? b.failure : XML_ErrorString(XML_GetErrorCode(b.parser));
        throw HostError(E_INVALIDARG, std::string(what) + ": " + why + " (line " +
                                          std::to_string(XML_GetCurrentLineNumber(b.parser)) + ")");
    }
    if (!b.root) throw HostError(E_INVALIDARG, std::string(what) + ": no root element");
    return std::move(b.root);
}

} // namespace qzhost
