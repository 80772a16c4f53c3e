// The C runtime's environment, which getenv reads. It cannot hold an empty value: setting ""
// removes the variable, which every reader here treats alike.
#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace quill::test {

void setEnvironment(const char* name, const char* value) {
    _putenv_s(name, value ? value : "");
}

}  // namespace quill::test
