// Sets or clears one environment variable for a scope and puts back what was there. For tests
// that run on one thread while no other thread reads the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quill::test {

// Sets name to value, or unsets it when value is null (the platform's half: scoped_env_posix.cpp,
// scoped_env_win.cpp).
void setEnvironment(const char* name, const char* value);

class ScopedEnv {
public:
    // value null: the variable is unset for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        setEnvironment(name, value);
    }
    ~ScopedEnv() { setEnvironment(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace quill::test
