// A plug-in whose entry point registers no class.
#include "host/object_api.h"

PLUGIN_ENTRY int main(void) {
    post("broken_no_class~ forgot to call setup");
    return 0;
}
