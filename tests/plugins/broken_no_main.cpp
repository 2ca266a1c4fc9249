// A plug-in without an entry point.
extern "C" __attribute__((visibility("default"))) int not_main(void) { return 0; }
