#pragma once

// Files of our own made for a moment to ask a drive something (whether it takes writes, whether it
// keeps holes) where it can't make an unnamed file. A kill leaves one behind for good unless the
// next look removes it, so its name tells whose it is: the user, the machine and its boot, the
// process (its id, its process-id namespace and when it started) and a token of its own. A name
// not in that shape, or whose process may still live, is left: another's file is never ours to take.

#include <string>

namespace Quandril::Platform {

// A fresh name for a probe file of this process.
std::string probeName();

// Removes from the open folder the probe files this user's processes left when they ended: each
// shown by its name and as a plain file of this user with no other name, of no more than a probe's
// size. Looks once per folder in a process, as the processes it finds gone stay gone.
void removeDeadProbes(int folder);

} // namespace Quandril::Platform
