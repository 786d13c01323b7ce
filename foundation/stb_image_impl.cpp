// The one translation unit that compiles stb_image's implementation for the
// whole engine. Image loaders choose the vertical flip per call with
// stbi_set_flip_vertically_on_load_thread, never with the process-wide setter.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
