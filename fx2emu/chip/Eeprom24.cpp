#include "Eeprom24.h"

#include <algorithm>
#include <sstream>

#include "Fx2Text.h"

namespace fx2 {

Eeprom24::Eeprom24(Kind kind, std::vector<uint8_t> contents)
    : kind_(kind), memory_(std::move(contents)), page_(kind.page, -1) {
    memory_.resize(kind_.size, 0xFF);
}

bool Eeprom24::Select(bool read, uint64_t now) {
    std::fill(page_.begin(), page_.end(), -1);
    if (now < busyUntil_) {
        phase_ = Phase::Idle;
        return false;
    }
    phase_ = read                      ? Phase::Reading
             : kind_.addressBytes == 2 ? Phase::AddressHigh
                                       : Phase::AddressLow;
    return true;
}

bool Eeprom24::Write(uint8_t byte) {
    switch (phase_) {
        case Phase::AddressHigh:
            counter_ = (size_t{byte} << 8) & Mask();
            phase_ = Phase::AddressLow;
            return true;
        case Phase::AddressLow:
            counter_ = ((counter_ & ~size_t{0xFF}) | byte) & Mask();
            phase_ = Phase::Data;
            return true;
        case Phase::Data: {
            // The counter wraps inside the page, as the chip's does.
            const size_t offset = counter_ % kind_.page;
            page_[offset] = byte;
            counter_ = counter_ - offset + (offset + 1) % kind_.page;
            return true;
        }
        case Phase::Idle:
        case Phase::Reading:
            return false;
    }
    return false;
}

uint8_t Eeprom24::Read() {
    if (phase_ != Phase::Reading) {
        return 0xFF;  // nobody drives the bus
    }
    const uint8_t value = memory_[counter_];
    counter_ = (counter_ + 1) & Mask();
    return value;
}

void Eeprom24::Stop(uint64_t now) {
    if (phase_ == Phase::Data) {
        const size_t base = counter_ - counter_ % kind_.page;
        bool wrote = false;
        for (size_t i = 0; i < kind_.page; ++i) {
            if (page_[i] >= 0) {
                memory_[base + i] = static_cast<uint8_t>(page_[i]);
                wrote = true;
            }
        }
        if (wrote) {
            busyUntil_ = now + kWriteCycleTicks;
        }
    }
    std::fill(page_.begin(), page_.end(), -1);
    phase_ = Phase::Idle;
}

std::vector<Eeprom24> Eeprom24::PoweredUp(const std::vector<Eeprom24>& chips) {
    std::vector<Eeprom24> fresh;
    for (const Eeprom24& chip : chips) {
        fresh.emplace_back(chip.kind_, chip.memory_);
    }
    return fresh;
}

std::string Eeprom24::Save() const {
    std::string pending;
    for (const int16_t b : page_) {
        if (b < 0) {
            pending.append("--");
        } else {
            const uint8_t byte = static_cast<uint8_t>(b);
            pending.append(text::Hex(std::span(&byte, 1)));
        }
    }
    std::string out = "eeprom ";
    for (const uint64_t n :
         {uint64_t{kind_.address}, uint64_t{kind_.addressBytes}, uint64_t{kind_.size},
          uint64_t{kind_.page}, uint64_t{static_cast<uint8_t>(phase_)}, uint64_t{counter_},
          busyUntil_}) {
        out.append(std::to_string(n)).append(" ");
    }
    return out.append(pending).append(" ").append(text::Hex(memory_));
}

std::optional<Eeprom24> Eeprom24::Load(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string key, pending, memory;
    unsigned address = 0, addressBytes = 0, phase = 0;
    size_t size = 0, page = 0, counter = 0;
    uint64_t busyUntil = 0;
    in >> key >> address >> addressBytes >> size >> page >> phase >> counter >> busyUntil >>
        pending >> memory;
    const Kind kind{static_cast<uint8_t>(address), addressBytes, size, page};
    if (!in || key != "eeprom" || (kind != k24LC128 && kind != k24C02) ||
        phase > static_cast<unsigned>(Phase::Reading) || counter >= size ||
        pending.size() != 2 * page) {
        return std::nullopt;
    }
    Eeprom24 chip(kind, {});
    std::string rest;
    if (in >> rest || !text::FromHex(memory, std::span<uint8_t>(chip.memory_))) {
        return std::nullopt;
    }
    for (size_t i = 0; i < page; ++i) {
        const std::string_view two = std::string_view(pending).substr(2 * i, 2);
        uint8_t byte = 0;
        if (two == "--") {
            continue;
        }
        if (!text::FromHex(two, std::span(&byte, 1))) {
            return std::nullopt;
        }
        chip.page_[i] = byte;
    }
    chip.phase_ = static_cast<Phase>(phase);
    chip.counter_ = counter;
    chip.busyUntil_ = busyUntil;
    return chip;
}

}  // namespace fx2
