// A client of the agent's HTTP server that speaks raw bytes: whole exchanges, and sockets that
// the test writes to as slowly or as partly as it likes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace serve_test {

#if defined(_WIN32)
using Socket = SOCKET;
inline void CloseSocket(Socket s) {
    closesocket(s);
}
#else
using Socket = int;
inline void CloseSocket(Socket s) {
    close(s);
}
#endif

// Whether `answer` holds a whole answer: its head and as many body bytes as it announced.
inline bool Whole(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t length = answer.find("Content-Length: ");
    return length != std::string::npos && length < end &&
           answer.size() - end - 4 >= std::stoul(answer.substr(length + 16));
}

// A socket connected to 127.0.0.1:port whose reads give up after `seconds`; kNoSocket when
// the connection failed.
#if defined(_WIN32)
const Socket kNoSocket = INVALID_SOCKET;
#else
const Socket kNoSocket = -1;
#endif
inline Socket Connect(int port, int seconds = 20) {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    DWORD timeout = static_cast<DWORD>(seconds) * 1000;
#else
    timeval timeout = {seconds, 0};
#endif
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        CloseSocket(s);
        return kNoSocket;
    }
    return s;
}

inline bool SendText(Socket s, const std::string& text) {
    return send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

// Reads until the answer is whole (or, with `enough`, until that says so) or the server closes.
inline std::string ReadAnswer(Socket s,
                              const std::function<bool(const std::string&)>& enough = nullptr,
                              const std::function<void()>& onFirstBytes = nullptr) {
    std::string answer;
    char buffer[4096];
    bool first = true;
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        if (first && onFirstBytes) onFirstBytes();
        first = false;
        if (enough ? enough(answer) : Whole(answer)) break;
    }
    return answer;
}

// Sends `request` to 127.0.0.1:port and reads the answer; 20 s at most.
inline std::string Exchange(int port, const std::string& request,
                            const std::function<bool(const std::string&)>& enough = nullptr,
                            const std::function<void()>& onFirstBytes = nullptr) {
    Socket s = Connect(port);
    if (s == kNoSocket) return "";
    std::string answer;
    if (SendText(s, request)) answer = ReadAnswer(s, enough, onFirstBytes);
    CloseSocket(s);
    return answer;
}

inline int StatusOf(const std::string& answer) {
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

inline std::string BodyOf(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

} // namespace serve_test
