// The agent's HTTP server (cpp-httplib, header-only, on both builds): carries requests to
// HandleRequest (http_api.h) once their Host is the agent's, applies the limits of headers and
// bodies and those of every client (connection_guard.h), and streams the running job's events
// to each listener of /api/events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "connection_guard.h"

namespace serve {

class HttpServer {
  public:
    HttpServer(Agent& agent, std::string token, ServerLimits limits = ServerLimits());
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Names that a request's Host may give besides the listening address and localhost.
    void AllowHosts(std::vector<std::string> names);
    // Binds host:port (port 0: any free port; a port another program listens on fails) and
    // starts serving on a thread of its own.
    bool Start(const std::string& host, int port, std::string* error);
    int Port() const;
    // Ends every connection and event stream and stops serving; returns when the server's
    // threads are done, whatever the clients do.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace serve
