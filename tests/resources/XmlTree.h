// A small element tree read with expat, for checking the module's XML resources.
#pragma once

#include <expat.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qztest
{

// One element and, through children, the subtree it owns. Pointers from Children() are valid only
// while the tree lives.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    // In mixed content such as a<b>x</b>c, the outer element gets "ac" and b gets "x".
    std::string text; // character data directly inside the element, concatenated
    std::vector<std::unique_ptr<XmlElement>> children;

    // Keeps an absent attribute (nullopt) apart from one that is present but empty.
    std::optional<std::string> Attribute(const std::string& key) const
    {
        auto it = attributes.find(key);
        if (it == attributes.end()) return std::nullopt;
        return it->second;
    }
    // Looks at direct children only, in document order; the list is empty when none has the name.
    std::vector<const XmlElement*> Children(const std::string& childName) const
    {
        std::vector<const XmlElement*> found;
        for (const auto& child : children)
            if (child->name == childName) found.push_back(child.get());
        return found;
    }
};

struct XmlParseResult {
    std::unique_ptr<XmlElement> root; // null when the document is not well-formed
    std::string error;                // expat's message and line when it is not
};

// Parses a complete document; the bytes must be the whole document (no terminator needed).
inline XmlParseResult ParseXml(std::span<const unsigned char> bytes)
{
    struct State {
        std::unique_ptr<XmlElement> root;
        // The path from the root to the innermost open element. The pointers stay valid because
        // moving a unique_ptr does not move its element.
        std::vector<XmlElement*> open;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attrs) {
            auto* s = static_cast<State*>(data);
            auto element = std::make_unique<XmlElement>();
            element->name = name;
            // Expat passes names and values alternately, ended by a null pointer.
            for (int i = 0; attrs[i]; i += 2)
                element->attributes[attrs[i]] = attrs[i + 1];
            XmlElement* raw = element.get();
            if (s->open.empty())
                s->root = std::move(element);
            else
                s->open.back()->children.push_back(std::move(element));
            s->open.push_back(raw);
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int len) {
        auto* s = static_cast<State*>(data);
        // Expat may deliver one run of text in several calls, so each piece is appended.
        if (!s->open.empty()) s->open.back()->text.append(chars, static_cast<std::size_t>(len));
    });
    XmlParseResult result;
    // XML_TRUE marks this as the final chunk, so an unclosed element is an error.
    if (XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK) {
        result.root = std::move(state.root);
    } else {
        // The error code and line must be read before the parser is freed. A partly built tree
        // stays in state and is dropped, leaving root null.
        result.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return result;
}

} // namespace qztest
