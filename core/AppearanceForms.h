// The forms of one annotation's normal appearance, as the page drivers walk them.
#pragma once

#include <vector>

#include "host/IQZK.h"

class CConfig;

// The distinct forms (compared by object identity) of the annotation's "AP" "N": the stream
// itself, or every stream entry of an "N" dictionary.  A stream the host cannot make a form of
// but which is an image XObject is replaced, in "N" or at its key of "N", by a Form XObject
// that paints the image over the annotation's rectangle (CreateImageForm), and that form is
// taken; a failure after the image was made leaves the appearance as it was and adds nothing.
// Other streams that give no form are passed over.  Host failures elsewhere (reading the
// dictionaries, making the image) raise _com_error.
std::vector<ComPtr<IQZK_FormXObject>>
CollectAppearanceForms(IQZK_Document* document, CConfig* context, IQZK_Annotation* annotation);
