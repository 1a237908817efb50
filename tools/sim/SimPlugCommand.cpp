#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Errors.h"
#include "ExitStatus.h"
#include "FirmwareDownload.h"
#include "SimArguments.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "Utils.h"
#include "kelvor.h"

// quorvel-sim plug: a bare board, or one that boots from an EEPROM.
namespace quorvel {

namespace {

struct PlugOptions {
    std::string vid = Hex(fx2::BARE_VENDOR_ID, 4);
    std::string pid = Hex(fx2::BARE_PRODUCT_ID, 4);
    std::string eepromFile;
    bool emptyEeprom = false;
    bool smallEeprom = false;
};

// The EEPROM a board is plugged with: none, erased, or a file's bytes.
std::vector<fx2::Eeprom24> EepromsFor(const PlugOptions& options) {
    if (options.eepromFile.empty() && !options.emptyEeprom) {
        return {};
    }
    const fx2::Eeprom24::Kind kind =
        options.smallEeprom ? fx2::Eeprom24::k24C02 : fx2::Eeprom24::k24LC128;
    std::vector<uint8_t> contents;
    if (!options.eepromFile.empty()) {
        const ByteString bytes = ReadWholeFile(options.eepromFile);
        if (bytes.size() > kind.size) {
            std::string message = options.eepromFile;
            message.append(" holds ").append(std::to_string(bytes.size()));
            message.append(" bytes, more than the EEPROM's ").append(std::to_string(kind.size));
            throw Error(message);
        }
        contents.assign(bytes.begin(), bytes.end());
    }
    return {fx2::Eeprom24(kind, std::move(contents))};
}

}  // namespace

void AddPlugCommand(CLI::App& app, SimSession& session) {
    const auto options = std::make_shared<PlugOptions>();
    CLI::App* plug = app.add_subcommand("plug", "Plug in a board; prints its index");
    CLI::Option* vid =
        plug->add_option("--vid", options->vid, "Vendor ID of a bare board, hexadecimal")
            ->capture_default_str()
            ->check(Hex16());
    CLI::Option* pid =
        plug->add_option("--pid", options->pid, "Product ID of a bare board, hexadecimal")
            ->capture_default_str()
            ->check(Hex16());
    CLI::Option* eeprom =
        plug->add_option("--eeprom", options->eepromFile,
                         "Boot from an EEPROM holding this file's bytes from address 0");
    CLI::Option* empty =
        plug->add_flag("--empty-eeprom", options->emptyEeprom, "Boot from an erased EEPROM");
    plug->add_flag("--small-eeprom", options->smallEeprom,
                   "With --eeprom or --empty-eeprom: the EEPROM is a 256-byte 24C02 at I2C "
                   "address 0x50 (one-byte addresses), not a 16 KB 24LC128 at 0x51");
    eeprom->excludes(empty)->excludes(vid)->excludes(pid);
    empty->excludes(vid)->excludes(pid);
    plug->callback([&session, options] {
        if (options->smallEeprom && options->eepromFile.empty() && !options->emptyEeprom) {
            throw Error(
                "--small-eeprom says which EEPROM: it needs --eeprom FILE or --empty-eeprom");
        }
        const fx2::UsbIds ids{ReadHex16(options->vid), ReadHex16(options->pid)};
        std::vector<fx2::Eeprom24> eeproms = EepromsFor(*options);
        session.OnBus([&](simbus::Bus& bus) {
            unsigned plugged = 0;
            const uint32_t code = bus.Plug(ids, &plugged, std::move(eeproms));
            if (code == KELVOR_ERROR_BUSY) {
                return session.Fail(code,
                                    "all " + std::to_string(simbus::kSlots) + " indices are taken");
            }
            if (code != 0) {
                return session.Fail(code);
            }
            session.Out() << plugged << '\n';
            return kExitSuccess;
        });
    });
}

}  // namespace quorvel
