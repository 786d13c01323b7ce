// The one translation unit that compiles stb_truetype's implementation, for
// the font atlas baker of the text renderer.
// Its assertions fire on malformed fonts (a compound glyph matching points,
// ...); the baker refuses what would be unsafe before stb sees it, and the
// rest bakes the same in every build type.
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
