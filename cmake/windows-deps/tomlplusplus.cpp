// toml++'s compiled part: its implementation, in this one translation unit.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
