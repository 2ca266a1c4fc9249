// The three objects compiled into the WebAssembly module: each object's entry
// point and description are renamed when its entry unit is compiled (see
// scripts/build-web.sh), since there is no plug-in file to load them from.
#ifndef TAMBERLYN_WEB_STATIC_CLASSES_H
#define TAMBERLYN_WEB_STATIC_CLASSES_H

namespace tamberlyn {

// Registers nimbrel~, quellory~ and trembalk~ as built-in classes of the
// runtime; later calls do nothing.
void register_static_classes();

}  // namespace tamberlyn

#endif
