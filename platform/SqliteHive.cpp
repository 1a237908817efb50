#include "SqliteHive.h"

#include <sqlite3.h>

#include <algorithm>

namespace quorvel {

namespace {

// Marks the file as ours in the database header ("QRVS").
constexpr int kApplicationId = 0x51525653;
constexpr int kSchemaVersion = 1;
// Other instances hold the write lock only for one short transaction.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE keys("
    "  path TEXT PRIMARY KEY,"  // folded components joined with backslashes
    "  parent TEXT NOT NULL,"
    "  name TEXT NOT NULL"  // the last component as created
    ") WITHOUT ROWID;"
    "CREATE INDEX keys_by_parent ON keys(parent, path);"
    "CREATE TABLE vals("
    "  key TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data,"  // INTEGER for integer values, BLOB for every other type
    "  PRIMARY KEY(key, fold)"
    ") WITHOUT ROWID;";

struct FoldedPath {
    std::string path;
    std::string parent;
    std::string name;
};

// Every key on the way to path, the root excluded, outermost first.
std::vector<FoldedPath> FoldedPrefixes(std::string_view path) {
    std::vector<FoldedPath> prefixes;
    std::string folded;
    for (const std::string& part : SplitKeyPath(path)) {
        FoldedPath prefix;
        prefix.parent = folded;
        if (!folded.empty()) {
            folded += '\\';
        }
        folded += FoldName(part);
        prefix.path = folded;
        prefix.name = part;
        prefixes.push_back(std::move(prefix));
    }
    return prefixes;
}

// The first line of an integrity report that names a problem.
std::string FirstProblem(const std::string& report) {
    size_t start = 0;
    while (start < report.size()) {
        const size_t end = std::min(report.find('\n', start), report.size());
        const std::string line = report.substr(start, end - start);
        if (!line.empty() && line.rfind("***", 0) != 0) {
            return line;
        }
        start = end + 1;
    }
    return report;
}

std::string FoldPath(std::string_view path) {
    const std::vector<FoldedPath> prefixes = FoldedPrefixes(path);
    return prefixes.empty() ? std::string() : prefixes.back().path;
}

}  // namespace

class SqliteHive::Statement {
public:
    Statement(const SqliteHive& hive, const char* sql) : hive_(hive) {
        if (sqlite3_prepare_v2(hive.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            hive.Fail(sqlite3_errmsg(hive.db_));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Text(int index, std::string_view text) {
        Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Blob(int index, std::string_view bytes) {
        Check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Integer(int index, int64_t value) {
        Check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }

    // True while there is a row to read.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            hive_.Fail(sqlite3_errmsg(hive_.db_));
        }
        return false;
    }

    int ColumnType(int column) { return sqlite3_column_type(stmt_, column); }
    int64_t ColumnInteger(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string ColumnBytes(int column) {
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) {
            hive_.Fail(sqlite3_errmsg(hive_.db_));
        }
    }

    const SqliteHive& hive_;
    sqlite3_stmt* stmt_ = nullptr;
};

// One write transaction; rolled back unless committed.
class SqliteHive::Transaction {
public:
    explicit Transaction(SqliteHive& hive) : hive_(hive) { hive_.Execute("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!committed_) {
            sqlite3_exec(hive_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit() {
        hive_.Execute("COMMIT");
        committed_ = true;
    }

private:
    SqliteHive& hive_;
    bool committed_ = false;
};

SqliteHive::SqliteHive(std::string path) : path_(std::move(path)) {
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        if (rc != SQLITE_OK) {
            Fail(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        {
            Statement check(*this, "PRAGMA quick_check");
            while (check.Step()) {
                const std::string result = check.ColumnBytes(0);
                if (result != "ok") {
                    Fail("the file is damaged (" + FirstProblem(result) + ")");
                }
            }
        }
        CheckOrCreateSchema();
        // Readers and the one writer of other instances go on side by side.
        Execute("PRAGMA journal_mode=WAL");
    } catch (...) {
        sqlite3_close_v2(db_);
        throw;
    }
}

SqliteHive::~SqliteHive() {
    sqlite3_close_v2(db_);
}

void SqliteHive::Fail(std::string_view what) const {
    throw SettingsError("The settings database '" + path_ +
                        "' cannot be used: " + std::string(what));
}

void SqliteHive::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        Fail(text);
    }
}

int64_t SqliteHive::QueryInteger(const char* sql) {
    Statement query(*this, sql);
    return query.Step() ? query.ColumnInteger(0) : 0;
}

void SqliteHive::CheckOrCreateSchema() {
    Transaction transaction(*this);
    const int64_t applicationId = QueryInteger("PRAGMA application_id");
    if (applicationId == 0 && QueryInteger("SELECT count(*) FROM sqlite_schema") == 0) {
        Execute(kSchema);
        Execute(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
        Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        transaction.Commit();
        return;
    }
    if (applicationId != kApplicationId) {
        Fail("the file is not a Quorvel settings database");
    }
    if (QueryInteger("PRAGMA user_version") != kSchemaVersion ||
        QueryInteger("SELECT count(*) FROM sqlite_schema WHERE type='table' AND "
                     "name IN ('keys','vals')") != 2) {
        Fail("the file has an unknown layout");
    }
}

bool SqliteHive::KeyExists(std::string_view path) {
    const std::string folded = FoldPath(path);
    if (folded.empty()) {
        return true;
    }
    Statement query(*this, "SELECT 1 FROM keys WHERE path=?");
    return query.Text(1, folded).Step();
}

void SqliteHive::CreateKey(std::string_view path) {
    const std::vector<FoldedPath> prefixes = FoldedPrefixes(path);
    if (prefixes.empty()) {
        return;
    }
    Transaction transaction(*this);
    for (const FoldedPath& prefix : prefixes) {
        Statement insert(*this, "INSERT OR IGNORE INTO keys(path, parent, name) VALUES(?, ?, ?)");
        insert.Text(1, prefix.path).Text(2, prefix.parent).Text(3, prefix.name).Step();
    }
    transaction.Commit();
}

std::vector<std::string> SqliteHive::SubkeyNames(std::string_view path) {
    Statement query(*this, "SELECT name FROM keys WHERE parent=? ORDER BY path");
    query.Text(1, FoldPath(path));
    std::vector<std::string> names;
    while (query.Step()) {
        names.push_back(query.ColumnBytes(0));
    }
    return names;
}

std::optional<SettingsValue> SqliteHive::ReadValue(std::string_view path, std::string_view name) {
    Statement query(*this, "SELECT type, data FROM vals WHERE key=? AND fold=?");
    if (!query.Text(1, FoldPath(path)).Text(2, FoldName(name)).Step()) {
        return std::nullopt;
    }
    SettingsValue value;
    value.type = static_cast<ValueType>(query.ColumnInteger(0));
    if (value.type == ValueType::Integer) {
        if (query.ColumnType(1) != SQLITE_INTEGER) {
            Fail("the value '" + std::string(name) + "' is damaged");
        }
        value.integer = static_cast<int32_t>(query.ColumnInteger(1));
    } else {
        value.data = query.ColumnBytes(1);
    }
    return value;
}

void SqliteHive::WriteValue(std::string_view path, std::string_view name,
                            const SettingsValue& value) {
    const std::string folded = FoldPath(path);
    Transaction transaction(*this);
    if (!folded.empty()) {
        Statement key(*this, "SELECT 1 FROM keys WHERE path=?");
        if (!key.Text(1, folded).Step()) {
            throw SettingsError("The settings key '" + std::string(path) + "' does not exist");
        }
    }
    Statement upsert(*this,
                     "INSERT INTO vals(key, fold, name, type, data) VALUES(?, ?, ?, ?, ?) "
                     "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    upsert.Text(1, folded).Text(2, FoldName(name)).Text(3, name);
    upsert.Integer(4, static_cast<uint32_t>(value.type));
    if (value.type == ValueType::Integer) {
        upsert.Integer(5, value.integer);
    } else {
        upsert.Blob(5, value.data);
    }
    upsert.Step();
    transaction.Commit();
}

}  // namespace quorvel
