// The agent's HTTP server: carries requests to HandleRequest (http_api.h), applies the limits of
// headers and bodies, and streams the running job's events to each listener of /api/events.
// Built on cpp-httplib where the build has it (http_server.cpp), else on the system's sockets
// (socket_http_server.cpp).
#pragma once

#include <memory>
#include <string>

#include "agent.h"

namespace serve {

class HttpServer {
  public:
    HttpServer(Agent& agent, std::string token);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0: any free port) and starts serving on a thread of its own.
    bool Start(const std::string& host, int port, std::string* error);
    int Port() const;
    // Ends every event stream and stops serving; returns when the server's threads are done.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace serve
