// The stand-in host's page renderer (IQZK_Page::DrawToBuffer) over MuPDF.
//
// A render draws the page as stored: a one-page snapshot document is written from the stored
// page through the content model, leaving out every element the render context's
// element-visibility callback hides and every annotation its annotation callback hides, with the
// context's optional-content states as the snapshot's default configuration; MuPDF draws that.
//
// Guarantees:
//  - Element paths are those of the stored page in visiting order, as the content walk numbers
//    them: slot 0 the page number, then the index in the page content, then the index in each
//    form drawn.  Each use of a form has its own path; a use with hidden elements draws a copy of
//    the form without them, so the form's other uses are untouched.  Marked-content begins and
//    ends are never left out (they paint nothing and must stay paired).
//  - Formats: 0 gray (1 byte per pixel), 1 blue, green, red (3), 5 blue, green, red, coverage
//    (4; the colour not premultiplied).  Formats 0 and 1 are drawn on white paper, format 5 on
//    nothing (coverage 0).  The buffer is the caller's: row r of the area starts at
//    buffer + r × stride; nothing outside area's rows is written.
//  - Colour: MuPDF here has no colour management.  A page that names device CMYK more often
//    than RGB (in its content operators and objects), of a document whose output intent has a
//    CMYK profile, is drawn in CMYK and taken through that profile to the host's default RGB
//    (gray for format 0) profile, relative colorimetric; every other page is drawn in RGB, CMYK
//    by formula.
//  - The area's size and stride × height are checked in 64 bits against
//    qz::limits::kMaxRasterBytes before anything is drawn.
//  - Cancellation: the progress monitor is asked before the page is interpreted and between
//    bands of rows; a cancelled render returns E_CANCELLED (rows not yet drawn keep what the
//    caller put there).
//  - The display list of a snapshot is kept for the next renders on the same thread while their
//    snapshot is the same (byte for byte), so renders of several areas of one page interpret it
//    once.
#pragma once

#include "host/IQZK.h"

namespace qzrender
{

// Installs the renderer into the core library's hooks (once per process).
void InstallRenderHooks();

// Drops the display lists this thread keeps for later renders.  A process that renders unrelated
// documents one after the other (the fuzz target, between inputs) calls it so that nothing of
// one document is held into the next.
void ReleaseThreadRenderCache();

} // namespace qzrender
