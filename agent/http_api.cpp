/*
 * Maps a parsed request to a complete reply, without handling the connection itself. HandleRequest
 * compares the path with a fixed set, checks the method, and for the two POST paths runs
 * CheckToken before it calls the agent. HostAllowed and ServerErrorReply serve the server's
 * earlier stage, before a request gets that far, and ParseListen splits a listening address.
 * Nothing here changes between calls; the state that requests read or change belongs to the Agent.
 */
#include "http_api.h"

#include <cstdlib>
#include <cstring>

#include "agent_token.h"
#include "metrics.h"
#include "web_assets.h"

namespace serve {

namespace {

const char* ContentTypeOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot && std::strcmp(dot, ".html") == 0) return "text/html; charset=utf-8";
    if (dot && std::strcmp(dot, ".css") == 0) return "text/css; charset=utf-8";
    if (dot && std::strcmp(dot, ".js") == 0) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

ApiReply JsonReply(int status, const nlohmann::json& json) {
    ApiReply reply;
    reply.status = status;
    reply.body = json.dump() + "\n";
    return reply;
}

ApiReply AssetReply(const char* name) {
    const WebAsset* asset = FindWebAsset(name);
    if (!asset) return ErrorReply(404, "no such page");
    ApiReply reply;
    reply.contentType = ContentTypeOf(asset->name);
    reply.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    return reply;
}

// A job id: 1 to 15 decimal digits, nothing else.
bool ParseJobId(const std::string& text, int64_t* id) {
    // Fifteen digits stay far below the limit of int64_t, so stoll cannot overflow and throw.
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *id = std::stoll(text);
    // Zero is refused in any spelling; other leading zeros are accepted, so 007 is job 7.
    return *id > 0;
}

ApiReply MethodNotAllowed(const char* allowed) {
    ApiReply reply = ErrorReply(405, std::string("this path takes ") + allowed + " only");
    reply.headers.emplace_back("Allow", allowed);
    return reply;
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& CommonHeaders() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'self'"}};
    return headers;
}

ApiReply ServerErrorReply(int status) {
    const char* message = status == 413   ? "the request's body is too long"
                          : status == 414 ? "the request's path is too long"
                          : status == 431 ? "too many or too long headers"
                          : status == 404 ? "no such path"
                          : status == 503 ? "too many event listeners"
                          : status == 421 ? "this agent answers to its own address only "
                                            "(kestrolan serve --allow-host NAME adds a name)"
                                          : "the request cannot be read (a POST needs "
                                            "Content-Length, 0 when it has no body)";
    return ErrorReply(status, message);
}

namespace {

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name of a Host header without its port ("[::1]:8479" -> "::1").
std::string HostName(const std::string& header) {
    // A bracket that is not closed yields an empty name, which HostAllowed refuses.
    if (!header.empty() && header.front() == '[') {
        const size_t close = header.find(']');
        return close == std::string::npos ? "" : header.substr(1, close - 1);
    }
    // Without a colon, find gives npos and substr keeps the whole text. An IPv6 address without
    // brackets is cut at its first colon, so ::1 comes out empty.
    return header.substr(0, header.find(':'));
}

bool AddressLiteral(const std::string& name) {
    // HostName leaves a colon only in a bracketed name, so one marks IPv6 here. The list has
    // lower-case hex digits only, because the caller has already passed the name through Lowered.
    if (name.find(':') != std::string::npos)
        return name.find_first_not_of("0123456789abcdef:.") == std::string::npos;
    int dots = 0;
    for (char c : name) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

} // namespace

bool HostAllowed(const std::string& hostHeader, const std::string& listenHost,
                 const std::vector<std::string>& allowed) {
    const std::string name = Lowered(HostName(hostHeader));
    // Comes before the comparisons, so that an empty entry in `allowed` cannot match an absent
    // Host.
    if (name.empty()) return false;
    if (name == "localhost" || name == Lowered(listenHost)) return true;
    for (const std::string& extra : allowed)
        if (name == Lowered(extra)) return true;
    // On a wildcard address clients reach the agent under addresses that listenHost does not name,
    // so an address literal is enough; a host name still has to match above.
    return (listenHost == "0.0.0.0" || listenHost == "::") && AddressLiteral(name);
}

bool ParseListen(const std::string& text, std::string* host, int* port) {
    // The last colon splits off the port, since an IPv6 address has colons of its own: [::1]:8479
    // gives ::1 and 8479. The outputs are written only after every check has passed.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string address = text.substr(0, colon);
    if (address.front() == '[') {
        if (address.back() != ']') return false;
        address = address.substr(1, address.size() - 2);
    }
    const std::string digits = text.substr(colon + 1);
    // Five digits at most keep atoi within int: 99999 passes here and fails the range check below.
    // Port 0 is accepted, and HttpServer::Start then binds to any free port.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::atoi(digits.c_str());
    if (number > 65535 || address.empty()) return false;
    *host = address;
    *port = number;
    return true;
}

ApiReply ErrorReply(int status, const std::string& message) {
    return JsonReply(status, {{"error", message}});
}

ApiReply CheckToken(const std::string& token, const ApiRequest& request) {
    auto header = request.headers.find("authorization");
    if (header == request.headers.end()) {
        ApiReply reply = ErrorReply(401, "this request needs the agent's token "
                                         "(Authorization: Bearer TOKEN)");
        reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kestrolan\"");
        return reply;
    }
    static const char kScheme[] = "Bearer ";
    const std::string& value = header->second;
    const bool bearer =
        value.size() >= sizeof kScheme - 1 && value.compare(0, sizeof kScheme - 1, kScheme) == 0;
    // sizeof counts the terminating zero, so the scheme is 7 characters long. `bearer` is tested
    // first because substr throws when the value is shorter than that.
    if (!bearer || !SameToken(value.substr(sizeof kScheme - 1), token))
        return ErrorReply(403, "the token is not the agent's");
    ApiReply allowed;
    // 0 is no HTTP status: it tells HandleRequest to go on instead of returning this reply.
    allowed.status = 0;
    return allowed;
}

ApiReply HandleRequest(Agent& agent, const std::string& token, const ApiRequest& request) {
    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";

    if (path == "/" || path == "/index.html" || path == "/app.js" || path == "/style.css") {
        if (!get) return MethodNotAllowed("GET");
        return AssetReply(path == "/" ? "index.html" : path.c_str() + 1);
    }
    if (path == "/api/scales") {
        if (!get) return MethodNotAllowed("GET");
        return JsonReply(200, agent.ScalesJson());
    }
    if (path == "/api/jobs") {
        if (!get) return MethodNotAllowed("GET");
        return JsonReply(200, agent.JobsJson());
    }
    static const char kJobPrefix[] = "/api/jobs/";
    // The exact path /api/jobs was handled above; /api/jobs/ with nothing after it comes here and
    // gets 400 for its empty id.
    if (path.compare(0, sizeof kJobPrefix - 1, kJobPrefix) == 0) {
        if (!get) return MethodNotAllowed("GET");
        int64_t id = 0;
        if (!ParseJobId(path.substr(sizeof kJobPrefix - 1), &id))
            return ErrorReply(400, "a job id is a whole number from 1");
        nlohmann::json job;
        if (!agent.JobJson(id, &job)) return ErrorReply(404, "no such job among the recent ones");
        return JsonReply(200, job);
    }
    if (path == "/metrics") {
        if (!get) return MethodNotAllowed("GET");
        ApiReply reply;
        reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = MetricsText(agent.Snapshot());
        return reply;
    }
    if (path == "/api/sync" || path == "/api/cancel") {
        if (!post) return MethodNotAllowed("POST");
        ApiReply denied = CheckToken(token, request);
        // Has to stay ahead of both agent calls below, since neither branch checks the token
        // again.
        if (denied.status != 0) return denied;
        if (path == "/api/cancel") return JsonReply(200, {{"cancelled", agent.CancelRunning()}});
        Agent::SyncAnswer answer = agent.RequestSync("request");
        return JsonReply(202, {{"queued", true},
                               {"after_running_job", answer.running},
                               {"joined_waiting_job", answer.queued}});
    }
    // HttpServer streams a GET of this path without calling HandleRequest, so what it passes on
    // here has another method.
    if (path == kEventsPath) return MethodNotAllowed("GET");
    return ErrorReply(404, "no such path");
}

} // namespace serve
