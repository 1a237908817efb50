// quorvel-cli eeprom on simulated boards, with quorvel-sim to plug and power-cycle them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EepromImage.h"
#include "EepromProgramming.h"
#include "SimulatedPrograms.h"

namespace {

using nlohmann::json;

const std::string kDemoImage = QUORVEL_DEMO_HEX;

// The one JSON line a --json run printed; a second line or one that is no
// JSON object fails the test.
json OnlyJsonLine(const ProgramRun& run) {
    const size_t end = run.out.find('\n');
    EXPECT_EQ(end + 1, run.out.size()) << run.out;
    const json line = json::parse(run.out.substr(0, end), nullptr, false);
    EXPECT_TRUE(line.is_object()) << run.out;
    return line.is_object() ? line : json::object();
}

class CliEeprom : public SimulatedPrograms {
protected:
    // The board under test takes the place of the bare board a new bus holds.
    void Plug(const std::vector<std::string>& args) {
        ASSERT_EQ(Sim({"clear"}).status, 0);
        std::vector<std::string> plug{"plug"};
        plug.insert(plug.end(), args.begin(), args.end());
        const ProgramRun run = Sim(plug);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out, "0\n");
    }
    // Power-cycles board 0 and waits for the list to show `line`.
    void ReplugUntilListed(const std::string& line) {
        ASSERT_EQ(Sim({"replug", "0"}).status, 0);
        std::string listed;
        for (int i = 0; i < 100 && listed != line; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            listed = Cli({"list", "--long"}).out;
        }
        EXPECT_EQ(listed, line);
    }
    // What quorvel-sim says the board's EEPROM holds.
    std::string EepromLine() {
        const std::string show = Sim({"show", "0"}).out;
        const size_t at = show.find("eeprom: ");
        return at == std::string::npos ? std::string() : show.substr(at, show.find('\n', at) - at);
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = temp_ / name;
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(CliEeprom, TheDemoWrittenAsC2BootsAfterAPowerCycle) {
    Plug({"--empty-eeprom"});
    const ProgramRun write = Cli({"eeprom", "write", "--device", "0", "--c2", kDemoImage});
    ASSERT_EQ(write.status, 0) << write.err;
    const size_t bytes =
        quorvel::C2ImageFromHexFile(kDemoImage, quorvel::FirmwareHeader(), quorvel::kMaxEepromBytes)
            .size();
    EXPECT_EQ(write.out, "EEPROM Success\n" + std::to_string(bytes) +
                             " bytes written and verified, 16384-byte EEPROM at I2C address "
                             "0x51, two-byte addresses\n");
    EXPECT_EQ(Cli({"list"}).out, "0: PID=8613\n") << "the loader runs until the power cycle";

    const ProgramRun show = Cli({"eeprom", "show", "--device", "0"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("C2 (firmware): VID 04B4 PID 8613 DID 0000 config 0x00"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("\n  E600: 1 byte\nthe last record starts the 8051\n"),
              std::string::npos)
        << show.out;
    const ProgramRun read = Cli({"eeprom", "read", "--device", "0", "20"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, 30), "0000: C2 B4 04 13 86 00 00 00 ") << read.out;
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 2) << "16 bytes a line";

    ReplugUntilListed("0: 1-1 0925:3881\n");
    const ProgramRun period = Cli({"read", "--device", "0", "B2", "0", "0", "2"});
    EXPECT_EQ(period.out, "FA 00\n") << period.err;
}

TEST_F(CliEeprom, C0GivesTheBoardItsIdsAndEraseMakesItBareAgain) {
    Plug({"--empty-eeprom", "--small-eeprom"});
    const ProgramRun write =
        Cli({"eeprom", "write", "--device", "0", "--c0", "1209", "0x0001", "--did", "0102"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.out.find("8 bytes written and verified, 256-byte EEPROM at I2C address 0x50, "
                             "one-byte addresses"),
              std::string::npos)
        << write.out;
    ReplugUntilListed("0: 1-1 1209:0001\n");
    EXPECT_NE(Sim({"show", "0"}).out.find("bare 1209:0001"), std::string::npos);

    const ProgramRun erase = Cli({"eeprom", "erase", "--device", "0"});
    ASSERT_EQ(erase.status, 0) << erase.err;
    EXPECT_EQ(erase.out.substr(0, 15), "EEPROM Success\n");
    EXPECT_EQ(EepromLine(), "eeprom: 24C02 at 0x50: blank: the board boots bare");
    ReplugUntilListed("0: 1-1 04B4:8613\n");
}

// As for read and write: the lowest present board unless one is named by index or port path.
TEST_F(CliEeprom, TheBoardIsTheLowestPresentOrNamedByItsPort) {
    ASSERT_EQ(Sim({"clear"}).status, 0) << "the bare board of the new bus";
    ASSERT_EQ(Sim({"plug", "--empty-eeprom"}).out, "0\n");
    ASSERT_EQ(Sim({"plug", "--empty-eeprom"}).out, "1\n");
    const ProgramRun write = Cli({"eeprom", "write", "--c0", "1209", "0001"});
    ASSERT_EQ(write.status, 0) << write.err;
    const ProgramRun lowest = Cli({"eeprom", "show"});
    EXPECT_NE(lowest.out.find("C0 (IDs only): VID 1209 PID 0001"), std::string::npos) << lowest.out;
    const ProgramRun second = Cli({"eeprom", "show", "--port", "1-2"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("blank"), std::string::npos) << second.out;
    const ProgramRun nowhere = Cli({"eeprom", "read", "--port", "1-9", "8"});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.err.find("--port 1-9: no board is plugged there"), std::string::npos)
        << nowhere.err;
}

// --json before the command, after eeprom or after the subcommand: one line each.
TEST_F(CliEeprom, JsonGivesOneLinePerCommand) {
    Plug({"--empty-eeprom"});
    const json where = {{"bytes", 16384}, {"i2cAddress", "51"}, {"addressBytes", 2}};
    const json write = OnlyJsonLine(Cli({"--json", "eeprom", "write", "--c0", "1209", "0001"}));
    EXPECT_EQ(write.value("type", ""), "eeprom") << write;
    EXPECT_EQ(write.value("command", ""), "write") << write;
    EXPECT_EQ(write.value("device", -1), 0) << write;
    EXPECT_EQ(write.value("result", ""), "success") << write;
    EXPECT_EQ(write.value("code", -1), 0) << write;
    EXPECT_EQ(write.value("written", 0), 8) << write;
    EXPECT_EQ(write["eeprom"], where) << write;

    const json read = OnlyJsonLine(Cli({"eeprom", "read", "--json", "4"}));
    EXPECT_EQ(read["bytes"], json::array({0xC0, 0x09, 0x12, 0x01})) << read;

    const json show = OnlyJsonLine(Cli({"eeprom", "--json", "show", "--device", "0"}));
    EXPECT_EQ(show["image"], (json{{"kind", "C0"},
                                   {"vendorId", "1209"},
                                   {"productId", "0001"},
                                   {"deviceId", "0000"},
                                   {"config", "00"},
                                   {"records", 0},
                                   {"startsCpu", false},
                                   {"used", 8},
                                   {"problem", nullptr}}))
        << show;

    const json erase = OnlyJsonLine(Cli({"eeprom", "erase", "--port", "1-1", "--json"}));
    EXPECT_EQ(erase.value("result", ""), "success") << erase;
    EXPECT_EQ(erase.value("written", 0), 8) << erase;
}

struct JsonFailure {
    const char* name;
    std::vector<std::string> plug;
    std::vector<std::string> args;  // after eeprom; BAD stands for a file that fails its checks
    int status;
    json expected;  // fields of the line
};

class CliEepromJsonFailure : public CliEeprom, public testing::WithParamInterface<JsonFailure> {};

TEST_P(CliEepromJsonFailure, IsOneJsonLineAndTheReasonForPeople) {
    const JsonFailure& c = GetParam();
    Plug(c.plug);
    std::vector<std::string> args{"--json", "eeprom"};
    for (const std::string& arg : c.args) {
        args.push_back(arg == "BAD" ? File("bad.hex", ":0300000002006891\n:00000001FF\n") : arg);
    }
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const json line = OnlyJsonLine(run);
    for (const auto& [field, value] : c.expected.items()) {
        EXPECT_EQ(line.value(field, json()), value) << field << " in " << line;
    }
    EXPECT_NE(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliEepromJsonFailure,
    testing::Values(JsonFailure{"NoEeprom",
                                {},
                                {"show"},
                                1,
                                {{"type", "eeprom"},
                                 {"command", "show"},
                                 {"result", "failure"},
                                 {"code", 0x20000003},
                                 {"eeprom", nullptr},
                                 {"image", nullptr}}},
                    JsonFailure{"FileThatFailsItsChecks",
                                {"--empty-eeprom"},
                                {"write", "--c2", "BAD"},
                                1,
                                {{"type", "file"}, {"code", 13}, {"line", 1}}},
                    JsonFailure{"TypedInput",
                                {"--empty-eeprom"},
                                {"read", "0"},
                                2,
                                {{"type", "error"},
                                 {"status", 2},
                                 {"message", "COUNT '0' is not a byte count from 1 to 65536"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // on stderr
};

class CliEepromRefusedInput : public CliEeprom, public testing::WithParamInterface<RefusedCase> {};

// Typed input is refused before any library is loaded, and nothing is sent.
TEST_P(CliEepromRefusedInput, ExitsTwoNamingTheProblem) {
    Plug({"--empty-eeprom"});
    std::vector<std::string> args{"eeprom"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n") << "the loader never ran";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliEepromRefusedInput,
    testing::Values(
        RefusedCase{"device_not_a_number",
                    {"show", "--device", "x"},
                    "--device: 'x' is not a device index from 0 to 31"},
        RefusedCase{"device_and_port", {"show", "--device", "0", "--port", "1-1"}, "excludes"},
        RefusedCase{"no_image", {"write", "--device", "0"}, "needs --c0 VID PID or --c2 FILE"},
        RefusedCase{"vid_too_large",
                    {"write", "--device", "0", "--c0", "12345", "1"},
                    "VID 0x00012345 is out of range (at most 0xFFFF)"},
        RefusedCase{"pid_not_hex",
                    {"write", "--device", "0", "--c0", "1209", "xyz"},
                    "PID 'xyz' is not a hexadecimal number from 0000 to FFFF"},
        RefusedCase{"did_too_large",
                    {"write", "--device", "0", "--c0", "1", "2", "--did", "10000"},
                    "DID 0x00010000 is out of range"},
        RefusedCase{"config_too_large",
                    {"write", "--device", "0", "--c2", "x.hex", "--config", "100"},
                    "config byte 100 is above FF"},
        RefusedCase{"config_keeping_a_c0_board_off_the_bus",
                    {"write", "--device", "0", "--c0", "1209", "0001", "--config", "40"},
                    "config byte 40 keeps the board off the bus after a power cycle: bit 6 "
                    "(DISCON) brings the chip up off the bus, and a C0 image runs no firmware to "
                    "connect it, so the board never appears again. Give --force-config to write "
                    "it all the same."},
        RefusedCase{"config_with_reserved_bits",
                    {"write", "--device", "0", "--c2", kDemoImage, "--config", "FF"},
                    "It also sets reserved bits 1, 2, 3, 4, 5 and 7, which the chip wants 0. "
                    "Give --force-config"},
        RefusedCase{"force_config_without_config",
                    {"write", "--device", "0", "--c0", "1", "2", "--force-config"},
                    "--force-config requires --config"},
        RefusedCase{
            "c0_and_c2", {"write", "--device", "0", "--c0", "1", "2", "--c2", "x.hex"}, "excludes"},
        RefusedCase{"did_without_c0", {"write", "--device", "0", "--did", "1"}, "requires"},
        RefusedCase{"count_zero",
                    {"read", "--device", "0", "0"},
                    "COUNT '0' is not a byte count from 1 to 65536"},
        RefusedCase{"count_too_large",
                    {"read", "--device", "0", "65537"},
                    "COUNT '65537' is not a byte count from 1 to 65536"},
        RefusedCase{"count_not_a_number",
                    {"read", "--device", "0", "many"},
                    "COUNT 'many' is not a byte count from 1 to 65536"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliEeprom, ForceConfigWritesAByteThatWouldBeRefused) {
    Plug({"--empty-eeprom"});
    const ProgramRun write = Cli({"eeprom", "write", "--device", "0", "--c0", "1209", "0001",
                                  "--config", "40", "--force-config"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(EepromLine(),
              "eeprom: 24LC128 at 0x51: C0 (IDs only): VID 1209 PID 0001 DID 0000 config 0x40");
}

struct FailedCase {
    const char* name;
    std::vector<std::string> plug;
    bool badFile;
    std::string message;  // on stderr
};

class CliEepromFailure : public CliEeprom, public testing::WithParamInterface<FailedCase> {};

// A file that fails its checks, a board without EEPROM or with one too small:
// exit 1 with the reason, and the EEPROM as it was.
TEST_P(CliEepromFailure, ExitsOneAndWritesNothing) {
    const FailedCase& c = GetParam();
    Plug(c.plug);
    const std::string before = EepromLine();
    const std::string file =
        c.badFile ? File("bad.hex", ":0300000002006891\n:00000001FF\n") : kDemoImage;
    const ProgramRun run = Cli({"eeprom", "write", "--device", "0", "--c2", file});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "EEPROM Failure\n");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(EepromLine(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CliEepromFailure,
    testing::Values(
        FailedCase{"bad_checksum", {"--empty-eeprom"}, true, "bad.hex:1: "},
        FailedCase{"no_eeprom",
                   {},
                   false,
                   "536870915 (0x20000003): No EEPROM answered on the board's I2C bus."},
        FailedCase{"eeprom_too_small",
                   {"--empty-eeprom", "--small-eeprom"},
                   false,
                   "536870916 (0x20000004): The image is larger than the board's EEPROM. The "
                   "image has "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliEeprom, AMissingBoardIsAFailureNamingIt) {
    Plug({"--empty-eeprom"});
    const ProgramRun run = Cli({"eeprom", "show", "--device", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "EEPROM Failure\n");
    EXPECT_NE(run.err.find("1167: The device is not connected. Loading the loader failed."),
              std::string::npos)
        << run.err;
}

}  // namespace
