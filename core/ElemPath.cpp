/*
 * Copies the slots, so the caller's array need not outlive the path.
 */
#include "core/ElemPath.h"

ElemPath::ElemPath(const std::uint32_t* slots, std::uint32_t count, const PDFRect& bbox)
    : bbox_(bbox)
{
    if (slots) slots_.assign(slots, slots + count);
}
