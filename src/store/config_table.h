// A key/value table in an SQLite database: each row a unique text key, a value text and a second
// text that may be kept enciphered with the machine's id. Every operation works on a table whose
// file failed to open: it reports the failure and gives an empty result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Statement.h>

#include "common/portable/sqlite/core/sqlite_database.h"

namespace config_table {

struct ConfigItem {
  std::string key;
  std::string value;  // never enciphered
  bool encrypt = false;
  std::string json_data;  // plain here; enciphered in the file when encrypt is set

  bool operator==(const ConfigItem&) const = default;
};

class ConfigTable : public common::SqliteDatabase {
 public:
  explicit ConfigTable(platform::WStringView path);
  virtual ~ConfigTable() = default;

  // A row with the same key is replaced whole.
  bool Set(const ConfigItem& item);
  // Empty when there is no such row, on any failure, and at once for the empty key.
  std::optional<ConfigItem> Get(std::string_view key);
  // A missing row is no error; the empty key does nothing.
  void Delete(std::string_view key);

  // The item of the row the statement stands on; a json_data that does not decipher reads empty.
  virtual ConfigItem ReadRow(SQLite::Statement& statement);

 private:
  // The file the table was opened on, which failure reports name even when the open failed.
  platform::WString file_;
};

}  // namespace config_table
