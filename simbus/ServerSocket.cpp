#include "ServerSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "BoardServer.h"
#include "BusClock.h"
#include "BusFiles.h"
#include "ErrnoCode.h"
#include "PrivateDirectory.h"
#include "SimProtocol.h"

namespace simbus {

namespace {

using protocol::Message;
using quorvel::posix::CodeForErrno;

// More connections than this are closed at once: every one costs a thread.
constexpr size_t kMaxConnections = 256;

void Notify(int* fd, const std::string& line) {
    if (*fd >= 0) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = write(*fd, text.data(), text.size());
        close(*fd);
        *fd = -1;
    }
}

uint32_t Failed(int* notifyFd, uint32_t code, const std::string& text, std::string* why) {
    *why = text;
    Notify(notifyFd, "failed " + std::to_string(code) + " " + text);
    return code;
}

// The connections of one server, each served on its own thread.
class Connections {
public:
    Connections(BoardServer& server, int wakeFd) : server_(server), wakeFd_(wakeFd) {
        server_.SetSessionCheck([this](uint64_t session) { return Alive(session); });
    }

    void Accept(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        Reap();
        if (open_.size() >= kMaxConnections) {
            close(fd);
            return;
        }
        Connection& c = open_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, &c] {
            Run(c.fd);
            // The client sees the end at once; the descriptor goes at the next accept.
            shutdown(c.fd, SHUT_RDWR);
            c.done = true;
        });
    }
    bool StopAsked() const { return stopAsked_; }
    // Ends every connection and waits for their threads.
    void CloseAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Connection& c : open_) {
            shutdown(c.fd, SHUT_RDWR);
        }
        for (Connection& c : open_) {
            c.thread.join();
            close(c.fd);
        }
        open_.clear();
    }

private:
    struct Connection {
        int fd = -1;
        std::atomic<bool> done{false};
        std::thread thread;
    };

    void Reap() {
        for (auto it = open_.begin(); it != open_.end();) {
            if (it->done) {
                it->thread.join();
                close(it->fd);
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A client says hello with the protocol's version and its session first.
    static uint64_t Hello(int fd) {
        Message hello;
        if (protocol::Receive(fd, protocol::kMaxRequestBytes, &hello) !=
                protocol::Received::Message ||
            protocol::Op(hello) != "hello") {
            return 0;
        }
        const auto version = hello.find("protocol");
        const auto session = hello.find("session");
        if (version == hello.end() || *version != protocol::kVersion || session == hello.end() ||
            !session->is_number_unsigned() || session->get<uint64_t>() == 0) {
            protocol::Send(
                fd, {{"code", KELVOR_ERROR_NOT_SUPPORTED},
                     {"protocol", protocol::kVersion},
                     {"why", "this server speaks protocol " + std::to_string(protocol::kVersion)}});
            return 0;
        }
        return protocol::Send(fd, {{"code", 0}, {"protocol", protocol::kVersion}})
                   ? session->get<uint64_t>()
                   : 0;
    }

    void Run(int fd) {
        const uint64_t session = Hello(fd);
        if (session == 0) {
            return;
        }
        Join(session, fd);
        bool watching = false;
        Message request;
        while (protocol::Receive(fd, protocol::kMaxRequestBytes, &request) ==
                   protocol::Received::Message &&
               !watching) {
            const std::string op = protocol::Op(request);
            std::optional<Message> answer;
            if (op == "watch") {
                watching = true;
                answer = Message{{"code", 0}};
            } else if (op == "stop") {
                std::string why;
                const uint32_t code = server_.Save(&why);
                answer = Message{{"code", code}, {"why", why}};
                stopAsked_ = true;
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
            } else {
                answer = server_.Handle(session, request);
            }
            if (!answer || !protocol::Send(fd, *answer)) {
                break;
            }
            if (watching) {
                server_.AddWatcher(fd);
            }
        }
        // A watcher sends nothing more; it stays until it closes.
        if (watching) {
            char byte;
            while (recv(fd, &byte, 1, 0) > 0) {
            }
            server_.RemoveWatcher(fd);
        }
        Leave(session, fd);
    }

    void Join(uint64_t session, int fd) {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        sessions_[session].insert(fd);
    }
    // Holds end with the session's last connection.
    void Leave(uint64_t session, int fd) {
        {
            std::lock_guard<std::mutex> lock(sessionsMutex_);
            std::set<int>& fds = sessions_[session];
            fds.erase(fd);
            if (!fds.empty()) {
                return;
            }
            sessions_.erase(session);
        }
        server_.EndSession(session);
    }
    // A session is alive while one of its connections is open at the other end.
    bool Alive(uint64_t session) {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        const auto it = sessions_.find(session);
        if (it == sessions_.end()) {
            return false;
        }
        for (const int fd : it->second) {
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
                return true;
            }
        }
        return false;
    }

    BoardServer& server_;
    const int wakeFd_;
    std::atomic<bool> stopAsked_{false};
    std::mutex mutex_;
    std::list<Connection> open_;
    std::mutex sessionsMutex_;
    std::map<uint64_t, std::set<int>> sessions_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

uint32_t Serve(const std::string& dir, int notifyFd, std::string* why) {
    // The signals that end the server are read in its loop; every thread made
    // from here on keeps them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    quorvel::posix::PrivateDirectory busDirectory;
    if (const uint32_t code = OpenBusDirectory(dir, NewBus::Empty, &busDirectory, why)) {
        return Failed(&notifyFd, code, *why, why);
    }
    const std::string lockPath = dir + "/" + kServerLock;
    const int lockFd =
        openat(busDirectory.Fd(), kServerLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        const int error = errno;
        return Failed(&notifyFd, CodeForErrno(error),
                      "cannot open " + lockPath + ": " + std::strerror(error), why);
    }
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        Notify(&notifyFd, "running");
        return 0;
    }
    // The lock file names the process that serves the bus.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, pid.data(), pid.size(), 0) < 0) {
        const int error = errno;
        close(lockFd);
        return Failed(&notifyFd, CodeForErrno(error),
                      "cannot write " + lockPath + ": " + std::strerror(error), why);
    }
    std::unique_ptr<BoardServer> server;
    if (const uint32_t code = BoardServer::Load(dir, NowMs, &server, why)) {
        close(lockFd);
        return Failed(&notifyFd, code, *why, why);
    }
    const std::string socketPath = dir + "/" + kServerSocket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        close(lockFd);
        return Failed(&notifyFd, KELVOR_ERROR_BAD_BUS_DIRECTORY,
                      "the bus directory's path is too long for a socket: " + socketPath, why);
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    unlinkat(busDirectory.Fd(), kServerSocket, 0);
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat bound {};
    if (listenFd < 0 ||
        bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd, 64) != 0 || stat(socketPath.c_str(), &bound) != 0) {
        const int error = errno;
        if (listenFd >= 0) {
            close(listenFd);
        }
        close(lockFd);
        return Failed(&notifyFd, CodeForErrno(error),
                      "cannot listen on " + socketPath + ": " + std::strerror(error), why);
    }
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int wakeFd = eventfd(0, EFD_CLOEXEC);
    Connections connections(*server, wakeFd);
    Notify(&notifyFd, "ready");

    int64_t savedAt = NowMs();
    for (;;) {
        pollfd fds[3] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 3, 500);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0 || (fds[2].revents & POLLIN) != 0 ||
            connections.StopAsked()) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                connections.Accept(client);
            }
        }
        // A bus directory that was removed, or a socket that another server
        // took over, has nobody left to serve.
        struct stat now {};
        if (stat(socketPath.c_str(), &now) != 0 || !SameFile(now, bound)) {
            break;
        }
        if (NowMs() - savedAt >= kSaveIntervalMs) {
            savedAt = NowMs();
            if (server->AnyRunning()) {
                std::string ignored;
                server->Save(&ignored);
            }
        }
    }
    close(listenFd);
    struct stat now {};
    if (stat(socketPath.c_str(), &now) == 0 && SameFile(now, bound)) {
        unlink(socketPath.c_str());
    }
    std::string problem;
    const uint32_t saved = server->Save(&problem);
    connections.CloseAll();
    server.reset();
    close(signalFd);
    close(wakeFd);
    close(lockFd);
    if (saved != 0 && access(dir.c_str(), F_OK) == 0) {
        *why = problem;
        return saved;
    }
    return 0;
}

}  // namespace simbus
