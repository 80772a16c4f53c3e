// Every core of the machine busy: one spinning child process per core this process may run on,
// at normal priority, started by the constructor and killed by the destructor by process id.
// The children die with this process if it dies first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace quill::test {

class CpuLoad {
public:
    CpuLoad();
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    size_t started() const { return children_.size(); }
    // How many of the children still run.
    size_t running() const;
    // The cores this process may run on.
    static size_t cores();

private:
    std::vector<pid_t> children_;
};

}  // namespace quill::test
