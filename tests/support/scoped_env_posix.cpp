/*
 * Sets the variable, replacing an existing value, or removes it for null.
 */
#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace quill::test {

void setEnvironment(const char* name, const char* value) {
    value ? setenv(name, value, 1) : unsetenv(name);
}

}  // namespace quill::test
