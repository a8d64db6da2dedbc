// Real processes for the lock tests: a holder that keeps a device lock until
// told, and a start gate that releases many children at the same moment.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vanta.h"

namespace vanta_test {

// A pipe whose ends are closed on destruction.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void send(char c) const { [[maybe_unused]] auto n = ::write(write, &c, 1); }
    // The next byte, or 0 once the other side has closed.
    char receive() const {
        char c = 0;
        return ::read(read, &c, 1) == 1 ? c : 0;
    }
};

// A child process holding a DeviceLockAgent lock until unlock() or the end
// of the object (the child then exits without releasing).
class HolderProcess {
public:
    HolderProcess(const std::string& id, const std::string& owner, unsigned int mask) {
        pid_ = ::fork();
        if (pid_ == 0) {
            toChild_.closeWrite();
            fromChild_.closeRead();
            // Pipe ends of holders started earlier would keep theirs open.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != toChild_.read && fd != fromChild_.write) ::close(fd);
            auto* agent = new DeviceLockAgent(id.c_str(), owner.c_str(), nullptr, mask);
            fromChild_.send(agent->lock(nullptr) ? 'L' : 'F');
            if (toChild_.receive() == 'u') {
                agent->unlock();
                fromChild_.send('U');
                toChild_.receive();
            }
            ::_exit(0);
        }
        toChild_.closeRead();
        fromChild_.closeWrite();
        locked_ = fromChild_.receive() == 'L';
    }
    ~HolderProcess() {
        toChild_.closeWrite();
        ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }
    int pid() const { return pid_; }
    void unlock() {
        toChild_.send('u');
        fromChild_.receive();
    }

private:
    Pipe toChild_, fromChild_;
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace vanta_test
