// The one translation unit that compiles stb_truetype's implementation, for
// the font atlas baker of the text renderer.
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
