// The behaviour the settings routines rely on, run against every hive.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include "Errors.h"
#include "MemoryHive.h"
#include "SettingsStore.h"
#include "SqliteHive.h"
#include "TempDirectory.h"

namespace quorvel {
namespace {

template <typename Hive>
struct HiveMaker;

template <>
struct HiveMaker<MemoryHive> {
    std::unique_ptr<SettingsHive> Make() { return std::make_unique<MemoryHive>(); }
};

template <>
struct HiveMaker<SqliteHive> {
    TempDirectory dir;
    std::unique_ptr<SettingsHive> Make() {
        return std::make_unique<SqliteHive>(dir / "settings.db");
    }
};

template <typename Hive>
class HiveBehaviour : public ::testing::Test {
protected:
    HiveMaker<Hive> maker_;
    std::unique_ptr<SettingsHive> hive_ = maker_.Make();
    SettingsStore store_{*hive_};
};

using HiveTypes = ::testing::Types<MemoryHive, SqliteHive>;
TYPED_TEST_SUITE(HiveBehaviour, HiveTypes);

constexpr const char* kKey = "Software\\Ostrana\\Quorvel\\1.0\\";

SettingsValue Typed(ValueType type, std::string data) {
    SettingsValue value;
    value.type = type;
    value.data = std::move(data);
    return value;
}

TYPED_TEST(HiveBehaviour, OpenWithoutCreateFailsForAMissingKeyAndCreatesNothing) {
    EXPECT_FALSE(this->store_.OpenKey(kKey, false));
    EXPECT_FALSE(this->store_.HasOpenKey());
    EXPECT_FALSE(this->hive_->KeyExists("Software"));
    EXPECT_THROW(this->store_.ValueExists("LastPath"), Error);
}

TYPED_TEST(HiveBehaviour, OpenWithCreateMakesTheKeyAndItsParents) {
    ASSERT_TRUE(this->store_.OpenKey(kKey, true));
    for (const char* path : {"Software", "Software\\Ostrana", "Software\\Ostrana\\Quorvel",
                             "Software\\Ostrana\\Quorvel\\1.0"}) {
        EXPECT_TRUE(this->hive_->KeyExists(path)) << path;
    }
    EXPECT_EQ(this->hive_->SubkeyNames("Software\\Ostrana\\"), std::vector<std::string>{"Quorvel"});
    this->store_.CloseKey();
    EXPECT_TRUE(this->store_.OpenKey(kKey, false));
}

TYPED_TEST(HiveBehaviour, ValuesReadBackAsWritten) {
    struct Row {
        const char* name;
        std::function<void(SettingsStore&)> write;
        std::function<void(SettingsStore&)> check;
    };
    const std::vector<Row> rows = {
        {"string", [](SettingsStore& s) { s.WriteString("LastPath", "/fw/a b.hex"); },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadString("LastPath"), "/fw/a b.hex"); }},
        {"empty string exists", [](SettingsStore& s) { s.WriteString("WriteData", ""); },
         [](SettingsStore& s) {
             EXPECT_TRUE(s.ValueExists("WriteData"));
             EXPECT_EQ(s.ReadString("WriteData"), "");
         }},
        {"string up to its first zero",
         [](SettingsStore& s) { s.WriteString("Cut", std::string("ab\0cd", 5)); },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadString("Cut"), "ab"); }},
        {"8-bit text", [](SettingsStore& s) { s.WriteString("Bytes", "\xff\x80\x01"); },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadString("Bytes"), "\xff\x80\x01"); }},
        {"integer", [](SettingsStore& s) { s.WriteInteger("Request", 0xA0); },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadInteger("Request"), 0xA0); }},
        {"negative integer",
         [](SettingsStore& s) { s.WriteInteger("Value", std::numeric_limits<int32_t>::min()); },
         [](SettingsStore& s) {
             EXPECT_EQ(s.ReadInteger("Value"), std::numeric_limits<int32_t>::min());
         }},
        {"true is 1", [](SettingsStore& s) { s.WriteBool("Autosave", true); },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadInteger("Autosave"), 1); }},
        {"false is 0", [](SettingsStore& s) { s.WriteBool("Autosave", false); },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadInteger("Autosave"), 0); }},
        {"rewrite replaces type and data",
         [](SettingsStore& s) {
             s.WriteString("Index", "text");
             s.WriteInteger("Index", 7);
         },
         [](SettingsStore& s) { EXPECT_EQ(s.ReadInteger("Index"), 7); }},
    };
    ASSERT_TRUE(this->store_.OpenKey(kKey, true));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.write(this->store_);
        row.check(this->store_);
    }
}

TYPED_TEST(HiveBehaviour, ExpandableStringsReadUnexpanded) {
    this->hive_->CreateKey(kKey);
    this->hive_->WriteValue(kKey, "LastDir", Typed(ValueType::ExpandString, "%HOME%\\fw"));
    ASSERT_TRUE(this->store_.OpenKey(kKey, false));
    EXPECT_EQ(this->store_.ReadString("LastDir"), "%HOME%\\fw");
}

TYPED_TEST(HiveBehaviour, OtherTypesAreKeptAndRaiseWhenReadAsStringOrInteger) {
    const std::vector<SettingsValue> values = {
        Typed(ValueType::Binary, std::string("\x01\x00\x02", 3)),
        Typed(static_cast<ValueType>(11), std::string(8, '\x7f')),
        Typed(static_cast<ValueType>(7), std::string("a\0b\0\0", 5)),
    };
    this->hive_->CreateKey(kKey);
    ASSERT_TRUE(this->store_.OpenKey(kKey, false));
    for (const SettingsValue& value : values) {
        SCOPED_TRACE(static_cast<uint32_t>(value.type));
        this->hive_->WriteValue(kKey, "UploadMRU", value);
        EXPECT_EQ(this->hive_->ReadValue(kKey, "UploadMRU"), value);
        EXPECT_TRUE(this->store_.ValueExists("UploadMRU"));
        EXPECT_THROW(this->store_.ReadString("UploadMRU"), Error);
        EXPECT_THROW(this->store_.ReadInteger("UploadMRU"), Error);
    }
}

TYPED_TEST(HiveBehaviour, StringsAndIntegersDoNotReadAsEachOther) {
    ASSERT_TRUE(this->store_.OpenKey(kKey, true));
    this->store_.WriteInteger("Request", 1);
    this->store_.WriteString("WriteData", "01");
    this->hive_->WriteValue(kKey, "LastDir", Typed(ValueType::ExpandString, "I"));
    EXPECT_THROW(this->store_.ReadString("Request"), Error);
    EXPECT_THROW(this->store_.ReadInteger("WriteData"), Error);
    EXPECT_THROW(this->store_.ReadInteger("LastDir"), Error);
}

TYPED_TEST(HiveBehaviour, MissingValues) {
    ASSERT_TRUE(this->store_.OpenKey(kKey, true));
    EXPECT_FALSE(this->store_.ValueExists("LastPath"));
    EXPECT_EQ(this->store_.ReadString("LastPath"), "");
    EXPECT_THROW(this->store_.ReadInteger("Request"), Error);
    EXPECT_EQ(ReadIntegerOr(this->store_, "Request", -5), -5);
    this->store_.WriteInteger("Request", 9);
    EXPECT_EQ(ReadIntegerOr(this->store_, "Request", -5), 9);
    EXPECT_EQ(this->hive_->ReadValue("Software\\Nowhere", "Request"), std::nullopt);
}

TYPED_TEST(HiveBehaviour, WritesNeedAnExistingOpenKey) {
    EXPECT_THROW(this->store_.WriteString("LastPath", "x"), Error);
    EXPECT_THROW(this->hive_->WriteValue("Software\\Nowhere", "LastPath", SettingsValue{}),
                 SettingsError);
}

TYPED_TEST(HiveBehaviour, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    ASSERT_TRUE(this->store_.OpenKey("Software\\Ostrana\\Quorvel\\", true));
    this->store_.WriteString("LastPath", "first");
    this->store_.WriteString("LASTPATH", "second");
    ASSERT_TRUE(this->store_.OpenKey("SOFTWARE\\ostrana\\QUORVEL", false));
    EXPECT_EQ(this->store_.ReadString("lastpath"), "second");
    ASSERT_TRUE(this->store_.OpenKey("software\\OSTRANA\\quorvel\\1.0", true));
    EXPECT_EQ(this->hive_->SubkeyNames("Software"), std::vector<std::string>{"Ostrana"});
    EXPECT_EQ(this->hive_->SubkeyNames("software\\ostrana\\quorvel"),
              std::vector<std::string>{"1.0"});
}

TYPED_TEST(HiveBehaviour, ValuesBelongToTheirKey) {
    ASSERT_TRUE(this->store_.OpenKey("Software\\A", true));
    this->store_.WriteInteger("Request", 1);
    ASSERT_TRUE(this->store_.OpenKey("Software\\A\\B", true));
    EXPECT_FALSE(this->store_.ValueExists("Request"));
    ASSERT_TRUE(this->store_.OpenKey("Software\\AB", true));
    EXPECT_FALSE(this->store_.ValueExists("Request"));
}

TYPED_TEST(HiveBehaviour, SubkeysListAlphabeticallyIgnoringCase) {
    for (const char* name : {"history01", "_x", "b", "History0A", "A", "History00", "c"}) {
        this->hive_->CreateKey(std::string(kKey) + name);
    }
    this->hive_->CreateKey(std::string(kKey) + "b\\Deeper");
    ASSERT_TRUE(this->store_.OpenKey(kKey, false));
    // Upper-case order, as the registry lists: '_' sorts after the letters.
    const std::vector<std::string> expected = {"A",         "b",         "c", "History00",
                                               "history01", "History0A", "_x"};
    EXPECT_EQ(this->store_.SubkeyNames(), expected);
    EXPECT_TRUE(this->hive_->SubkeyNames("Software\\Missing").empty());
}

}  // namespace
}  // namespace quorvel
