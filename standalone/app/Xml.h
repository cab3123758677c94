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
// A plain document (ParsePlainXml) is read without expat, into the same tree.
std::unique_ptr<XmlElement> ParseXml(std::string_view document, std::string_view what);

// ParseXml through expat alone.
std::unique_ptr<XmlElement> ParseXmlWithExpat(std::string_view document, std::string_view what);

// The tree of a plain document, as expat would give it, or nullptr for a document that is not
// plain.  Plain is the host's own resources: ASCII only; an optional declaration
// <?xml version="1.0"?> or <?xml version="1.0" encoding="UTF-8"?> at the very start; elements
// with ASCII names without colons; attributes quoted, without tabs or line breaks (which expat
// would normalise); character data without "]]>"; the references &amp; &lt; &gt; &quot; &apos;;
// whitespace around the root; nesting within the XML depth limit.  Comments, processing
// instructions, CDATA sections, character references, carriage returns, control characters and
// anything malformed make a document not plain, so a document is never accepted here that expat
// refuses, and every error comes from expat.
std::unique_ptr<XmlElement> ParsePlainXml(std::string_view document);

} // namespace qzhost
