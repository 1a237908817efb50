#include "Fx2Board.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

namespace fx2 {

namespace {

constexpr size_t kDescriptorLength = 18;

bool PlausibleDeviceDescriptor(const uint8_t* d) {
    const uint8_t maxPacket = d[7];
    return d[0] == 0x12 && d[1] == 0x01 && (d[3] == 0x01 || d[3] == 0x02) &&
           (maxPacket == 8 || maxPacket == 16 || maxPacket == 32 || maxPacket == 64);
}

std::string ToHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

bool FromHex(std::string_view text, std::span<uint8_t> bytes) {
    if (text.size() != bytes.size() * 2) {
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

Fx2Board::Fx2Board(UsbIds ids) : ids_(ids) {}

const uint8_t* Fx2Board::Cell(uint32_t address) const {
    if (address >= MAIN_RAM.first && address <= MAIN_RAM.last) {
        return &main_[address - MAIN_RAM.first];
    }
    if (address >= SCRATCH_RAM.first && address <= SCRATCH_RAM.last) {
        return &scratch_[address - SCRATCH_RAM.first];
    }
    return nullptr;
}

uint8_t* Fx2Board::Cell(uint32_t address) {
    return const_cast<uint8_t*>(std::as_const(*this).Cell(address));
}

uint8_t Fx2Board::Peek(uint16_t address) const {
    const uint8_t* cell = Cell(address);
    return cell ? *cell : 0;
}

bool Fx2Board::VendorWrite(uint8_t request, uint16_t value, uint16_t /*index*/,
                           std::span<const uint8_t> data) {
    if (request != REQ_RAM) {
        return false;
    }
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t address = uint32_t{value} + static_cast<uint32_t>(i);
        if (address == REG_CPUCS) {
            const bool holdReset = (data[i] & CPUCS_8051RES) != 0;
            if (inReset_ && !holdReset) {
                Release();
            }
            inReset_ = holdReset;
        } else if (uint8_t* cell = Cell(address)) {
            *cell = data[i];
        }
        // The chip drops writes outside its RAM and registers.
    }
    return true;
}

bool Fx2Board::VendorRead(uint8_t request, uint16_t value, uint16_t /*index*/,
                          std::span<uint8_t> buffer, size_t* received) {
    if (request != REQ_RAM) {
        *received = 0;
        return false;
    }
    for (size_t i = 0; i < buffer.size(); ++i) {
        const uint32_t address = uint32_t{value} + static_cast<uint32_t>(i);
        if (address == REG_CPUCS) {
            buffer[i] = inReset_ ? CPUCS_8051RES : 0;
        } else {
            const uint8_t* cell = Cell(address);
            buffer[i] = cell ? *cell : 0;
        }
    }
    *received = buffer.size();
    return true;
}

std::optional<UsbIds> Fx2Board::TakeRenumeration() {
    std::optional<UsbIds> pending;
    pending.swap(renumeration_);
    return pending;
}

void Fx2Board::Release() {
    ids_ = IdsFromDescriptor();
    renumeration_ = ids_;
}

UsbIds Fx2Board::IdsFromDescriptor() const {
    for (const auto* ram : {&main_[0], &scratch_[0]}) {
        const size_t size = ram == &main_[0] ? main_.size() : scratch_.size();
        for (size_t at = 0; at + kDescriptorLength <= size; ++at) {
            const uint8_t* d = ram + at;
            if (PlausibleDeviceDescriptor(d)) {
                return UsbIds{static_cast<uint16_t>(d[8] | (d[9] << 8)),
                              static_cast<uint16_t>(d[10] | (d[11] << 8))};
            }
        }
    }
    return ids_;
}

std::string Fx2Board::Save() const {
    char head[64];
    std::snprintf(head, sizeof head, "fx2 %04X %04X %d ", ids_.vendor, ids_.product,
                  inReset_ ? 1 : 0);
    std::string out = head;
    if (renumeration_) {
        std::snprintf(head, sizeof head, "%04X %04X ", renumeration_->vendor,
                      renumeration_->product);
        out += head;
    } else {
        out += "- ";
    }
    out += ToHex(main_);
    out += ' ';
    out += ToHex(scratch_);
    out += '\n';
    return out;
}

std::optional<Fx2Board> Fx2Board::Load(std::string_view saved) {
    std::istringstream in{std::string(saved)};
    std::string magic, mainHex, scratchHex, renumVendor;
    unsigned vendor = 0, product = 0;
    int reset = 0;
    if (!(in >> magic >> std::hex >> vendor >> product >> std::dec >> reset >> renumVendor) ||
        magic != "fx2" || vendor > 0xFFFF || product > 0xFFFF || (reset != 0 && reset != 1)) {
        return std::nullopt;
    }
    Fx2Board board(UsbIds{static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)});
    board.inReset_ = reset == 1;
    if (renumVendor != "-") {
        unsigned renumProduct = 0;
        unsigned renumV = 0;
        try {
            renumV = static_cast<unsigned>(std::stoul(renumVendor, nullptr, 16));
        } catch (...) {
            return std::nullopt;
        }
        if (!(in >> std::hex >> renumProduct) || renumV > 0xFFFF || renumProduct > 0xFFFF) {
            return std::nullopt;
        }
        board.renumeration_ =
            UsbIds{static_cast<uint16_t>(renumV), static_cast<uint16_t>(renumProduct)};
    }
    if (!(in >> mainHex >> scratchHex) || !FromHex(mainHex, board.main_) ||
        !FromHex(scratchHex, board.scratch_)) {
        return std::nullopt;
    }
    return board;
}

}  // namespace fx2
