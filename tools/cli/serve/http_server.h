// The agent's HTTP server: carries requests to HandleRequest (http_api.h) on a small pool of
// threads, applies the limits of headers and bodies, and streams the running job's events to
// each listener of /api/events.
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

// "ADDRESS:PORT" (the address may be a bracketed IPv6 address); false when it is not one.
bool ParseListen(const std::string& text, std::string* host, int* port);

} // namespace serve
