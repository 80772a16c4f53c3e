// Windows has no socketpair: a connected pair of TCP sockets on 127.0.0.1 stands in for it.
#pragma once

namespace quill::test {

// pair[0] and pair[1] are the two ends of one connection. 0, or -1 when none could be made.
int loopbackPair(int pair[2]);

}  // namespace quill::test
