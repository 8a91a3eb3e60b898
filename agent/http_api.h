// The agent's HTTP endpoints as plain functions of a request: which path, which method, the
// token of a mutating request, the job id as a number looked up in memory. Nothing a request
// says reaches a path or a command. The server (http_server.h) carries requests here, and
// streams the server-sent events itself.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent.h"

namespace serve {

struct ApiRequest {
    std::string method;
    std::string path;                                // without the query
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct ApiReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The limits that the server applies before a request reaches HandleRequest.
constexpr size_t kMaxBodyBytes = 16 * 1024;
constexpr size_t kMaxHeaderCount = 64;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr char kEventsPath[] = "/api/events";
constexpr int kKeepAliveMilliseconds = 15000; // a comment line keeps an idle stream open
constexpr char kEventStreamStart[] = "retry: 2000\n\n";

// The headers of every answer.
const std::vector<std::pair<std::string, std::string>>& CommonHeaders();
// The JSON message of an error that the server finds before a request reaches HandleRequest
// (413, 414, 431, 400...).
ApiReply ServerErrorReply(int status);

// Whether a request's Host header names the agent: its listening address, localhost, or one of
// `allowed`; on a wildcard address (0.0.0.0, ::) any address literal too. A page of another
// site whose name resolves to the agent's address sends that name, and is refused.
bool HostAllowed(const std::string& hostHeader, const std::string& listenHost,
                 const std::vector<std::string>& allowed);

// "ADDRESS:PORT" (the address may be a bracketed IPv6 address); false when it is not one.
bool ParseListen(const std::string& text, std::string* host, int* port);

// {"error": message} with the status.
ApiReply ErrorReply(int status, const std::string& message);
ApiReply HandleRequest(Agent& agent, const std::string& token, const ApiRequest& request);
// 401 without the token, 403 with another, else status 0 (allowed).
ApiReply CheckToken(const std::string& token, const ApiRequest& request);

} // namespace serve
