#include "ServerConnection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "BusClock.h"
#include "ErrnoCode.h"
#include "ServerSocket.h"
#include "kelvor.h"

namespace simbus {

namespace {

using protocol::Message;

// How long a client waits for a server to come up: loading 32 boards in a
// sanitizer build on a loaded machine takes a while.
constexpr int64_t kStartTimeoutMs = 60'000;
// A server that said another one runs is started again after this, in case the
// other one was ending.
constexpr int64_t kRestartAfterMs = 500;

void SetWhy(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
}

// quorvel-sim beside the program or library this code is linked into, or in
// the program directory of an installed library.
std::string ServerProgram() {
    std::string module;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ServerProgram), &info) != 0 && info.dli_fname != nullptr &&
        std::strchr(info.dli_fname, '/') != nullptr) {
        module = info.dli_fname;
    } else {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        module = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    }
    std::error_code error;
    const std::filesystem::path dir =
        std::filesystem::weakly_canonical(module, error).parent_path();
    for (const std::filesystem::path& candidate :
         {dir / "quorvel-sim", dir / QUORVEL_BIN_FROM_LIBDIR / "quorvel-sim"}) {
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
}

// Starts a server, detached from this process (its own session, the standard
// streams on /dev/null, no descriptor of ours but the pipe it answers on), and
// waits for its first line.
uint32_t Launch(const std::string& dir, std::string* line, std::string* why) {
    const std::string program = ServerProgram();
    if (program.empty()) {
        SetWhy(why, "cannot start the board server: no quorvel-sim beside this program");
        return KELVOR_ERROR_FILE_NOT_FOUND;
    }
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        SetWhy(why, std::string("cannot start the board server: ") + std::strerror(errno));
        return quorvel::posix::CodeForErrno(errno);
    }
    const char* argv[] = {program.c_str(), "serve",     "--notify-fd", "3",
                          "--bus",         dir.c_str(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() != 0) {
            _exit(0);
        }
        if (answer[1] == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(answer[1], 3);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        close_range(4, ~0u, 0);
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    close(answer[1]);
    if (child < 0) {
        close(answer[0]);
        SetWhy(why, std::string("cannot start the board server: ") + std::strerror(errno));
        return KELVOR_ERROR_NOT_ENOUGH_MEMORY;
    }
    waitpid(child, nullptr, 0);
    line->clear();
    char c = 0;
    pollfd p{answer[0], POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(kStartTimeoutMs)) == 1 && read(answer[0], &c, 1) == 1 &&
           c != '\n') {
        line->push_back(c);
    }
    close(answer[0]);
    if (line->rfind("failed ", 0) == 0) {
        const std::string rest = line->substr(7);
        const size_t space = rest.find(' ');
        SetWhy(why, space == std::string::npos ? rest : rest.substr(space + 1));
        const unsigned long code = std::strtoul(rest.c_str(), nullptr, 10);
        return code != 0 ? static_cast<uint32_t>(code) : uint32_t{KELVOR_ERROR_INTERNAL_ERROR};
    }
    if (*line != "ready" && *line != "running") {
        SetWhy(why, "the board server " + program + " did not start");
        return KELVOR_ERROR_INTERNAL_ERROR;
    }
    return 0;
}

// A connected socket to the server, or -1 with errno.
int ConnectSocket(const std::string& dir) {
    const std::string path = dir + "/" + kServerSocket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

struct Pool {
    std::mutex mutex;
    pid_t pid = 0;
    uint64_t session = 0;
    std::map<std::string, std::vector<std::unique_ptr<ServerConnection>>> idle;

    // After a fork the parent's connections and session are the parent's.
    void ForThisProcess() {
        if (pid == getpid()) {
            return;
        }
        pid = getpid();
        idle.clear();
        std::random_device random;
        do {
            session = (uint64_t{random()} << 32 | random()) ^ static_cast<uint64_t>(pid);
        } while (session == 0);
    }
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

std::unique_ptr<ServerConnection> TakeIdle(const std::string& dir) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.ForThisProcess();
    auto& idle = pool.idle[dir];
    if (idle.empty()) {
        return nullptr;
    }
    std::unique_ptr<ServerConnection> connection = std::move(idle.back());
    idle.pop_back();
    return connection;
}

void PutBack(const std::string& dir, std::unique_ptr<ServerConnection> connection) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.ForThisProcess();
    pool.idle[dir].push_back(std::move(connection));
}

}  // namespace

uint64_t SessionId() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.ForThisProcess();
    return pool.session;
}

uint32_t ServerConnection::Connect(const std::string& dir, Start start,
                                   std::unique_ptr<ServerConnection>* connection, std::string* why,
                                   uint64_t session) {
    connection->reset();
    const int64_t deadline = NowMs() + kStartTimeoutMs;
    int64_t launchedAt = INT64_MIN / 2;
    for (;;) {
        const int fd = ConnectSocket(dir);
        if (fd >= 0) {
            std::unique_ptr<ServerConnection> opened(new ServerConnection(fd));
            Message answer;
            if (opened->Call(
                    {{"op", "hello"}, {"protocol", protocol::kVersion}, {"session", session}},
                    &answer)) {
                const uint32_t code = protocol::Code(answer);
                if (code != 0) {
                    SetWhy(why, "the board server of " + dir +
                                    " refused this client: " + protocol::Why(answer));
                    return code;
                }
                *connection = std::move(opened);
                return 0;
            }
            // A server that was ending; another one comes.
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            const int error = errno;
            SetWhy(why, "cannot reach the board server of " + dir + ": " + std::strerror(error));
            return quorvel::posix::CodeForErrno(error);
        }
        if (start == Start::Never) {
            SetWhy(why, "no board server runs for " + dir);
            return KELVOR_ERROR_FILE_NOT_FOUND;
        }
        if (NowMs() - launchedAt >= kRestartAfterMs) {
            std::string line;
            if (const uint32_t code = Launch(dir, &line, why)) {
                return code;
            }
            launchedAt = NowMs();
            if (line == "ready") {
                continue;
            }
        }
        if (NowMs() > deadline) {
            SetWhy(why, "the board server of " + dir + " does not answer");
            return KELVOR_ERROR_SEM_TIMEOUT;
        }
        poll(nullptr, 0, 20);
    }
}

ServerConnection::~ServerConnection() {
    close(fd_);
}

bool ServerConnection::Call(const Message& request, Message* answer) {
    return protocol::Send(fd_, request) &&
           protocol::Receive(fd_, protocol::kMaxAnswerBytes, answer) == protocol::Received::Message;
}

uint32_t Request(const std::string& dir, Start start, const Message& request, Message* answer,
                 std::string* why) {
    // A pooled connection may find its server gone (stopped meanwhile): the
    // request then goes on a new connection, which starts a new server.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<ServerConnection> connection = TakeIdle(dir);
        const bool pooled = connection != nullptr;
        if (!connection) {
            if (const uint32_t code = ServerConnection::Connect(dir, start, &connection, why)) {
                return code;
            }
        }
        if (connection->Call(request, answer)) {
            PutBack(dir, std::move(connection));
            return 0;
        }
        if (!pooled) {
            break;
        }
    }
    SetWhy(why, "the board server of " + dir + " went away");
    return KELVOR_ERROR_IO_DEVICE;
}

uint32_t StopServer(const std::string& dir, bool* running, std::string* why) {
    *running = false;
    std::unique_ptr<ServerConnection> connection;
    if (const uint32_t code = ServerConnection::Connect(dir, Start::Never, &connection, why)) {
        return code == KELVOR_ERROR_FILE_NOT_FOUND ? 0 : code;
    }
    *running = true;
    Message answer;
    if (!connection->Call({{"op", "stop"}}, &answer)) {
        return 0;  // it ended before it answered
    }
    // The server closes every connection once it has saved and let go of the bus.
    char byte;
    while (recv(connection->Fd(), &byte, 1, 0) > 0) {
    }
    SetWhy(why, protocol::Why(answer));
    return protocol::Code(answer);
}

}  // namespace simbus
