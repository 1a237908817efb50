#include "S51Oracle.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDirectory.h"

namespace fx2test {

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads "0xADDR b0 b1 ... b15 ascii" dump lines into out, starting at line i.
bool ParseDump(const std::vector<std::string>& lines, size_t& i, uint8_t* out, size_t count) {
    for (size_t done = 0; done < count; done += 16) {
        if (++i >= lines.size()) {
            return false;
        }
        std::istringstream line(lines[i]);
        std::string address;
        line >> address;
        for (size_t k = 0; k < 16 && done + k < count; ++k) {
            std::string byte;
            line >> byte;
            if (byte.size() != 2) {
                return false;
            }
            out[done + k] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
        }
    }
    return true;
}

bool Seek(const std::vector<std::string>& lines, size_t& i, const std::string& start) {
    while (i < lines.size() && lines[i].rfind(start, 0) != 0) {
        ++i;
    }
    return i < lines.size();
}

}  // namespace

bool S51Available() {
    return access("/usr/bin/s51", X_OK) == 0;
}

OracleSession RunInS51(const std::vector<OracleRun>& runs) {
    OracleSession session;
    const TempDirectory temp;
    const fs::path dir = temp.Path();
    {
        std::ofstream cmd(dir / "commands");
        for (const OracleRun& run : runs) {
            cmd << "fill rom 0 0x3fff 0\n";
            for (size_t at = 0; at < run.code.size(); at += 32) {
                cmd << "set memory rom " << at;
                for (size_t k = at; k < run.code.size() && k < at + 32; ++k) {
                    cmd << ' ' << unsigned{run.code[k]};
                }
                cmd << '\n';
            }
            cmd << "reset\nfill iram 0 0xff 0\nfill xram 0 0xffff 0\n"
                << "run 0 " << run.stopAt << "\n"
                << "dump /h iram 0 0xff 16\ndump /h sfr 0x80 0xff 16\n"
                << "dump /h xram " << kXdataFirst << ' ' << kXdataFirst + 0xFF << " 16\nstate\n";
        }
        cmd << "quit\n";
    }
    const std::string command =
        "timeout 60 /usr/bin/s51 -t DS320 -q -S out=" + (dir / "serial").string() + " -C " +
        (dir / "commands").string() + " </dev/null >" + (dir / "output").string() + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = Slurp(dir / "output");
    session.serial = Slurp(dir / "serial");
    if (status != 0) {
        session.error = "s51 exited with status " + std::to_string(status);
        return session;
    }
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    size_t i = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        Snapshot snap;
        size_t inst = 0;
        if (!Seek(lines, i, "dump /h iram") || !ParseDump(lines, i, snap.iram.data(), 256) ||
            !Seek(lines, i, "dump /h sfr") || !ParseDump(lines, i, snap.sfr.data(), 128) ||
            !Seek(lines, i, "dump /h xram") ||
            !ParseDump(lines, i, snap.xdata.data(), snap.xdata.size()) ||
            !Seek(lines, i, "Inst= ") || std::sscanf(lines[i].c_str(), "Inst= %zu", &inst) != 1) {
            session.error = "s51's answer to run " + std::to_string(r) + " did not parse";
            session.snapshots.clear();
            return session;
        }
        // s51 counts the instruction it stopped in front of.
        snap.instructions = inst - 1;
        session.snapshots.push_back(snap);
    }
    return session;
}

}  // namespace fx2test
