#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EepromImage.h"
#include "FileText.h"
#include "TempDirectory.h"

namespace quorvel::test {
namespace {

using namespace std::string_literals;

const EepromHeader kIds{0x0925, 0x3881, 0x0102, 0x41};
const std::string kIdBytes = "\x25\x09\x81\x38\x02\x01\x41"s;
const std::string kRelease = "\x80\x01\xE6\x00\x00"s;

TEST(C0Image, IsTheIdsLittleEndianAfterTheMarker) {
    EXPECT_EQ(C0Image(kIds), "\xC0"s + kIdBytes);
}

struct C2Row {
    const char* name;
    std::vector<FirmwareRecord> records;
    std::string body;  // the records after the header, the final one included
};

class C2ImageTest : public testing::TestWithParam<C2Row> {};

TEST_P(C2ImageTest, WritesTheRecordsThenReleasesCpucs) {
    EXPECT_EQ(C2Image(kIds, GetParam().records, kDefaultEepromBytes),
              "\xC2"s + kIdBytes + GetParam().body);
}

const std::string k1100(1100, '\x5A');

INSTANTIATE_TEST_SUITE_P(
    Records, C2ImageTest,
    testing::Values(C2Row{"NoFirmware", {}, kRelease},
                    C2Row{"AdjacentRecordsJoined",
                          {{0x0000, "\x02\x00"s}, {0x0002, "\x06"s}},
                          "\x00\x03\x00\x00\x02\x00\x06"s + kRelease},
                    C2Row{"GapKeepsTwoRecords",
                          {{0x0100, "\x11"s}, {0xE000, "\x22"s}},
                          "\x00\x01\x01\x00\x11\x00\x01\xE0\x00\x22"s + kRelease},
                    C2Row{"EmptyRecordLeftOut", {{0x1234, ""}}, kRelease},
                    C2Row{"LongRecordSplitAtTenBits",
                          {{0x0000, k1100}},
                          "\x03\xFF\x00\x00"s + k1100.substr(0, 1023) + "\x00\x4D\x03\xFF"s +
                              k1100.substr(1023) + kRelease}),
    [](const auto& info) { return info.param.name; });

struct BadHeaderRow {
    const char* name;
    EepromHeader header;
    const char* reason;
};

class BadHeaderTest : public testing::TestWithParam<BadHeaderRow> {};

TEST_P(BadHeaderTest, RefusesBothFormats) {
    using testing::HasSubstr;
    EXPECT_THAT([] { C0Image(GetParam().header); },
                testing::ThrowsMessage<EepromImageError>(HasSubstr(GetParam().reason)));
    EXPECT_THAT([] { C2Image(GetParam().header, {}, kDefaultEepromBytes); },
                testing::ThrowsMessage<EepromImageError>(HasSubstr(GetParam().reason)));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BadHeaderTest,
    testing::Values(BadHeaderRow{"Vendor", {0x10000, 0, 0, 0}, "VID 0x00010000 is out of range"},
                    BadHeaderRow{"Product", {0, 0x12345, 0, 0}, "PID 0x00012345"},
                    BadHeaderRow{"Device", {0, 0, 0xFFFFFFFF, 0}, "DID 0xFFFFFFFF"},
                    BadHeaderRow{"Config", {0, 0, 0, 0x100}, "config byte 0x00000100"}),
    [](const auto& info) { return info.param.name; });

TEST(C2Image, FitsExactlyOrNamesBothSizes) {
    const std::vector<FirmwareRecord> records = {{0x0000, "\x01\x02\x03"s}};
    const size_t size = 8 + 4 + 3 + 5;
    EXPECT_EQ(C2Image(kIds, records, size).size(), size);
    EXPECT_THAT([&] { C2Image(kIds, records, size - 1); },
                testing::ThrowsMessage<EepromImageError>(
                    testing::HasSubstr("of 20 bytes does not fit an EEPROM of 19 bytes")));
}

TEST(C2ImageFromHex, ChecksTheTextAsTheUploadDoes) {
    EXPECT_EQ(C2ImageFromHex(":0120000011CE\n:00000001FF\n", kIds, kDefaultEepromBytes),
              "\xC2"s + kIdBytes + "\x00\x01\x20\x00\x11"s + kRelease);
    EXPECT_THAT(
        [] { C2ImageFromHex(":0120000011CF\n:00000001FF\n", kIds, kDefaultEepromBytes); },
        testing::ThrowsMessage<EepromImageError>(testing::HasSubstr("bad HEX image: line 1")));
    EXPECT_THAT([] { C2ImageFromHex(":0140000011CE\n:00000001FF\n", kIds, kDefaultEepromBytes); },
                testing::ThrowsMessage<EepromImageError>(testing::HasSubstr("line 1")));
}

TEST(C2ImageFromHexFile, ReadsBackAsTheFilesRecords) {
    const std::string hex = FileText(QUORVEL_DEMO_HEX);
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", hex);
    const ByteString image = C2ImageFromHexFile(file, kIds, kDefaultEepromBytes);
    std::vector<FirmwareRecord> records;
    ASSERT_TRUE(ConvertHexImage(hex, records));

    const EepromContents read = ReadEepromImage(AsBytes(image));
    EXPECT_EQ(read.kind, EepromKind::C2);
    EXPECT_EQ(read.header, kIds);
    EXPECT_TRUE(read.releasesCpu);
    EXPECT_EQ(read.used, image.size());
    EXPECT_EQ(read.problem, "");
    ASSERT_FALSE(read.records.empty());
    std::vector<uint8_t> written(0x4000), loaded(0x4000);
    for (const FirmwareRecord& r : records) {
        std::copy(r.data.begin(), r.data.end(), written.begin() + r.address);
    }
    for (size_t i = 0; i + 1 < read.records.size(); ++i) {
        const FirmwareRecord& r = read.records[i];
        std::copy(r.data.begin(), r.data.end(), loaded.begin() + r.address);
    }
    EXPECT_EQ(loaded, written);
    EXPECT_LT(read.records.size(), records.size());  // joined
    EXPECT_THROW(C2ImageFromHexFile(temp / "missing.hex", kIds, 16384), FileError);
}

struct ReadRow {
    const char* name;
    std::string bytes;
    EepromKind kind;
    size_t records;
    bool releases;
    const char* problem;
    const char* description;
};

class ReadEepromTest : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadEepromTest, SaysWhatTheBootRomWouldFind) {
    const ReadRow& row = GetParam();
    const EepromContents read = ReadEepromImage(AsBytes(row.bytes));
    EXPECT_EQ(read.kind, row.kind);
    EXPECT_EQ(read.records.size(), row.records);
    EXPECT_EQ(read.releasesCpu, row.releases);
    EXPECT_THAT(read.problem, testing::HasSubstr(row.problem));
    EXPECT_EQ(read.problem.empty(), *row.problem == '\0');
    EXPECT_THAT(DescribeEeprom(read), testing::HasSubstr(row.description));
}

const std::string kC2 = "\xC2"s + kIdBytes;

INSTANTIATE_TEST_SUITE_P(
    Images, ReadEepromTest,
    testing::Values(
        ReadRow{"Erased", std::string(64, '\xFF'), EepromKind::Blank, 0, false, "", "blank"},
        ReadRow{"ErasedHeaderOnly", std::string(8, '\xFF') + "\xC2\x00"s, EepromKind::Blank, 0,
                false, "", "boots bare"},
        ReadRow{"Zeros", std::string(16, '\0'), EepromKind::Unknown, 0, false, "",
                "no valid image: the first byte is 00, not C0 or C2, so the board boots bare"},
        ReadRow{"FirstByteFfOnly", "\xFF\x00"s + std::string(6, '\xFF'), EepromKind::Unknown, 0,
                false, "", "no valid image: the first byte is FF, not C0 or C2"},
        ReadRow{"Empty", "", EepromKind::Unknown, 0, false, "", "no valid image: nothing was read"},
        ReadRow{"C0", "\xC0"s + kIdBytes + std::string(8, '\xFF'), EepromKind::C0, 0, false, "",
                "C0 (IDs only): VID 0925 PID 3881 DID 0102 config 0x41\n"
                "  config bit 0 (400KHZ): the I2C bus runs at 400 kHz instead of 100 kHz\n"
                "  config bit 6 (DISCON): the chip comes up off the bus"},
        ReadRow{"C0CutShort", "\xC0\x25\x09"s, EepromKind::C0, 0, false, "cut short",
                "the header is cut short"},
        ReadRow{"C2OfOneRecord", "\xC2"s + kIdBytes.substr(0, 6) + "\x00"s + kRelease,
                EepromKind::C2, 1, true, "",
                "C2 (firmware): VID 0925 PID 3881 DID 0102 config 0x00, 1 record\n"
                "  E600: 1 byte\nthe last record starts the 8051"},
        ReadRow{"C2", kC2 + "\x00\x02\x12\x34\xAA\xBB"s + kRelease, EepromKind::C2, 2, true, "",
                "C2 (firmware): VID 0925 PID 3881 DID 0102 config 0x41, 2 records\n"
                "  config bit 0 (400KHZ): the I2C bus runs at 400 kHz instead of 100 kHz\n"
                "  config bit 6 (DISCON): the chip comes up off the bus\n"
                "  1234: 2 bytes\n  E600: 1 byte\nthe last record starts the 8051"},
        ReadRow{"C2LastRecordHoldsReset", kC2 + "\x80\x01\xE6\x00\x01"s, EepromKind::C2, 1, false,
                "", "does not start the 8051"},
        ReadRow{"C2WithoutLastRecord", kC2 + "\x00\x01\x00\x00\x11"s, EepromKind::C2, 1, false,
                "no last record before the end, at byte 13", "damaged: no last record"},
        ReadRow{"C2RecordPastTheEnd", kC2 + "\x00\x05\x00\x00\x11"s, EepromKind::C2, 0, false,
                "the record at byte 8 runs past the end", "damaged"},
        ReadRow{"C2ReservedLengthBits", kC2 + "\x04\x01\x00\x00\x11"s + kRelease, EepromKind::C2, 0,
                false, "bad record length at byte 8", "damaged"}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigBitMeanings, OneLinePerBitSetLowestFirst) {
    EXPECT_THAT(ConfigBitMeanings(0x00), testing::IsEmpty());
    EXPECT_THAT(ConfigBitMeanings(0xC3),
                testing::ElementsAre(
                    "bit 0 (400KHZ): the I2C bus runs at 400 kHz instead of 100 kHz",
                    "bit 1: reserved, to be 0", "bit 6 (DISCON): the chip comes up off the bus",
                    "bit 7: reserved, to be 0"));
}

struct HazardRow {
    const char* name;
    EepromKind kind;
    uint8_t config;
    const char* hazard;  // empty: nothing speaks against it
};

class ConfigHazardTest : public testing::TestWithParam<HazardRow> {};

TEST_P(ConfigHazardTest, NamesWhatKeepsTheBoardOffTheBusAndTheReservedBits) {
    EXPECT_EQ(ConfigHazard(GetParam().kind, GetParam().config), GetParam().hazard);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ConfigHazardTest,
    testing::Values(
        HazardRow{"C0None", EepromKind::C0, 0x00, ""},
        HazardRow{"C2Fast", EepromKind::C2, 0x01, ""},
        HazardRow{"C0Discon", EepromKind::C0, 0x40,
                  "config byte 40 keeps the board off the bus after a power cycle: bit 6 "
                  "(DISCON) brings the chip up off the bus, and a C0 image runs no firmware to "
                  "connect it, so the board never appears again."},
        HazardRow{"C2Discon", EepromKind::C2, 0x41,
                  "config byte 41 keeps the board off the bus after a power cycle: bit 6 "
                  "(DISCON) brings the chip up off the bus, and only firmware that clears "
                  "DISCON connects it."},
        HazardRow{"OneReservedBit", EepromKind::C2, 0x80,
                  "config byte 80 sets reserved bit 7, which the chip wants 0."},
        HazardRow{"Everything", EepromKind::C0, 0xFF,
                  "config byte FF keeps the board off the bus after a power cycle: bit 6 "
                  "(DISCON) brings the chip up off the bus, and a C0 image runs no firmware to "
                  "connect it, so the board never appears again. It also sets reserved bits 1, "
                  "2, 3, 4, 5 and 7, which the chip wants 0."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::test
