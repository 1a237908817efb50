#include "BoardModel.h"

#include <algorithm>

#include "Fx2Protocol.h"

namespace quorvel::test {

uint32_t BoardModel::Listing() {
    uint32_t mask = mask_;
    for (auto& [device, board] : boards_) {
        if (board.awayFor > 0) {
            --board.awayFor;
            mask &= ~(1u << device);
        }
    }
    return mask;
}

uint32_t BoardModel::ProductId(uint32_t device) const {
    const auto id = productIds_.find(device);
    return id != productIds_.end() ? id->second : 0;
}

void BoardModel::Write(uint32_t device, uint32_t request, uint32_t value, std::string_view bytes) {
    if (request != fx2::REQ_RAM) {
        return;
    }
    Board& board = boards_[device];
    for (size_t i = 0; i < bytes.size() && value + i < board.memory.size(); ++i) {
        const uint32_t address = value + static_cast<uint32_t>(i);
        const auto byte = static_cast<uint8_t>(bytes[i]);
        board.memory[address] = corruptAt_ == address ? static_cast<uint8_t>(~byte) : byte;
        if (address != fx2::REG_CPUCS) {
            continue;
        }
        board.cpuHeld = (byte & fx2::CPUCS_8051RES) != 0;
        if (!board.cpuHeld && renumeration_) {
            board.awayFor = renumeration_->listings;
            productIds_[device] = renumeration_->productId;
        }
    }
}

uint32_t BoardModel::Read(uint32_t device, uint32_t request, uint32_t value,
                          std::span<uint8_t> buffer) {
    std::span<const uint8_t> source;
    if (reply_) {
        source = std::span(reinterpret_cast<const uint8_t*>(reply_->data()), reply_->size());
    } else if (request == fx2::REQ_RAM) {
        const std::vector<uint8_t>& memory = boards_[device].memory;
        source = std::span(memory).subspan(std::min<size_t>(value, memory.size()));
    }
    const size_t n = std::min({buffer.size(), source.size(), size_t{readLimit_.value_or(~0u)}});
    std::copy_n(source.begin(), n, buffer.begin());
    return static_cast<uint32_t>(n);
}

bool BoardModel::CpuHeld(uint32_t device) const {
    const Board* board = Find(device);
    return board == nullptr || board->cpuHeld;
}

uint8_t BoardModel::Peek(uint32_t device, uint16_t address) const {
    const Board* board = Find(device);
    return board != nullptr ? board->memory[address] : 0;
}

const BoardModel::Board* BoardModel::Find(uint32_t device) const {
    const auto board = boards_.find(device);
    return board != boards_.end() ? &board->second : nullptr;
}

}  // namespace quorvel::test
