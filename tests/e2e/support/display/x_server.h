// A private virtual X server for the end-to-end tests: started on a free
// display number that the server picks itself, ended with the object.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts the server and waits until it accepts clients. On failure
    // returns false and says why in error. The extra arguments go to the
    // server after the usual ones ("-extension", "GLX" takes GLX away).
    bool start(std::string& error, const std::vector<std::string>& extraArguments = {});
    void stop();

    // ":N", for DISPLAY.
    const std::string& displayName() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace e2e
