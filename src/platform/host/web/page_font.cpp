// The page has no FreeType and no fonts of the system's: its glyphs come only
// from the table it carries, and a font made without one shows boxes.
#include "platform/host/text/text_font.h"

namespace host {

void TextFont::load() {
    loaded_ = true;
    full_.assign(static_cast<size_t>(kJisCount) * kJisCount, FullGlyph{});
    draw_boxes();
}

}  // namespace host
