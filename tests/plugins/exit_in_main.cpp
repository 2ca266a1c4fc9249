// A plug-in whose entry point ends the process, as a careless one might.
#include <cstdlib>

#include "host/object_api.h"

PLUGIN_ENTRY int main(void) { std::exit(0); }
