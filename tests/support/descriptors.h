// The sockets this process holds, for tests that check a failure path leaves none behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>

namespace quill::test {

// Each open socket as "socket:[inode]". A socket that a failure left open shows up as a member
// that was not there before; one that another thread closes meanwhile only drops out, so the
// check does not depend on what the rest of the process is doing.
inline std::set<std::string> openSockets() {
    std::set<std::string> sockets;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return sockets;
    while (const dirent* entry = readdir(folder)) {
        char target[64];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n).rfind("socket:", 0) == 0)
            sockets.insert(std::string(target, n));
    }
    closedir(folder);
    return sockets;
}

// The members of after that before lacks.
inline std::set<std::string> added(const std::set<std::string>& before,
                                   const std::set<std::string>& after) {
    std::set<std::string> extra;
    for (const std::string& s : after)
        if (!before.count(s))
            extra.insert(s);
    return extra;
}

}  // namespace quill::test
