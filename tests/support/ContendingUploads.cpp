#include "ContendingUploads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "HexWriter.h"

namespace contending {

std::vector<uint8_t> ImageBytes(int u) {
    return std::vector<uint8_t>(kImageBytes, static_cast<uint8_t>(0x11 * (u + 1)));
}

std::string WriteImage(const std::string& path, int u) {
    const std::vector<uint8_t> bytes = ImageBytes(u);
    std::vector<quorvel::FirmwareRecord> records;
    for (uint16_t at = 0; at < kImageBytes; at += 16) {
        records.push_back({at, quorvel::ByteString(bytes.begin() + at, bytes.begin() + at + 16)});
    }
    std::ofstream(path, std::ios::binary) << quorvel::test::HexImageText(records);
    return path;
}

std::vector<ProgramRun> RunAtOnce(const std::vector<std::vector<std::string>>& argLists,
                                  const std::string& bus) {
    std::vector<ProgramRun> runs(argLists.size());
    std::vector<std::thread> programs;
    for (size_t i = 0; i < argLists.size(); ++i) {
        programs.emplace_back([&, i] { runs[i] = RunProgram("quorvel-cli", argLists[i], bus); });
    }
    for (std::thread& p : programs) {
        p.join();
    }
    return runs;
}

std::vector<int> Winners(const std::vector<ProgramRun>& runs) {
    std::vector<int> winners;
    for (size_t u = 0; u < runs.size(); ++u) {
        if (runs[u].status == 0) {
            EXPECT_EQ(runs[u].out, "Upload Success\n");
            winners.push_back(static_cast<int>(u));
        } else {
            EXPECT_EQ(runs[u].status, 1) << runs[u].err;
            EXPECT_NE(runs[u].err.find("170"), std::string::npos) << runs[u].err;
        }
    }
    return winners;
}

}  // namespace contending
