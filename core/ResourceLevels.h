// The resource level of a conversion tree.  Resource-level converters (level 2) that a tree
// adds travel down the first-sub-level chain and end up as sub-levels below the page driver
// (in both trees, below the graphics-element driver), where no walk reaches them; the page
// drivers run them through this helper.
#pragma once

#include "host/IQZK.h"

class LeveledConverter;

// Runs every resource-level converter among the sub-levels below driver, at any depth and in
// tree order, once on page (their Convert); the AND of their answers, true when there is
// none.  Host failures raise _com_error.
bool ConvertResourceLevels(const LeveledConverter& driver, IQZK_Page* page);
