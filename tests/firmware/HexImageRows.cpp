#include "HexImageRows.h"

#include "FileText.h"

namespace quorvel::test {

namespace {

using namespace std::string_literals;

const std::string kEnd = ":00000001FF";

// The same text in UTF-16LE, as some editors save it.
std::string Utf16(const std::string& text) {
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

}  // namespace

const std::vector<AcceptedImage>& AcceptedImages() {
    static const std::vector<FirmwareRecord> twoRecords = {{0x0000, "\x02\x00\x06"s},
                                                           {0x0006, "\x75\x81\x07\x22"}};
    static const std::vector<AcceptedImage> rows = {
        {"OnlyEndRecord", kEnd, {}},
        {"TwoRecordsFile", FixtureText("hex/two-records.hex"), twoRecords},
        {"LowercaseDigits", ":03000000020006f5\n:0400060075810722d7\n:00000001ff\n", twoRecords},
        {"BlanksAndMixedBreaksAroundRecords",
         "\r\n \t:03000000020006F5\r:0400060075810722D7\r\n:00000001FF\n\n ", twoRecords},
        {"TextEndsAtZeroByte",
         ":03000000020006F5\n:00000001FF\n\0:0140000001BE"s,
         {{0x0000, "\x02\x00\x06"s}}},
        // Zero extended addresses and start addresses send nothing; records at
        // the very ends of both RAM blocks go through.
        {"AddressRecordsFile",
         FixtureText("hex/address-records.hex"),
         {{0x3FF0, "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"s},
          {0xE000, "\xA5"},
          {0xE1FF, "\x5A"}}},
        {"ZeroCountDataRecord", ":00123400BA\n" + kEnd, {{0x1234, ""}}},
        {"RecordsKeepFileOrder",
         ":0120010022BC\n:0120000011CE\n" + kEnd,
         {{0x2001, "\x22"}, {0x2000, "\x11"}}},
    };
    return rows;
}

const std::vector<RejectedImage>& RejectedImages() {
    static const std::string first = ":03000000020006F5\n";
    static const std::vector<RejectedImage> rows = {
        {"EmptyFile", "", 0, "no end of file record"},
        {"OnlyBlanks", " \r\n\t ", 0, "no end of file record"},
        {"FinalDataRecordWithoutEnd", first, 0, "no end of file record"},
        {"SixteenBitEncoding", Utf16(first + kEnd + "\r\n"), 1, "too short"},
        {"DataAfterEndRecord", kEnd + "\n:0120000011CE", 2, "follows the end of file record"},
        {"EndRecordTwice", kEnd + "\n" + kEnd, 2, "follows the end of file record"},
        {"WrongChecksum", ":03000000020006F6\n" + kEnd, 1, "checksum F6 should be F5"},
        {"CountAboveLineLength", ":04000000020006F4\n" + kEnd, 1, "byte count 04"},
        {"CountBelowLineLength", ":02000000020006F6\n" + kEnd, 1, "byte count 02"},
        {"CountAboveOneDataByte", ":0200000001FD\n" + kEnd, 1,
         "byte count 02 does not match the line's 1 data byte"},
        {"OddNumberOfDigits", ":030000000200060F5\n" + kEnd, 1, "odd number of hex digits"},
        {"OnlyColon", ":\n" + kEnd, 1, "too short"},
        {"FiveCharacters", ":0000\n" + kEnd, 1, "too short"},
        {"TenCharacters", ":000000010\n" + kEnd, 1, "too short"},
        {"NoColon", "03000000020006F5\n" + kEnd, 1, "does not start with ':'"},
        {"NotAHexDigit", ":03000000020G06F5\n" + kEnd, 1, "not a hex digit at column 13"},
        {"TrailingBlankOnRecordLine", ":03000000020006F5 \n" + kEnd, 1,
         "not a hex digit at column 18"},
        {"BlankLineBetweenRecords", first + "\n" + kEnd, 2, "empty line"},
        {"LineFeedThenCarriageReturn", ":03000000020006F5\n\r" + kEnd, 2, "empty line"},
        {"ExtendedLinearAddressNotZero", ":020000040001F9\n" + kEnd, 1, "extended address 0001"},
        {"ExtendedSegmentAddressNotZero", ":020000021000EC\n" + kEnd, 1, "extended address 1000"},
        {"ExtendedAddressOfOneByte", ":0100000400FB\n" + kEnd, 1, "2-byte address"},
        {"StartAddressOfOneByte", ":0100000300FC\n" + kEnd, 1, "4-byte address"},
        {"UnknownRecordType", ":00000006FA\n" + kEnd, 1, "unknown record type 06"},
        {"EndRecordWithData", ":0100000100FE", 1, "end of file record with data"},
        {"RunsPastMainRam", ":023FFF000102BD\n" + kEnd, 1,
         "data at 3FFF (2 bytes) lies outside the board's RAM"},
        {"AboveMainRam", ":0140000001BE\n" + kEnd, 1,
         "data at 4000 (1 byte) lies outside the board's RAM"},
        {"BetweenRamBlocks", ":02DFFF0001021D\n" + kEnd, 1, "outside the board's RAM"},
        {"RunsPastScratchRam", ":01E20000011C\n" + kEnd, 1, "outside the board's RAM"},
        {"WrapsPastFFFF", ":02FFFF000102FD\n" + kEnd, 1, "outside the board's RAM"},
        {"FirstBadLineIsBlamed", first + ":0100000300FC\n:00000006FA\n" + kEnd, 2,
         "4-byte address"},
    };
    return rows;
}

}  // namespace quorvel::test
