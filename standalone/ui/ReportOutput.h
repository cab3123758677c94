// The report tree that the report dialog built, written out for the command line: as indented
// text, or as an HTML page with the icons inlined.  Every text is written as a text (HTML:
// escaped), never interpreted.
#pragma once

#include <string>

#include "standalone/ui/Ui.h"

namespace qzui
{

// One line per tree line, two spaces of indent per level below the root's children.
std::string ReportTreeText(const TreeLine& root);

// A complete HTML document: the title, then the tree as nested lists; each line's icon is an
// <img> with its PNG as a data: URI.
std::string ReportTreeHtml(const std::u16string& title, const TreeLine& root);

// What the file says when the run showed no report (the conversion was not saved): the
// sentence and the run's "ErrorMessage".
std::string NoReportText(const std::string& errorMessage);
std::string NoReportHtml(const std::string& errorMessage);

// Text escaped for HTML element content and attribute values.
std::string HtmlEscape(std::string_view text);

} // namespace qzui
