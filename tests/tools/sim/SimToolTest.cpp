// quorvel-sim plug, list, show, serial and clock on boards of the simulated bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Fx2Board.h"
#include "Fx2Images.h"
#include "RunProgram.h"
#include "SimBus.h"
#include "SimServer.h"
#include "TempDirectory.h"

namespace {

class SimToolTest : public testing::Test {
protected:
    ProgramRun Sim(const std::vector<std::string>& args) {
        return RunProgram("quorvel-sim", args, bus_);
    }
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--simulate");
        return RunProgram("quorvel-cli", args, bus_);
    }
    // A bare board at index 0 with board time held.
    void BareBoardHeld() {
        ASSERT_EQ(Cli({"list"}).out, "0: PID=8613\n");
        const ProgramRun hold = Sim({"clock", "hold"});
        ASSERT_EQ(hold.status, 0) << hold.err;
        EXPECT_EQ(hold.out.rfind("clock held at ", 0), 0u) << hold.out;
    }
    void Upload(const std::string& file) {
        const ProgramRun upload = Cli({"upload", file});
        ASSERT_EQ(upload.status, 0) << upload.err;
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};

TEST_F(SimToolTest, ShowsABareBoardAsTheChipComesUp) {
    BareBoardHeld();
    const ProgramRun show = Sim({"show", "0"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out,
              "board 0\n"
              "cpu: reset\n"
              "board time: 0.000 s\n"
              "usb: attached, the chip's own device, not configured, address 0\n"
              "ids: 04B4:8613 (bare 04B4:8613)\n"
              "pins: A out=00 oe=00, B out=00 oe=00, C out=00 oe=00, D out=00 oe=00, E out=00 "
              "oe=00\n"
              "serial: 0 bytes\n");
}

TEST_F(SimToolTest, ShowsTheDemoRunningUnderTheIdsItReEnumeratedWith) {
    BareBoardHeld();
    Upload(QUORVEL_DEMO_HEX);
    ASSERT_EQ(Sim({"clock", "advance", "300"}).status, 0);
    const ProgramRun show = Sim({"show", "0"});
    ASSERT_EQ(show.status, 0) << show.err;
    const std::vector<uint8_t> descriptor = fx2test::DeviceDescriptorIn(fx2test::DemoImage());
    ASSERT_EQ(descriptor.size(), 18u);
    std::string spaced;
    for (const uint8_t b : descriptor) {
        char num[4];
        std::snprintf(num, sizeof num, " %02X", b);
        spaced += num;
    }
    for (const std::string& line :
         {std::string("cpu: running, 48 MHz, PC "), std::string(" s, 0 ms behind, 0 ms slipped\n"),
          std::string("\nusb: attached, re-enumerated, configuration 1, address 2\n"),
          std::string("\nids: 0925:3881 (bare 04B4:8613)\n"),
          "\ndevice descriptor:" + spaced + "\n", std::string(" oe=01, B out=00 oe=00")}) {
        EXPECT_NE(show.out.find(line), std::string::npos) << line << " in\n" << show.out;
    }
    // Board time counts from the plug, held in reset too; the host's enumeration
    // ran the firmware a little ahead of the 300 ms it was given.
    const size_t time = show.out.find("\nboard time: ");
    ASSERT_NE(time, std::string::npos) << show.out;
    EXPECT_GE(std::stod(show.out.substr(time + 13)), 0.300) << show.out;
}

TEST_F(SimToolTest, SerialPrintsWhatTheFirmwareSent) {
    BareBoardHeld();
    // MOV SBUF0,#'O'; JNB TI,$; CLR TI; MOV SBUF0,#'K'; SJMP $
    const fx2test::Image program = {
        {0, {0x75, 0x99, 'O', 0x30, 0x99, 0xFD, 0xC2, 0x99, 0x75, 0x99, 'K', 0x80, 0xFE}}};
    Upload(fx2test::WriteHex(program, temp_ / "serial.hex"));
    EXPECT_EQ(Sim({"serial", "0"}).out, "") << "ran while the clock was held";
    ASSERT_EQ(Sim({"clock", "advance", "5"}).status, 0);
    const ProgramRun serial = Sim({"serial", "0"});
    ASSERT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(serial.out, "OK");
    EXPECT_NE(Sim({"show", "0"}).out.find("\nserial: 2 bytes\n"), std::string::npos);
}

TEST_F(SimToolTest, AFirmwarePrintingForeverKeepsItsStateFileSmall) {
    BareBoardHeld();
    // INC A; MOV SBUF0,A; JNB TI,$; CLR TI; SJMP 0
    const fx2test::Image program = {
        {0, {0x04, 0xF5, 0x99, 0x30, 0x99, 0xFD, 0xC2, 0x99, 0x80, 0xF6}}};
    Upload(fx2test::WriteHex(program, temp_ / "count.hex"));
    ASSERT_EQ(Sim({"clock", "advance", "1"}).status, 0);
    const std::string file = bus_ + "/board-00";
    const uintmax_t early = std::filesystem::file_size(file);
    ASSERT_EQ(Sim({"clock", "advance", "2000"}).status, 0);
    EXPECT_LE(std::filesystem::file_size(file), early + 2 * fx2::Fx2SerialLog::kMaxBytes);

    const ProgramRun serial = Sim({"serial", "0"});
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(serial.out.rfind("... ", 0), 0u) << serial.out.substr(0, 80);
    const size_t lineEnd = serial.out.find('\n');
    const std::string dropped = serial.out.substr(4, serial.out.find(' ', 4) - 4);
    EXPECT_EQ(serial.out.substr(4 + dropped.size(), lineEnd - 4 - dropped.size()),
              " earlier bytes dropped");
    EXPECT_GT(std::stoull(dropped), 100'000u);
    const std::string kept = serial.out.substr(lineEnd + 1);
    EXPECT_GE(kept.size(), fx2::Fx2SerialLog::kKeptBytes);
    EXPECT_EQ(static_cast<uint8_t>(kept[0]), static_cast<uint8_t>(std::stoull(dropped) + 1));
    EXPECT_NE(Sim({"show", "0"})
                  .out.find("\nserial: " + std::to_string(kept.size()) + " bytes, " + dropped +
                            " earlier bytes dropped\n"),
              std::string::npos);
}

TEST_F(SimToolTest, RefusesWhatCannotBeDone) {
    ASSERT_EQ(Cli({"list"}).out, "0: PID=8613\n");
    const ProgramRun advance = Sim({"clock", "advance", "10"});
    EXPECT_EQ(advance.status, 2);
    EXPECT_NE(advance.err.find("hold it first"), std::string::npos) << advance.err;
    const ProgramRun show = Sim({"show", "5"});
    EXPECT_EQ(show.status, 1);
    EXPECT_NE(show.err.find("no board at index 5"), std::string::npos) << show.err;
    EXPECT_EQ(Sim({"clock", "advance", "0"}).status, 2);
}

TEST_F(SimToolTest, PlugsBoardsThatBootFromTheirEepromAndReplugsThem) {
    // C0 0925:3881, DID 0001, config 00; beside the bare board of the new bus.
    const std::string c0 = temp_ / "c0.bin";
    std::ofstream(c0, std::ios::binary) << std::string("\xC0\x25\x09\x81\x38\x01\x00\x00", 8);
    ASSERT_EQ(Sim({"plug", "--eeprom", c0}).out, "1\n");
    ASSERT_EQ(Sim({"plug", "--empty-eeprom", "--small-eeprom"}).out, "2\n");
    const std::string listed =
        "0: VID=04B4 PID=8613 CPU=reset\n1: VID=0925 PID=3881 CPU=reset\n"
        "2: VID=04B4 PID=8613 CPU=reset\n";
    EXPECT_EQ(Sim({"list"}).out, listed);
    EXPECT_NE(Sim({"show", "1"})
                  .out.find("\neeprom: 24LC128 at 0x51: C0 (IDs only): VID 0925 PID "
                            "3881 DID 0001 config 0x00\n"),
              std::string::npos);
    EXPECT_NE(Sim({"show", "2"}).out.find("\neeprom: 24C02 at 0x50: blank: the board boots bare\n"),
              std::string::npos);
    const ProgramRun replug = Sim({"replug", "1"});
    EXPECT_EQ(replug.status, 0) << replug.err;
    EXPECT_EQ(Sim({"list"}).out, listed);
}

TEST_F(SimToolTest, RefusesEepromsThatCannotBePlugged) {
    const std::string big = temp_ / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(257, '\xFF');
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* reason;
    };
    for (const Case& c : {
             Case{{"plug", "--eeprom", big, "--small-eeprom"},
                  2,
                  "257 bytes, more than the EEPROM's 256"},
             Case{{"plug", "--eeprom", temp_ / "missing.bin"}, 2, "missing.bin"},
             Case{{"plug", "--eeprom", big, "--vid", "1234"}, 2, "excludes"},
             Case{{"plug", "--empty-eeprom", "--eeprom", big}, 2, "excludes"},
             Case{{"plug", "--small-eeprom"},
                  2,
                  "--small-eeprom says which EEPROM: it needs --eeprom FILE or --empty-eeprom"},
             Case{{"replug", "4"}, 1, "no board at index 4"},
         }) {
        const ProgramRun run = Sim(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[1];
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    EXPECT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n")
        << "nothing plugged beside the bare board of the new bus";
}

TEST_F(SimToolTest, RefusesTypedInputNamingTheFieldAndItsRange) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {
             Case{{"show", "abc"}, "INDEX: 'abc' is not a device index from 0 to 31"},
             Case{{"unplug", "32"}, "INDEX: '32' is not a device index from 0 to 31"},
             Case{{"serial", "-1"}, "INDEX: '-1' is not a device index from 0 to 31"},
             Case{{"plug", "--vid", "ZZ"},
                  "--vid: 'ZZ' is not a hexadecimal number from 0000 to FFFF"},
             Case{{"plug", "--pid", "10000"},
                  "--pid: '10000' is not a hexadecimal number from 0000 to FFFF"},
             Case{{"clock", "advance", "0"},
                  "MS: '0' is not a number of milliseconds from 1 to 3600000"},
             Case{{"clock", "advance", "3600001"},
                  "MS: '3600001' is not a number of milliseconds from 1 to 3600000"},
         }) {
        const ProgramRun run = Sim(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// One rule: whichever program finds no bus makes it with a bare board plugged.
TEST_F(SimToolTest, ANewBusHoldsABareBoardWhicheverProgramMakesIt) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        const char* out;
    };
    for (const Case& c : {
             Case{"sim_list", "quorvel-sim", {"list"}, "0: VID=04B4 PID=8613 CPU=reset\n"},
             Case{"sim_plug", "quorvel-sim", {"plug"}, "1\n"},
             Case{"sim_clock", "quorvel-sim", {"clock", "hold"}, nullptr},
             Case{"sim_show", "quorvel-sim", {"show", "0"}, nullptr},
             Case{"cli_list", "quorvel-cli", {"--simulate", "list"}, "0: PID=8613\n"},
         }) {
        const std::string bus = temp_ / c.name;
        const ProgramRun first = RunProgram(c.program, c.args, bus);
        EXPECT_EQ(first.status, 0) << c.name << ": " << first.err;
        if (c.out != nullptr) {
            EXPECT_EQ(first.out, c.out) << c.name;
        }
        EXPECT_EQ(RunProgram("quorvel-sim", {"list"}, bus).out.substr(0, 31),
                  "0: VID=04B4 PID=8613 CPU=reset\n")
            << c.name;
    }
}

TEST_F(SimToolTest, ListSaysWhatEachProcessorDoesAndMarksBoardsOffTheBus) {
    BareBoardHeld();
    const std::vector<std::string> programs = {
        std::string("\x80\xFE", 2),                          // SJMP $
        std::string("\xA5", 1),                              // the reserved opcode
        std::string("\x90\xE6\x80\x74\x08\xF0\x80\xFE", 8),  // USBCS.DISCON; SJMP $
    };
    {
        std::unique_ptr<simbus::Bus> bus;
        ASSERT_EQ(simbus::Bus::Open(bus_, simbus::NewBus::Empty, &bus), 0u);
        for (const std::string& code : programs) {
            unsigned index = 0;
            ASSERT_EQ(bus->Plug({}, &index), 0u);
            const uint8_t release = 0;
            ASSERT_EQ(
                bus->VendorWrite(index, 0xA0, 0x0000, 0,
                                 {reinterpret_cast<const uint8_t*>(code.data()), code.size()}),
                0u);
            ASSERT_EQ(bus->VendorWrite(index, 0xA0, 0xE600, 0, {&release, 1}), 0u);
        }
    }
    ASSERT_EQ(Sim({"clock", "advance", "10"}).status, 0);
    const ProgramRun list = Sim({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "0: VID=04B4 PID=8613 CPU=reset\n"
              "1: VID=04B4 PID=8613 CPU=running\n"
              "2: VID=04B4 PID=8613 CPU=stopped\n"
              "3: VID=04B4 PID=8613 CPU=running (off the bus)\n");
}

TEST_F(SimToolTest, ListMarksABoardWhoseStateFileIsDamaged) {
    BareBoardHeld();
    // The server dies; the next one finds the file.
    ASSERT_TRUE(KillServer(bus_));
    const std::string file = bus_ + "/board-00";
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    const ProgramRun list = Sim({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "0: VID=04B4 PID=8613 CPU=reset (damaged: " + file + " is not a regular file)\n");
    const ProgramRun serial = Sim({"serial", "0"});
    EXPECT_NE(serial.status, 0);
    EXPECT_NE(serial.err.find(file + " is not a regular file"), std::string::npos) << serial.err;
}

TEST_F(SimToolTest, AnEmptyBusSaysNoBoardIsPresent) {
    ASSERT_EQ(Sim({"clear"}).status, 0);
    const ProgramRun list = Sim({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "quorvel-sim: no board is present\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show", "0"},
                                                 {"serial", "0"},
                                                 {"replug", "0"},
                                                 {"unplug", "0"}}) {
        const ProgramRun run = Sim(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, "quorvel-sim: no board at index 0\n") << args[0];
    }
}

}  // namespace
