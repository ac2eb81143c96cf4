// The machine and its processes as the tests look at them: waiting for a
// condition, what /proc tells of a process (its parent, its state, its
// descriptors, the system call it sleeps in), and whether the machine lets a
// test do what it needs (root, a private mount namespace, a user, strace).
#ifndef MORVIX_TESTS_SUPPORT_SYSTEM_H_
#define MORVIX_TESTS_SUPPORT_SYSTEM_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace morvix::test {

// Waits, polling, until `condition` holds or `seconds` pass; returns whether it held.
bool waitFor(const std::function<bool()>& condition, double seconds = 60);

// Where descriptor `fd` of process `pid` points ("" when it is closed), and
// where all its descriptors point.
std::string descriptorTarget(pid_t pid, int fd);
std::vector<std::string> descriptorTargets(pid_t pid);
// The state letter of the process (R, S, D, T, Z, ...); 0 when it is gone.
char processState(pid_t pid);
// The number of the system call the process sleeps in (0 is read); -1 when
// it runs or the system does not tell.
int systemCallOf(pid_t pid);
// The child of `parent` that runs the program at `program` now, with standard
// input from a file named `input` and `-r` among its arguments or not (an
// msort of a run, say); 0 when there is none.
pid_t runningChild(pid_t parent, const std::string& program, const std::string& input,
                   bool reverse);

bool isRoot();
// Whether a child may get a private mount namespace and mount a tmpfs (root).
bool canUnshareMounts();
// Puts this process into a private mount namespace of its own, once: later
// mounts stay in it and its children. Returns whether it is in one.
bool enterPrivateMountNamespace();
bool haveUser(const std::string& user, uid_t* uid, gid_t* gid);
// The strace program, where there is one that can trace here (ptrace
// allowed); "" where there is none.
std::string stracePath();

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_SYSTEM_H_
