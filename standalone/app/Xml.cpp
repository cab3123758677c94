/*
 * Turns an XML document into a tree of XmlElement nodes by one of two routes. ParseXml first tries
 * PlainReader, which reads a narrow subset by hand and gives up with nullptr at the first thing
 * outside it; expat then reads the same document again from the start, its callbacks building the
 * tree through a shared Builder. Both routes keep a stack of raw pointers to the open elements
 * while each parent owns its children, so the pointers stay valid as the tree grows. Malformed
 * input raises an error on the expat route alone.
 */
#include "standalone/app/Xml.h"

#include <expat.h>

#include <climits>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"

namespace qzhost
{

// The result points into this element's own list, so it is good only while the element lives and
// its attributes are unchanged. An attribute given as "" yields a pointer to an empty string, not
// nullptr.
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
    // The innermost open element is at the back and receives text and children. The stack is empty
    // before the root starts and after it ends.
    std::vector<XmlElement*> open;
    std::string failure; // set when a handler stops the parse

    void Stop(std::string why)
    {
        // Expat may still make a callback after a stop, so the first reason is kept.
        if (failure.empty()) failure = std::move(why);
        // XML_FALSE makes the stop final instead of a pause, so XML_Parse returns with an error.
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
{
    auto* b = static_cast<Builder*>(data);
    // Tested before the new element is pushed: with a limit of 3, a root, its child and its
    // grandchild pass and a fourth level stops the parse.
    if (int(b->open.size()) >= qz::limits::kMaxXmlDepth) {
        b->Stop("elements nest too deeply");
        return;
    }
    auto e = std::make_unique<XmlElement>();
    e->name = name;
    // Expat gives names and values alternately in one array ended by a null, so {"id", "a", null}
    // makes one pair.
    for (int i = 0; attrs[i]; i += 2)
        e->attributes.emplace_back(attrs[i], attrs[i + 1]);
    // Taken before the move below, which leaves e null.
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

// Expat may deliver one stretch of text in several calls, so the pieces are appended. Text on both
// sides of a child is joined as well: "a<b/>c" gives "ac".
void XMLCALL OnText(void* data, const XML_Char* s, int len)
{
    auto* b = static_cast<Builder*>(data);
    if (!b->open.empty()) b->open.back()->text.append(s, std::size_t(len));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Builder*>(data)->Stop("document type declarations are not accepted");
}

// The reader of plain documents.  Each step either consumes what it expects or declines the
// whole document (false); it never guesses.
class PlainReader
{
public:
    explicit PlainReader(std::string_view document)
        : p_(document.data()), end_(document.data() + document.size())
    {
    }

    // On any refusal the part of the tree built so far is freed with root, and the caller sees
    // only nullptr.
    std::unique_ptr<XmlElement> Read()
    {
        if (!Declaration()) return nullptr;
        SkipSpace();
        std::unique_ptr<XmlElement> root;
        if (!Element(root)) return nullptr;
        SkipSpace();
        if (p_ != end_) return nullptr;
        return root;
    }

private:
    static bool NameStart(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    static bool NameChar(char c)
    {
        return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    // Printable ASCII, which expat takes as it is in character data and attribute values.
    static bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

    // The length is compared first, so a match near the end of the document never reads past it.
    bool At(std::string_view s) const
    {
        return std::size_t(end_ - p_) >= s.size() && std::string_view(p_, s.size()) == s;
    }
    bool SkipSpace()
    {
        const char* start = p_;
        // A carriage return is not skipped: expat turns it into a newline, so such documents are
        // left to it.
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n'))
            ++p_;
        return p_ != start;
    }

    bool Declaration()
    {
        for (std::string_view d :
             {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>"}) {
            if (At(d)) {
                p_ += d.size();
                return true;
            }
        }
        return !At("<?");
    }

    bool Name(std::string& out)
    {
        if (p_ == end_ || !NameStart(*p_)) return false;
        const char* start = p_;
        while (p_ != end_ && NameChar(*p_))
            ++p_;
        out.assign(start, p_);
        return true;
    }

    // After '&': one of the five predefined entities and its ';'.
    bool Reference(std::string& out)
    {
        struct Entity {
            std::string_view name;
            char c;
        };
        static constexpr Entity kEntities[] = {
            {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
        // Each name includes its ';', so "&ampx" matches nothing and the document is declined.
        for (const Entity& e : kEntities) {
            if (At(e.name)) {
                p_ += e.name.size();
                out.push_back(e.c);
                return true;
            }
        }
        return false;
    }

    // After the element's name: its attributes up to '>' or "/>".
    bool Attributes(XmlElement& e, bool& empty)
    {
        for (;;) {
            // Space is required before an attribute but not before the end of the tag, so <a
            // b="1"c="2"> is declined while <a b="1"> is read.
            const bool spaced = SkipSpace();
            if (p_ == end_) return false;
            if (*p_ == '>') {
                ++p_;
                empty = false;
                return true;
            }
            if (At("/>")) {
                p_ += 2;
                empty = true;
                return true;
            }
            std::string name;
            if (!spaced || !Name(name)) return false;
            SkipSpace();
            if (p_ == end_ || *p_ != '=') return false;
            ++p_;
            SkipSpace();
            if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
            const char quote = *p_++;
            std::string value;
            // Each round copies a run of ordinary characters and then deals with what ended it:
            // "a&amp;b" takes "a", then the reference as '&', then "b" up to the closing quote.
            for (;;) {
                const char* run = p_;
                while (p_ != end_ && Printable(*p_) && *p_ != quote && *p_ != '&' && *p_ != '<')
                    ++p_;
                value.append(run, p_);
                if (p_ == end_) return false;
                if (*p_ == quote) {
                    ++p_;
                    break;
                }
                if (*p_ != '&') return false;
                ++p_;
                if (!Reference(value)) return false;
            }
            // Expat reports a repeated attribute as an error, so it must not be accepted here.
            for (const auto& [k, v] : e.attributes)
                if (k == name) return false;
            e.attributes.emplace_back(std::move(name), std::move(value));
        }
    }

    // One element and everything in it, with an explicit stack of the open elements.
    bool Element(std::unique_ptr<XmlElement>& root)
    {
        std::vector<XmlElement*> open;
        for (;;) {
            // At '<' of a start tag.
            if (p_ == end_ || *p_ != '<') return false;
            ++p_;
            if (int(open.size()) >= qz::limits::kMaxXmlDepth) return false;
            auto e = std::make_unique<XmlElement>();
            bool empty = false;
            if (!Name(e->name) || !Attributes(*e, empty)) return false;
            XmlElement* raw = e.get();
            if (open.empty())
                root = std::move(e);
            else
                open.back()->children.push_back(std::move(e));
            // An element closed by "/>" never becomes open. For a root such as <a/> the stack
            // stays empty, the content loop is skipped and the reading ends below.
            if (!empty) open.push_back(raw);
            // Content up to the next start tag; end tags close elements on the way.
            while (!open.empty()) {
                // Fetched anew in each round, because an end tag makes the parent the innermost
                // element.
                std::string& text = open.back()->text;
                const char* run = p_;
                while (p_ != end_ && (Printable(*p_) || *p_ == '\t' || *p_ == '\n') && *p_ != '<' &&
                       *p_ != '&' && *p_ != ']')
                    ++p_;
                text.append(run, p_);
                if (p_ == end_) return false;
                if (*p_ == ']') {
                    if (At("]]>")) return false;
                    // A ']' that does not begin "]]>" is ordinary text, taken one at a time so
                    // that the next one is tested too.
                    text.push_back(*p_++);
                } else if (*p_ == '&') {
                    ++p_;
                    if (!Reference(text)) return false;
                } else if (*p_ != '<') {
                    return false;
                } else if (At("</")) {
                    p_ += 2;
                    const std::string& name = open.back()->name;
                    // This compares only a prefix; the '>' demanded below rejects a longer name,
                    // as when "</ab>" meets an open "a".
                    if (!At(name)) return false;
                    p_ += name.size();
                    SkipSpace();
                    if (p_ == end_ || *p_ != '>') return false;
                    ++p_;
                    open.pop_back();
                } else {
                    break; // a child's start tag
                }
            }
            if (open.empty()) return true;
        }
    }

    const char* p_;
    const char* end_;
};

} // namespace

std::unique_ptr<XmlElement> ParsePlainXml(std::string_view document)
{
    return PlainReader(document).Read();
}

std::unique_ptr<XmlElement> ParseXml(std::string_view document, std::string_view what)
{
    // An oversized document skips the plain reader, so that the expat route raises the error for
    // it.
    if (document.size() <= std::size_t(INT_MAX))
        if (auto plain = ParsePlainXml(document)) return plain;
    return ParseXmlWithExpat(document, what);
}

std::unique_ptr<XmlElement> ParseXmlWithExpat(std::string_view document, std::string_view what)
{
    if (document.size() > std::size_t(INT_MAX))
        throw HostError(E_INVALIDARG, std::string(what) + ": document too large");
    Builder b;
    // The encoding given here overrides the one in the document's declaration.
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
        // After a handler's stop expat itself would only report an aborted parse, so the handler's
        // reason comes first.
        std::string why =
            !b.failure.empty() ? b.failure : XML_ErrorString(XML_GetErrorCode(b.parser));
        throw HostError(E_INVALIDARG, std::string(what) + ": " + why + " (line " +
                                          std::to_string(XML_GetCurrentLineNumber(b.parser)) + ")");
    }
    if (!b.root) throw HostError(E_INVALIDARG, std::string(what) + ": no root element");
    // A member is not moved implicitly on return, and a unique_ptr cannot be copied, so the move
    // is spelled out.
    return std::move(b.root);
}

} // namespace qzhost
