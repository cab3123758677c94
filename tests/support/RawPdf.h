// Hand-written PDF files for tests that need a structure a writer would never produce (a
// dangling page tree, orphaned page objects): objects given as text, assembled with a correct
// cross-reference table.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qztest
{

// A PDF file of these objects ({number, body}: body is what stands between "N 0 obj" and
// "endobj"), header %PDF-1.4, a classic cross-reference table whose offsets are right (numbers
// not given are free entries) and a trailer with /Root root 0 R and /Size.
std::string AssembleRawPdf(const std::vector<std::pair<int, std::string>>& objects, int root);

} // namespace qztest
