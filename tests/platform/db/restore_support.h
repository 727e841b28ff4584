// Helpers of the backup tests: restoring a backup file with the system's gbak
// into a new embedded database, and reading every row of every user table as
// text so two databases can be compared.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"

extern char** environ;

namespace vesk95::testing {

// Debian's gbak (firebird3.0-utils); empty when it is not installed.
inline std::string GbakPath() {
  for (const char* p : {"/usr/bin/gbak", "/usr/lib/firebird/3.0/bin/gbak"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

// Runs `gbak -c backup target` (embedded engine); returns its exit status.
inline int RestoreWithGbak(const std::string& backup, const std::string& target) {
  const std::string gbak = GbakPath();
  if (gbak.empty()) return -1;
  std::vector<std::string> args = {gbak, "-c", backup, target, "-user", "SYSDBA"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using TableRows = std::map<std::string, std::vector<std::string>>;

// Every row of every user table of the connected database, each row as its
// fields' text joined by '|' (null as "<null>"), rows sorted.
inline TableRows ReadAllRows(TDbConnection& connection) {
  std::vector<std::string> tables;
  {
    TDbQuery q(&connection);
    q.setSQL(u"select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
             u"where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null");
    for (q.open(); !q.eof(); q.next()) tables.push_back(q.field(0).asString());
  }
  TableRows rows;
  for (const std::string& table : tables) {
    TDbQuery q(&connection);
    q.setSQL(Utf8ToUtf16("select * from \"" + table + "\""));
    std::vector<std::string>& out = rows[table];
    for (q.open(); !q.eof(); q.next()) {
      std::string row;
      for (int i = 0; i < q.fieldCount(); ++i) {
        row += q.field(i).isNull() ? std::string("<null>") : q.field(i).asString();
        row += '|';
      }
      out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end());
  }
  return rows;
}

}  // namespace vesk95::testing
