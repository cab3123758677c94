// A small element tree over expat for the host's own XML documents (string tables and
// parameter templates).  Texts are UTF-8 as expat gives them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzhost
{

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text; // character data directly inside the element
    std::vector<std::unique_ptr<XmlElement>> children;

    // The attribute's value, or nullptr when the element has none of that name.
    const std::string* Attribute(std::string_view attributeName) const;
};

// Parses a whole document.  Raises HostError(E_INVALIDARG) with expat's message and line for
// malformed XML, for a document type declaration (none of the host's documents has one, and
// refusing them keeps entity expansion out), and for nesting deeper than the XML depth limit.
std::unique_ptr<XmlElement> ParseXml(std::string_view document, std::string_view what);

} // namespace qzhost
