// Uploads the same Intel HEX images to the same emulated FX2 with quorvel-cli,
// fxload and cycfx2prog, each spawned as a child of this program that reaches
// the board through the inherited umockdev environment. Checks that all three
// leave the same RAM and prints wall time and control transfers per tool.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Fx2Testbed.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Tool {
    std::string name;
    // The command line for an image and the board's bus and address.
    std::vector<std::string> (*command)(const std::string& self, const std::string& image,
                                        const usbtest::EmulatedFx2& board);
};

std::string Digits3(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", n);
    return text;
}

const Tool kTools[] = {
    {"quorvel-cli",
     [](const std::string& dir, const std::string& image, const usbtest::EmulatedFx2&) {
         return std::vector<std::string>{dir + "/quorvel-cli", "upload", "--device", "0", image};
     }},
    {"cli --merge",
     [](const std::string& dir, const std::string& image, const usbtest::EmulatedFx2&) {
         return std::vector<std::string>{
             dir + "/quorvel-cli", "upload", "--device", "0", "--merge", image};
     }},
    {"cli --merge --verify",
     [](const std::string& dir, const std::string& image, const usbtest::EmulatedFx2&) {
         return std::vector<std::string>{dir + "/quorvel-cli", "upload", "--device", "0", "--merge",
                                         "--verify",           image};
     }},
    {"fxload",
     [](const std::string&, const std::string& image, const usbtest::EmulatedFx2& board) {
         return std::vector<std::string>{"fxload", "-t", "fx2lp",        "-I",
                                         image,    "-D", board.DevNode()};
     }},
    {"cycfx2prog",
     [](const std::string&, const std::string& image, const usbtest::EmulatedFx2& board) {
         return std::vector<std::string>{
             "cycfx2prog", "-d=" + Digits3(board.Bus()) + "." + Digits3(board.Address()),
             "prg:" + image, "run"};
     }},
};

struct Run {
    double seconds = 0;
    unsigned transfers = 0;
    bool heldWhileWriting = true;
    std::vector<uint8_t> ram;
};

std::string Hex2(unsigned v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

// 16 KB of main RAM in 16-byte data records, then the end record.
std::string WriteGeneratedImage(const fs::path& file) {
    std::ofstream out(file);
    uint32_t seed = 12345;
    for (unsigned address = 0; address < 0x4000; address += 16) {
        std::string line = ":10" + Hex2(address >> 8) + Hex2(address) + "00";
        unsigned sum = 0x10 + (address >> 8) + (address & 0xFF);
        for (int i = 0; i < 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            const unsigned byte = (seed >> 16) & 0xFF;
            sum += byte;
            line += Hex2(byte);
        }
        out << line << Hex2(0x100 - (sum & 0xFF)) << "\r\n";
    }
    out << ":00000001FF\r\n";
    return file.string();
}

// Spawns the command with its output in `log`; true when it exits with 0.
bool Spawn(const std::vector<std::string>& command, const fs::path& log) {
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> AllRam(const usbtest::EmulatedFx2& board) {
    std::vector<uint8_t> ram = board.Ram(0x0000, 0x4000);
    const std::vector<uint8_t> scratch = board.Ram(0xE000, 0x200);
    ram.insert(ram.end(), scratch.begin(), scratch.end());
    return ram;
}

// One upload by one tool to a fresh board, which is unplugged afterwards.
bool UploadOnce(usbtest::Fx2Testbed& testbed, uint8_t port, const Tool& tool,
                const std::string& binDir, const std::string& image, const fs::path& log,
                Run* run) {
    usbtest::EmulatedFx2& board = testbed.Plug(port);
    const auto start = Clock::now();
    const bool ok = Spawn(tool.command(binDir, image, board), log);
    run->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run->transfers = board.Transfers();
    for (const usbtest::RamWrite& w : board.RamWrites()) {
        run->heldWhileWriting = run->heldWhileWriting && w.cpuHeld;
    }
    run->ram = AllRam(board);
    const bool started = !board.CpuInReset();
    testbed.Unplug(board);
    if (!ok || !started) {
        std::cerr << tool.name << " failed on " << image << (started ? "" : " (8051 not started)")
                  << "; its output:\n";
        std::ifstream in(log);
        std::cerr << in.rdbuf() << "\n";
        return false;
    }
    return true;
}

std::string ExecutableDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: upload-compare [--repeat N] [IMAGE.hex...]\n"
                         "Without images: a generated 16 KB image of 16-byte records and the "
                         "demo firmware.\n";
            return 0;
        } else {
            images.push_back(arg);
        }
    }

    {
        usbtest::Fx2Testbed probe;
        if (!usbtest::Fx2Testbed::InMockEnvironment()) {
            // Start again under umockdev's preload library.
            std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
            args.insert(args.end(), argv, argv + argc);
            args.push_back(nullptr);
            execvp(args[0], args.data());
            std::perror("umockdev-wrapper");
            return 2;
        }
    }

    const fs::path work =
        fs::temp_directory_path() / ("upload-compare-" + std::to_string(getpid()));
    fs::create_directories(work);
    if (images.empty()) {
        images = {WriteGeneratedImage(work / "generated-16k.hex"), QUORVEL_DEMO_HEX};
    }
    const std::string binDir = ExecutableDir();

    usbtest::Fx2Testbed testbed;
    uint8_t port = 1;
    bool allOk = true;
    for (const std::string& image : images) {
        std::printf("\n%s (median of %d)\n", fs::path(image).filename().c_str(), repeats);
        std::printf("%-20s %10s %10s %10s %10s %10s  %s\n", "tool", "wall ms", "transfers",
                    "time/cli", "xfer/cli", "time/fxl", "RAM");
        // The tools take turns, so that a slow spell of the machine hits them alike.
        std::vector<std::vector<Run>> byTool(std::size(kTools),
                                             std::vector<Run>(static_cast<size_t>(repeats)));
        for (size_t r = 0; r < static_cast<size_t>(repeats); ++r) {
            for (size_t t = 0; t < std::size(kTools); ++t) {
                allOk = UploadOnce(testbed, port, kTools[t], binDir, image, work / "child.log",
                                   &byTool[t][r]) &&
                        allOk;
                port = static_cast<uint8_t>(port % 15 + 1);
            }
        }
        std::vector<Run> medians;
        for (std::vector<Run>& runs : byTool) {
            std::sort(runs.begin(), runs.end(),
                      [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
            for (const Run& run : runs) {
                allOk = allOk && run.ram == runs.front().ram;
            }
            medians.push_back(runs[runs.size() / 2]);
        }
        const Run& cli = medians.front();
        const Run& fxload = medians[static_cast<size_t>(
            std::find_if(std::begin(kTools), std::end(kTools),
                         [](const Tool& tool) { return tool.name == "fxload"; }) -
            std::begin(kTools))];
        for (size_t t = 0; t < medians.size(); ++t) {
            const Run& run = medians[t];
            const bool same = run.ram == cli.ram;
            allOk = allOk && same;
            std::printf("%-20s %10.1f %10u %10.2f %10.2f %10.2f  %s%s\n", kTools[t].name.c_str(),
                        run.seconds * 1000, run.transfers, run.seconds / cli.seconds,
                        static_cast<double>(run.transfers) / cli.transfers,
                        run.seconds / fxload.seconds, same ? "same" : "DIFFERS",
                        run.heldWhileWriting ? "" : ", wrote RAM while the 8051 ran");
        }
    }
    fs::remove_all(work);
    std::printf("\n%s\n", allOk ? "All tools left identical RAM." : "FAILED: see above.");
    return allOk ? 0 : 1;
}
