// A server that refuses the library's watcher, as a busy one may refuse one client and take the
// next: this test program's own jack_client_open comes before libjack's for every caller in the
// process, refuses the watcher's opens while asked to, and hands every other open to libjack.
#pragma once

namespace quill::test {

// The next `count` opens of the library's watcher are refused; -1 refuses every one from now on,
// 0 none. Any thread; set it before the first device, in the process that plays.
void refuseWatcherOpens(int count);

}  // namespace quill::test
