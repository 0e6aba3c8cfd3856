// Text quoted in messages (file names, lines of a source or a script): bytes
// that a terminal would act on or not show (control bytes, TAB, CR, NUL, the
// invisible byte order mark) and bytes that are not UTF-8 become \xHH; UTF-8
// text is kept as it is.
#pragma once

#include <string>

std::string message_text(const std::string& text);
