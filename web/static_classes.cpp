#include "web/static_classes.h"

#include "host/description.h"
#include "host/runtime/runtime.h"

// Defined by the objects' entry units under the names the build gives them.
extern "C" {
int nimbrel_main(void);
int quellory_main(void);
int trembalk_main(void);
extern const ObjectDescription nimbrel_description;
extern const ObjectDescription quellory_description;
extern const ObjectDescription trembalk_description;
}

namespace tamberlyn {

void register_static_classes() {
    static const bool registered = [] {
        register_builtin_class("nimbrel~", nimbrel_main, &nimbrel_description);
        register_builtin_class("quellory~", quellory_main, &quellory_description);
        register_builtin_class("trembalk~", trembalk_main, &trembalk_description);
        return true;
    }();
    (void)registered;
}

}  // namespace tamberlyn
