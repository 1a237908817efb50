#include "SimTool.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "Errors.h"
#include "ExitStatus.h"
#include "SimBus.h"
#include "Utils.h"
#include "kelvor.h"

namespace quorvel {

namespace {

uint16_t ReadId(const std::string& text) {
    const int32_t id = StrToInt("$" + text);
    if (id < 0 || id > 0xFFFF) {
        throw ConvertError("'" + text + "' is not a 16-bit hexadecimal ID");
    }
    return static_cast<uint16_t>(id);
}

int Fail(std::ostream& err, uint32_t code, const std::string& why) {
    err << "quorvel-sim: " << (why.empty() ? std::string(TrimBlanks(SystemErrorText(code))) : why)
        << '\n';
    return kExitDeviceFailure;
}

}  // namespace

int RunQuorvelSim(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Plugs and unplugs simulated FX2 boards on the bus that libkelvor-sim.so shares.",
                 "quorvel-sim"};
    app.set_version_flag("--version", std::string("quorvel-sim ") + QUORVEL_VERSION);
    app.require_subcommand(1);
    app.footer("The bus is the directory $QUORVEL_SIM_BUS, else $XDG_RUNTIME_DIR/quorvel-sim.");

    std::string vid = Hex(fx2::BARE_VENDOR_ID, 4);
    std::string pid = Hex(fx2::BARE_PRODUCT_ID, 4);
    unsigned index = 0;
    CLI::App* plug = app.add_subcommand("plug", "Plug in a bare board; prints its index");
    plug->add_option("--vid", vid, "Vendor ID, hexadecimal")->capture_default_str();
    plug->add_option("--pid", pid, "Product ID, hexadecimal")->capture_default_str();
    CLI::App* unplug = app.add_subcommand("unplug", "Unplug the board at INDEX");
    unplug->add_option("INDEX", index, "Device index")->required()->check(CLI::Range(0, 31));
    CLI::App* list = app.add_subcommand(
        "list", "One line per board: INDEX: VID=XXXX PID=XXXX CPU=running|reset");
    app.add_subcommand("clear", "Unplug every board");

    fx2::UsbIds ids;
    try {
        app.parse(argc, argv);
        ids = {ReadId(vid), ReadId(pid)};
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        return status == 0 ? kExitSuccess : kExitUsage;
    } catch (const ConvertError& e) {
        err << "quorvel-sim: " << e.what() << '\n';
        return kExitUsage;
    }

    std::unique_ptr<simbus::Bus> bus;
    std::string why;
    const std::string dir = simbus::BusDirectory();
    if (const uint32_t code =
            simbus::Bus::Open(dir, simbus::NewBus::Empty, simbus::NowMs(), &bus, &why)) {
        return Fail(err, code, why);
    }
    const CLI::App* command = app.get_subcommands().front();
    uint32_t code = 0;
    if (command == plug) {
        unsigned plugged = 0;
        code = bus->Plug(ids, &plugged);
        if (code == 0) {
            out << plugged << '\n';
        } else if (code == KELVOR_ERROR_BUSY) {
            return Fail(err, code, "all " + std::to_string(simbus::kSlots) + " indices are taken");
        }
    } else if (command == unplug) {
        code = bus->Unplug(index);
        if (code == KELVOR_ERROR_DEVICE_NOT_CONNECTED) {
            return Fail(err, code, "no board at index " + std::to_string(index));
        }
    } else if (command == list) {
        for (const simbus::BoardView& board : bus->Boards()) {
            out << board.index << ": VID=" << Hex(board.ids.vendor, 4)
                << " PID=" << Hex(board.ids.product, 4)
                << " CPU=" << (board.cpuInReset ? "reset" : "running") << '\n';
        }
    } else {
        code = bus->UnplugAll();
    }
    return code == 0 ? kExitSuccess : Fail(err, code, "");
}

}  // namespace quorvel
