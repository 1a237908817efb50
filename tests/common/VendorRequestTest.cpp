#include "VendorRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Errors.h"
#include "MemoryHive.h"
#include "OnMemoryHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"

namespace quorvel {
namespace {

TVendorRequestData Write(int32_t request, int32_t value, int32_t index, std::string data,
                         std::string description = "") {
    TVendorRequestData r;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    r.WriteData = std::move(data);
    r.VRDescription = std::move(description);
    r.LastDir = "O";
    return r;
}

TVendorRequestData Read(int32_t request, int32_t value, int32_t index, int32_t length,
                        std::string description = "") {
    TVendorRequestData r;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    r.ReadLen = length;
    r.VRDescription = std::move(description);
    r.LastDir = "I";
    return r;
}

TVendorRequestData WithDir(TVendorRequestData r, std::string dir) {
    r.LastDir = std::move(dir);
    return r;
}

struct DescribeRow {
    const char* name;
    TVendorRequestData record;
    const char* expected;
};
void PrintTo(const DescribeRow& row, std::ostream* out) {
    *out << row.name;
}

class DescribeVendorRequestCase : public ::testing::TestWithParam<DescribeRow> {};

TEST_P(DescribeVendorRequestCase, GivesTheLine) {
    EXPECT_EQ(DescribeVendorRequest(GetParam().record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DescribeVendorRequestCase,
    ::testing::Values(
        DescribeRow{"HoldWrite", Write(0xA0, 0xE600, 0, "01", "Hold"),
                    "Hold Write [A0 E600 0000] = 1 byte(s): 01"},
        DescribeRow{"ReadWithoutDescription", Read(0xBC, 0, 0, 8),
                    " Read [BC 0000 0000] 8 byte(s)"},
        DescribeRow{"EmptyDirectionIsAWrite", WithDir(Write(1, 2, 3, "1,2 3"), ""),
                    " Write [01 0002 0003] = 3 byte(s): 1,2 3"},
        DescribeRow{"LowerCaseIIsAWrite", WithDir(Write(1, 2, 3, ""), "i"),
                    " Write [01 0002 0003] = 0 byte(s): "},
        DescribeRow{"CountInHex", Write(0x40, 0x1234, 0xABCD, "0 1 2 3 4 5 6 7 8 9 A B C D E F 10"),
                    " Write [40 1234 ABCD] = 11 byte(s): 0 1 2 3 4 5 6 7 8 9 A B C D E F 10"},
        DescribeRow{"NegativeFieldsInEightDigits", Read(-1, -2, 0x10000, -3, "x"),
                    "x Read [FFFFFFFF FFFFFFFE 10000] -3 byte(s)"},
        DescribeRow{"ReadIgnoresBadWriteData",
                    [] {
                        TVendorRequestData r = Read(0xBC, 0, 0, 2);
                        r.WriteData = "0x10";
                        return r;
                    }(),
                    " Read [BC 0000 0000] 2 byte(s)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescribeVendorRequest, RaisesForWriteDataThatDoesNotParse) {
    EXPECT_THROW(DescribeVendorRequest(Write(1, 0, 0, "0x10")), ConvertError);
}

TEST(HistorySlotKey, NamesTheSlotInHex) {
    EXPECT_EQ(HistorySlotKey(0), "Software\\Ostrana\\Quorvel\\1.0\\History00\\");
    EXPECT_EQ(HistorySlotName(10), "History0A");
    EXPECT_EQ(HistorySlotName(256), "History100");
}

// The current user's hive in memory for each test.
class VendorRequestStore : public test::OnMemoryHive {
protected:
    void StoreAt(const std::string& key, const TVendorRequestData& record) {
        SettingsStore store(*hive_);
        ASSERT_TRUE(store.OpenKey(key, true));
        WriteVendorRequest(store, record);
    }
    void StoreSlot(uint32_t slot, const TVendorRequestData& record) {
        StoreAt(HistorySlotKey(slot), record);
    }
    std::optional<TVendorRequestData> Slot(uint32_t slot) {
        SettingsStore store(*hive_);
        if (!store.OpenKey(HistorySlotKey(slot), false)) {
            return std::nullopt;
        }
        TVendorRequestData record;
        ReadVendorRequest(store, record);
        return record;
    }
    void SpoilSlot(const std::string& key) {
        hive_->CreateKey(key);
        SettingsValue binary;
        binary.type = ValueType::Binary;
        binary.data = "\x01";
        hive_->WriteValue(key, "Request", binary);
    }
    std::vector<std::string> HistoryKeys() { return hive_->SubkeyNames(BaseKey); }
};

TEST_F(VendorRequestStore, WriteStoresEachFieldWithItsType) {
    TVendorRequestData record = Write(0xA0, 0xE600, 0x0001, "01 02", "Hold");
    record.ReadLen = 64;
    StoreAt(std::string(BaseKey), record);
    const std::vector<std::pair<const char*, ValueType>> expected = {
        {"Request", ValueType::Integer}, {"Value", ValueType::Integer},
        {"Index", ValueType::Integer},   {"WriteData", ValueType::String},
        {"ReadLen", ValueType::Integer}, {"VRDescription", ValueType::String},
        {"LastDir", ValueType::String}};
    for (const auto& [name, type] : expected) {
        const std::optional<SettingsValue> value = hive_->ReadValue(BaseKey, name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->type, type) << name;
    }
    TVendorRequestData loaded;
    LoadVendorRequest(-1, loaded);
    EXPECT_EQ(loaded, record);
}

// A hive whose writes of one value name fail.
class FailingValueHive : public MemoryHive {
public:
    explicit FailingValueHive(std::string failing) : failing_(std::move(failing)) {}
    void WriteValue(std::string_view path, std::string_view name,
                    const SettingsValue& value) override {
        if (name == failing_) {
            throw SettingsError("disk full");
        }
        MemoryHive::WriteValue(path, name, value);
    }

private:
    std::string failing_;
};

TEST(WriteVendorRequest, AFailedWriteDoesNotStopTheOthers) {
    for (const char* failing : {"Request", "Index", "LastDir"}) {
        SCOPED_TRACE(failing);
        FailingValueHive hive(failing);
        SettingsStore store(hive);
        ASSERT_TRUE(store.OpenKey(BaseKey, true));
        WriteVendorRequest(store, Write(1, 2, 3, "04", "d"));
        for (const char* name :
             {"Request", "Value", "Index", "WriteData", "ReadLen", "VRDescription", "LastDir"}) {
            EXPECT_EQ(store.ValueExists(name), std::string_view(name) != failing) << name;
        }
    }
}

TEST_F(VendorRequestStore, ReadFillsAbsentValuesWithZeroAndEmpty) {
    hive_->CreateKey(BaseKey);
    hive_->WriteValue(BaseKey, "Value", [] {
        SettingsValue v;
        v.type = ValueType::Integer;
        v.integer = 0x1234;
        return v;
    }());
    TVendorRequestData record = Write(9, 9, 9, "09", "old");
    record.ReadLen = 9;
    LoadVendorRequest(-1, record);
    TVendorRequestData expected;
    expected.Value = 0x1234;
    EXPECT_EQ(record, expected);
}

TEST_F(VendorRequestStore, ReadRaisesForAValueOfAnotherType) {
    SpoilSlot(HistorySlotKey(0));
    TVendorRequestData record;
    EXPECT_THROW(LoadVendorRequest(0, record), Error);
}

TEST_F(VendorRequestStore, LoadFromAMissingKeyKeepsTheRecord) {
    const TVendorRequestData before = Read(1, 2, 3, 4, "kept");
    TVendorRequestData record = before;
    LoadVendorRequest(-1, record);
    LoadVendorRequest(5, record);
    EXPECT_EQ(record, before);
    EXPECT_FALSE(hive_->KeyExists(BaseKey));
}

TEST_F(VendorRequestStore, LoadReadsTheNumberedSlot) {
    StoreSlot(0, Read(1, 0, 0, 1));
    StoreSlot(0x1A, Read(2, 0, 0, 2));
    TVendorRequestData record;
    LoadVendorRequest(0x1A, record);
    EXPECT_EQ(record, Read(2, 0, 0, 2));
}

TEST_F(VendorRequestStore, FirstAdditionGoesToHistory00) {
    AddToHistory(Read(0xBC, 0, 0, 8));
    EXPECT_EQ(HistoryKeys(), std::vector<std::string>{"History00"});
    EXPECT_EQ(Slot(0), Read(0xBC, 0, 0, 8));
}

TEST_F(VendorRequestStore, BadWriteDataStoresNothingEvenInAnEmptyHistory) {
    EXPECT_THROW(AddToHistory(Write(1, 0, 0, "0x10")), ConvertError);
    EXPECT_FALSE(hive_->KeyExists(HistorySlotKey(0)));
    StoreSlot(0, Read(1, 0, 0, 1));
    EXPECT_THROW(AddToHistory(Write(1, 0, 0, "zz")), ConvertError);
    EXPECT_THROW(AddToHistory(Write(1, 0, 0, "zz"), 4), ConvertError);
    EXPECT_EQ(HistoryKeys(), std::vector<std::string>{"History00"});
}

TEST_F(VendorRequestStore, ARecordDescribedLikeAStoredSlotOverwritesIt) {
    StoreSlot(0, Read(1, 0, 0, 1));
    StoreSlot(1, Write(0xA0, 0xE600, 0, "01", "Hold"));
    TVendorRequestData again = Write(0xA0, 0xE600, 0, "01", "Hold");
    again.ReadLen = 77;  // not part of a write's description
    AddToHistory(again);
    EXPECT_EQ(HistoryKeys(), (std::vector<std::string>{"History00", "History01"}));
    EXPECT_EQ(Slot(1), again);
}

TEST_F(VendorRequestStore, ANewRecordTakesTheFirstFreeSlot) {
    StoreSlot(0, Read(1, 0, 0, 1));
    StoreSlot(2, Read(3, 0, 0, 3));
    AddToHistory(Read(3, 0, 0, 3));  // matches History02, behind the gap
    EXPECT_EQ(Slot(1), Read(3, 0, 0, 3));
    AddToHistory(Read(4, 0, 0, 4));
    EXPECT_EQ(Slot(3), Read(4, 0, 0, 4));
}

TEST_F(VendorRequestStore, SlotNamesMatchIgnoringCase) {
    StoreAt(std::string(BaseKey) + "history00\\", Read(1, 0, 0, 1));
    AddToHistory(Read(2, 0, 0, 2));
    EXPECT_EQ(Slot(1), Read(2, 0, 0, 2));
    AddToHistory(Read(1, 0, 0, 1, "updated"));
    EXPECT_EQ(Slot(2), Read(1, 0, 0, 1, "updated"));
}

TEST_F(VendorRequestStore, AnUnreadableOrUndescribableSlotCountsAsDifferent) {
    SpoilSlot(HistorySlotKey(0));
    StoreSlot(1, Write(1, 0, 0, "not bytes"));
    StoreSlot(2, Read(5, 0, 0, 5));
    AddToHistory(Read(5, 0, 0, 5, ""));
    AddToHistory(Read(6, 0, 0, 6));
    EXPECT_EQ(Slot(2), Read(5, 0, 0, 5));
    EXPECT_EQ(Slot(3), Read(6, 0, 0, 6));
}

TEST_F(VendorRequestStore, AnExplicitSlotIsWrittenStraight) {
    StoreSlot(0, Read(1, 0, 0, 1));
    AddToHistory(Read(1, 0, 0, 1), 5);
    EXPECT_EQ(Slot(5), Read(1, 0, 0, 1));
    EXPECT_FALSE(Slot(1));
}

TEST_F(VendorRequestStore, LoadHistoryWithoutBaseKeyLeavesTheList) {
    TVendorRequestDatas list = {Read(1, 0, 0, 1)};
    EXPECT_FALSE(LoadHistory(list));
    EXPECT_EQ(list, TVendorRequestDatas{Read(1, 0, 0, 1)});
    hive_->CreateKey(BaseKey);
    EXPECT_TRUE(LoadHistory(list));
    EXPECT_TRUE(list.empty());
}

TEST_F(VendorRequestStore, LoadHistoryReadsHexSlotsFromTheirOwnKeys) {
    StoreSlot(0x0A, Read(0x0A, 0, 0, 10));
    StoreSlot(0x10, Read(0x10, 0, 0, 16));
    StoreAt(std::string(BaseKey) + "HistoryX1\\", Read(0x99, 0, 0, 1));
    StoreAt(std::string(BaseKey) + "history0B\\", Read(0x99, 0, 0, 1));
    StoreAt(std::string(BaseKey) + "History0c\\", Read(0x99, 0, 0, 1));
    StoreAt(std::string(BaseKey) + "Other\\", Read(0x99, 0, 0, 1));
    TVendorRequestDatas list;
    ASSERT_TRUE(LoadHistory(list));
    EXPECT_EQ(list, (TVendorRequestDatas{Read(0x0A, 0, 0, 10), Read(0x10, 0, 0, 16)}));
}

TEST_F(VendorRequestStore, LoadHistoryLeavesOutNamesAndSlotsItCannotRead) {
    StoreSlot(0, Read(1, 0, 0, 1, "first"));
    StoreAt(std::string(BaseKey) + "History\\", Read(0x99, 0, 0, 1));
    StoreAt(std::string(BaseKey) + "History123456789\\", Read(0x99, 0, 0, 1));
    StoreAt(std::string(BaseKey) + "History80000000\\", Read(0x99, 0, 0, 1));
    SpoilSlot(HistorySlotKey(1));
    StoreSlot(2, Read(3, 0, 0, 3));
    TVendorRequestDatas list = {Read(7, 7, 7, 7)};
    ASSERT_TRUE(LoadHistory(list));
    EXPECT_EQ(list, (TVendorRequestDatas{Read(1, 0, 0, 1, "first"), Read(3, 0, 0, 3)}));
}

TEST_F(VendorRequestStore, LoadHistoryReadsEachSlotIntoAnEmptyRecord) {
    StoreSlot(0, Write(0xA0, 0xE600, 1, "01", "full"));
    hive_->CreateKey(HistorySlotKey(1));
    SettingsStore store(*hive_);
    ASSERT_TRUE(store.OpenKey(HistorySlotKey(1), false));
    store.WriteInteger("Request", 0x42);
    TVendorRequestDatas list;
    ASSERT_TRUE(LoadHistory(list));
    TVendorRequestData sparse;
    sparse.Request = 0x42;
    EXPECT_EQ(list, (TVendorRequestDatas{Write(0xA0, 0xE600, 1, "01", "full"), sparse}));
}

}  // namespace
}  // namespace quorvel
