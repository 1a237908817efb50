#include "JsonReport.h"

#include <ostream>

#include "Utils.h"

namespace quorvel {

namespace {

nlohmann::json IdJson(std::optional<uint32_t> id) {
    return id ? nlohmann::json(Hex(*id, 4)) : nlohmann::json();
}

nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// What the boot ROM makes of the image: "kind" blank, C0, C2 or none (no image
// it takes), the header's fields, and for C2 its records.
nlohmann::json ImageJson(const EepromContents& image) {
    const bool header = image.kind == EepromKind::C0 || image.kind == EepromKind::C2;
    const char* kind = image.kind == EepromKind::Blank ? "blank"
                       : image.kind == EepromKind::C0  ? "C0"
                       : image.kind == EepromKind::C2  ? "C2"
                                                       : "none";
    const auto field = [header](uint32_t value, int width) {
        return header ? nlohmann::json(Hex(value, width)) : nlohmann::json();
    };
    return {{"kind", kind},
            {"vendorId", field(image.header.vendor, 4)},
            {"productId", field(image.header.product, 4)},
            {"deviceId", field(image.header.device, 4)},
            {"config", field(image.header.config, 2)},
            {"records", image.records.size()},
            {"startsCpu", image.releasesCpu},
            {"used", image.used},
            {"problem", TextOrNull(image.problem)}};
}

}  // namespace

void PrintJsonLine(std::ostream& out, const nlohmann::json& object) {
    out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

nlohmann::json BytesJson(std::string_view bytes) {
    nlohmann::json numbers = nlohmann::json::array();
    for (const char byte : bytes) {
        numbers.push_back(static_cast<uint8_t>(byte));
    }
    return numbers;
}

nlohmann::json CodeJson(uint32_t code) {
    return {{"code", code}, {"text", std::string(TrimBlanks(SystemErrorText(code)))}};
}

nlohmann::json BoardJson(const char* type, uint32_t device, const BoardIdentity& board) {
    return {{"type", type},
            {"device", device},
            {"port", TextOrNull(board.port)},
            {"vendorId", IdJson(board.vendorId)},
            {"productId", IdJson(board.productId)},
            {"serial", board.serial}};
}

nlohmann::json UploadJson(const BoardUpload& upload) {
    nlohmann::json line = {{"type", "upload"},
                           {"device", upload.device},
                           {"port", TextOrNull(upload.port)},
                           {"result", upload.outcome.code == 0 ? "success" : "failure"}};
    line.update(CodeJson(upload.outcome.code));
    line["reason"] = UploadReason(upload.outcome);
    if (const auto& mismatch = upload.outcome.mismatch) {
        line["mismatch"] = {{"address", Hex(mismatch->address, 4)},
                            {"expected", Hex(mismatch->expected, 2)},
                            {"actual", mismatch->actual ? nlohmann::json(Hex(*mismatch->actual, 2))
                                                        : nlohmann::json()}};
    }
    line["returned"] = upload.returned
                           ? nlohmann::json{{"vendorId", IdJson(upload.returned->vendorId)},
                                            {"productId", IdJson(upload.returned->productId)}}
                           : nlohmann::json();
    line["seconds"] = upload.seconds;
    return line;
}

nlohmann::json FileJson(const std::string& file, const UploadOutcome& outcome) {
    nlohmann::json line = {{"type", "file"}, {"file", file}};
    line.update(CodeJson(outcome.code));
    line["reason"] = UploadReason(outcome);
    line["line"] = outcome.hexProblem ? nlohmann::json(outcome.hexProblem->line) : nlohmann::json();
    return line;
}

nlohmann::json EepromJson(const std::string& command, uint32_t device,
                          const EepromOutcome& outcome) {
    nlohmann::json line = {{"type", "eeprom"},
                           {"command", command},
                           {"device", device},
                           {"result", outcome.code == 0 ? "success" : "failure"}};
    line.update(CodeJson(outcome.code));
    line["reason"] = EepromReason(outcome);
    line["written"] = outcome.written;
    const std::optional<LoaderInfo>& loader = outcome.loader;
    line["eeprom"] = loader && loader->addressBytes != 0
                         ? nlohmann::json{{"bytes", loader->eepromBytes},
                                          {"i2cAddress", Hex(loader->i2cAddress, 2)},
                                          {"addressBytes", loader->addressBytes}}
                         : nlohmann::json();
    if (command == "read") {
        line["bytes"] = BytesJson(outcome.code == 0 ? outcome.bytes : std::string());
    } else if (command == "show") {
        line["image"] = outcome.code == 0 ? ImageJson(ReadEepromImage(AsBytes(outcome.bytes)))
                                          : nlohmann::json();
    }
    return line;
}

nlohmann::json ErrorJson(int status, uint32_t code, const std::string& message) {
    nlohmann::json line = {{"type", "error"}, {"status", status}};
    line.update(code != 0 ? CodeJson(code) : nlohmann::json{{"code", nullptr}, {"text", nullptr}});
    line["message"] = message;
    return line;
}

}  // namespace quorvel
